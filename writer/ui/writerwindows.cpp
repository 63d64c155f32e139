/*
 * When the core's filters are a TWriterFiltersImpl, registers the line filter windows, builds the
 * filter setup window for its groups behind the order menu item, and sets a commit handler that
 * saves the groups and refreshes the list; with any other filters nothing is installed.
 */
#include "writer/ui/writerwindows.h"

#include "writer/filters/filter.h"
#include "writer/filters/ui/filtersetupform.h"
#include "writer/linefilters/ui/linefilterforms.h"
#include "writer/ui/mainform.h"
#include "writer/writerparts.h"

namespace quorin {

void InstallWriterWindows(TMainForm& form) {
  TWriterCore& core = form.Core();
  if (auto* filters = dynamic_cast<TWriterFiltersImpl*>(core.Filters.get())) {
    TFilterSetupForm::Services services;
    services.SaveConfig = [&core] { core.SaveConfig(); };
    services.Messages = &core.Messages();
    RegisterLineFilterWindows(core.Messages(), &core.Colors);
    auto* setup = new TFilterSetupForm(filters->Groups, services, &form);
    setup->setWindowFlag(Qt::Window);
    form.SetMenuHandler(form.MenuFileOrder, [setup] { setup->ShowSetup(); });
    SetFilterCommitHandler([&core, setup](TFilter&) {
      if (core.Config) core.Config->SaveFilterGroups();
      setup->RefreshFilterList();
    });
  }
}

}  // namespace quorin
