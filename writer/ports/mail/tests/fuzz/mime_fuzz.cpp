// Any bytes as a fetched message: every option set makes its lines without
// a crash, and every file saved lies in the attachment or body directory.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "writer/ports/mail/mailtext.h"

using namespace quorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  // One scratch directory for the run, removed at its end.
  static const struct Scratch {
    Scratch() {
      char templ[] = "/tmp/quorin-mimefuzz-XXXXXX";
      Path = std::string(::mkdtemp(templ)) + "/";
    }
    ~Scratch() { fs::remove_all(Path); }
    std::string Path;
  } scratch;
  const std::string& root = scratch.Path;
  const std::string raw(reinterpret_cast<const char*>(data), size);
  for (const char* options : {"SFTDICNPB", "EBZ", "HAJZQ", "SBAJYZ", "BRZM"}) {
    fs::remove_all(root + "in");
    fs::create_directories(root + "in/att");
    fs::create_directories(root + "in/body");
    TMailSettings s;
    s.Options = ParseMailOptions(options);
    s.AttachDir = root + "in/att";
    s.BodyDir = root + "in/body";
    s.MaxSequence = 3;
    s.ProgramDir = root + "in/";
    TMailProcessor processor(s, [] { return 46368.5; });
    std::vector<std::string> failures;
    std::size_t handed = 0;
    processor.Process(
        raw, raw.substr(0, 40), [&](std::string_view t) { handed += t.size(); }, failures);
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file() && e.path().string().rfind(root + "in/att/", 0) != 0 &&
          e.path().string().rfind(root + "in/body/", 0) != 0)
        std::abort();
  }
  MimeParts(raw);
  std::string dateText;
  HeaderFieldsText(HeaderLines(raw), ParseMailOptions("SFTDICNPA"), "now", dateText);
  return 0;
}
