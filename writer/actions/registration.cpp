/*
 * Registers the action filter and eleven job classes with the filter registry. Each class is
 * registered through a factory lambda that holds its own copy of the context, so every object it
 * builds gets that context. The calls are chained with &&, so registration stops at the first
 * refusal; entries plugged before it stay in the registry, and errorText holds the reason from the
 * call that failed.
 */
#include "writer/actions/registration.h"

#include "writer/actions/actionfilter.h"
#include "writer/actions/jobs.h"
#include "writer/filters/filterarr.h"

namespace quorin {
namespace {

// Binds one class name to a factory that constructs T from the captured context; the registry's
// answer and message are passed straight back.
template <class T>
bool Plug(TFilterRegistry& registry, const char* className, const TActionContext& context,
          std::string& errorText) {
  return registry.PlugFilterClass(
      className, [context]() -> std::unique_ptr<TFilter> { return std::make_unique<T>(context); },
      errorText);
}

}  // namespace

bool PlugActionClasses(TFilterRegistry& registry, const TActionContext& given,
                       std::string& errorText) {
  // Works on a copy so the caller's context is left as given; when it names no registry, every
  // plugged class is pointed at the registry being filled.
  TActionContext context = given;
  if (!context.Registry) context.Registry = &registry;
  return Plug<TActionFilter>(registry, "TActionFilter", context, errorText) &&
         Plug<TPJPlayWav>(registry, "TPJPlayWav", context, errorText) &&
         Plug<TPJInsertLine>(registry, "TPJInsertLine", context, errorText) &&
         Plug<TPJRun>(registry, "TPJRun", context, errorText) &&
         Plug<TPJDeleteLine>(registry, "TPJDeleteLine", context, errorText) &&
         Plug<TPJEnableHardCopy>(registry, "TPJEnableHardCopy", context, errorText) &&
         Plug<TPJDisableHardCopy>(registry, "TPJDisableHardCopy", context, errorText) &&
         Plug<TPJSay>(registry, "TPJSay", context, errorText) &&
         Plug<TPJSMSEnable>(registry, "TPJSMSEnable", context, errorText) &&
         Plug<TPJSMSDisable>(registry, "TPJSMSDisable", context, errorText) &&
         Plug<TPJPrintLine>(registry, "TPJPrintLine", context, errorText) &&
         Plug<TPJWriteLine>(registry, "TPJWriteLine", context, errorText);
}

}  // namespace quorin
