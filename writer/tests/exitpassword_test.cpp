#include "writer/exitpassword.h"

#include <crypt.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "platform/messagebox.h"
#include "writer/writercore.h"

namespace quorin {
namespace {

using quorin::testing::ReadFile;
using quorin::testing::TempDir;
using quorin::testing::WriteFile;

// What a command prints, its last line end cut off.
std::string Output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buf[256];
  while (pipe && std::fgets(buf, sizeof buf, pipe.get())) out += buf;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(ExitPassword, HashIsSaltedAndOpensForTheTextInAnyCase) {
  // "Sésame" in Windows-1252: letters above 127 change case too.
  const std::string hash = HashExitPassword("S\xE9same");
  ASSERT_TRUE(hash.starts_with("$6$")) << hash;
  EXPECT_TRUE(IsExitPasswordHash(hash));
  EXPECT_EQ(hash.find("same"), std::string::npos);
  EXPECT_NE(HashExitPassword("S\xE9same"), hash) << "each hash has its own salt";
  for (const char* typed : {"S\xE9same", "s\xC9SAME", "S\xC9SAME"})
    EXPECT_TRUE(ExitPasswordMatches(hash, typed)) << typed;
  for (const char* typed : {"Sesame", "", "S\xE9same ", "S\xE9sam"})
    EXPECT_FALSE(ExitPasswordMatches(hash, typed)) << typed;
}

TEST(ExitPassword, PlainTextOfAnOlderFileStillOpensAndIsHashedForSaving) {
  EXPECT_TRUE(ExitPasswordMatches("secret", "SeCrEt"));
  EXPECT_FALSE(ExitPasswordMatches("secret", "secrets"));
  EXPECT_TRUE(ExitPasswordMatches("", "anything")) << "no password";
  for (const char* plain : {"secret", "$notahash", "$6$", "$6$salt", "*0"}) {
    EXPECT_FALSE(IsExitPasswordHash(plain)) << plain;
    const std::string saved = ExitPasswordForSaving(plain);
    EXPECT_TRUE(IsExitPasswordHash(saved)) << plain;
    EXPECT_TRUE(ExitPasswordMatches(saved, plain)) << plain;
    EXPECT_EQ(ExitPasswordForSaving(saved), saved) << "a hash stays as it is";
  }
  EXPECT_EQ(ExitPasswordForSaving(""), "");
}

// A bcrypt hash of cost 17 ("COST SEVENTEEN"), as another tool makes it:
// each crypt computation of it takes seconds.
constexpr const char* kCostlyHash = "$2b$17$XqPqrMlPyUH..f9VT.pYieWKCDl9kkmUajO/Sf4s8PXONng4nWr1i";

std::vector<std::string>* cryptPhrases = nullptr;

// The phrases libcrypt is asked to hash while it lives.
struct CryptCalls {
  CryptCalls() { cryptPhrases = &Phrases; }
  ~CryptCalls() { cryptPhrases = nullptr; }
  std::vector<std::string> Phrases;
};

std::string Crypt(const std::string& phrase, const std::string& setting) {
  crypt_data data{};
  const char* out = crypt_r(phrase.c_str(), setting.c_str(), &data);
  return out && out[0] != '*' ? out : "";
}

}  // namespace
}  // namespace quorin

// Every crypt computation of this program passes here on its way to
// libcrypt, so a test sees what was hashed.
extern "C" char* crypt_r(const char* phrase, const char* setting, crypt_data* data) noexcept {
  using Real = char* (*)(const char*, const char*, crypt_data*);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "crypt_r"));
  if (quorin::cryptPhrases) quorin::cryptPhrases->push_back(phrase);
  return real(phrase, setting, data);
}

namespace quorin {
namespace {

// Start-up and the end save the settings: a hash already stored is written
// back as it is, nothing computed from it.
TEST(ExitPassword, SavingAStoredHashComputesNothing) {
  quorin::testing::TestApp();
  TempDir dir;
  WriteFile(dir.File("QUORIN.XML"),
            std::string("<QuorinRoot><DatFile><RecordSize>40</RecordSize></DatFile>"
                        "<General><ExitPassword>") +
                kCostlyHash + "</ExitPassword></General></QuorinRoot>");
  TRecordingMessageBoxService messages;
  CryptCalls calls;
  auto core = std::make_unique<TWriterCore>(dir.Path(), messages);
  core->CreateGlobals();
  ASSERT_TRUE(core->OpenStore());
  ASSERT_TRUE(core->SaveConfig());
  EXPECT_TRUE(core->FinishShutDown());
  EXPECT_NE(ReadFile(dir.File("QUORIN.XML")).find(kCostlyHash), std::string::npos);
  EXPECT_TRUE(IsExitPasswordHash(kCostlyHash));
  EXPECT_EQ(ExitPasswordForSaving(kCostlyHash), kCostlyHash);
  EXPECT_EQ(calls.Phrases, std::vector<std::string>{});
  // A plain text is hashed once.
  EXPECT_TRUE(IsExitPasswordHash(ExitPasswordForSaving("plain")));
  EXPECT_EQ(calls.Phrases, std::vector<std::string>{"PLAIN"});
}

TEST(ExitPassword, TheCheckHashesEachDistinctFormOfTheTypedTextOnce) {
  const std::string stored = Crypt("S\xC9SAME", "$6$rounds=1000$qu0r1nSalt");
  ASSERT_TRUE(IsExitPasswordHash(stored)) << stored;
  const struct {
    const char* Typed;
    bool Opens;
    std::vector<std::string> Phrases;
  } cases[] = {
      {"NOPE", false, {"NOPE"}},
      {"nope", false, {"NOPE", "nope"}},
      {"N\xC9PE", false, {"N\xC9PE", "N\xC3\x89PE"}},
      {"n\xE9pe", false, {"N\xC9PE", "n\xE9pe", "N\xC3\x89PE", "n\xC3\xA9pe"}},
      {"s\xE9same", true, {"S\xC9SAME"}},
  };
  for (const auto& c : cases) {
    CryptCalls calls;
    EXPECT_EQ(ExitPasswordMatches(stored, c.Typed), c.Opens) << c.Typed;
    EXPECT_EQ(calls.Phrases, c.Phrases) << c.Typed;
  }
}

// The form alone tells a hash as libcrypt itself would: by whether hashing
// any phrase with it gives its own setting and length.
TEST(ExitPassword, AHashIsToldByItsFormAsLibcryptTellsIt) {
  std::vector<std::string> texts = {"$6$",
                                    "$6$salt",
                                    "$6$$",
                                    "$1$",
                                    "*0",
                                    "$notahash",
                                    "$6$" + std::string(86, 'a'),
                                    "$2b$04$" + std::string(53, '.')};
  // Each method this libcrypt has with a "$" prefix, at a low cost.
  std::vector<std::string> settings = {"$7$4/..../....qu0r1nSalt", "$md5$qu0r1nSa$"};
  const std::pair<const char*, unsigned long> methods[] = {
      {"$1$", 0},    {"$2a$", 4},   {"$2b$", 4}, {"$2y$", 4}, {"$3$", 0},
      {"$5$", 1000}, {"$6$", 1000}, {"$y$", 1},  {"$gy$", 1}, {"$sha1$", 1000}};
  for (const auto& [prefix, cost] : methods) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_NE(crypt_gensalt_rn(prefix, cost, nullptr, 0, setting, sizeof setting), nullptr)
        << prefix;
    settings.push_back(setting);
  }
  for (const std::string& setting : settings) {
    const std::string hash = Crypt("x", setting);
    ASSERT_FALSE(hash.empty()) << setting;
    texts.insert(texts.end(), {hash, hash.substr(0, hash.size() - 1), hash + "a",
                               hash.substr(0, hash.rfind('$')), hash + "$" + hash});
  }
  texts.push_back(Crypt("x", "$6$rounds=1000$salt"));
  texts.push_back(Crypt("x", "$5$rounds=1000$"));
  for (const std::string& text : texts) {
    const std::string probe = Crypt("", text);
    const std::size_t saltEnd = text.rfind('$');
    const bool libcryptSays = probe.size() == text.size() && saltEnd != std::string::npos &&
                              probe.compare(0, saltEnd, text, 0, saltEnd) == 0;
    EXPECT_EQ(IsExitPasswordHash(text), libcryptSays) << text;
  }
}

TEST(ExitPassword, HashMadeByOpensslIsAccepted) {
  const std::string upper = Output("openssl passwd -6 -salt qu0r1nSalt 'OPEN SESAME' 2>/dev/null");
  if (upper.empty()) GTEST_SKIP() << "openssl is not installed";
  ASSERT_TRUE(IsExitPasswordHash(upper)) << upper;
  EXPECT_TRUE(ExitPasswordMatches(upper, "open sesame"));
  EXPECT_FALSE(ExitPasswordMatches(upper, "open sesame!"));
  // A hash of the exact text, made without upper-casing it, opens for that text.
  const std::string exact = Output("openssl passwd -6 'Mixed Case' 2>/dev/null");
  EXPECT_TRUE(ExitPasswordMatches(exact, "Mixed Case"));
  // A terminal gives openssl UTF-8: "S\u00c9SAME" there opens for the
  // Windows-1252 text the writer's prompt gives, in any case.
  const std::string utf8 = Output("printf 'S\\303\\211SAME' | openssl passwd -6 -stdin");
  ASSERT_TRUE(IsExitPasswordHash(utf8)) << utf8;
  for (const char* typed : {"s\xE9same", "S\xC9SAME"})
    EXPECT_TRUE(ExitPasswordMatches(utf8, typed)) << typed;
  EXPECT_FALSE(ExitPasswordMatches(utf8, "sesame"));
  const std::string utf8Exact = Output("printf 'S\\303\\251same' | openssl passwd -6 -stdin");
  EXPECT_TRUE(ExitPasswordMatches(utf8Exact, "S\xE9same"));
}

// A start without a user types QUORIN_PASSWORD_ANSWER into the prompt as
// the window would: text of the environment (UTF-8) becomes Windows-1252.
TEST(ExitPassword, TheUnattendedAnswerIsTypedAsTheWindowTypesIt) {
  const auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto restore = [](const char* name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  };
  const auto answer = keep("QUORIN_MESSAGE_ANSWER"), password = keep("QUORIN_PASSWORD_ANSWER");
  ::setenv("QUORIN_MESSAGE_ANSWER", "ok", 1);
  ::setenv("QUORIN_PASSWORD_ANSWER", "s\xC3\xA9same", 1);  // "sésame" in UTF-8
  std::unique_ptr<TMessageBoxService> service(TUnattendedMessageBoxService::FromEnvironment());
  restore("QUORIN_MESSAGE_ANSWER", answer);
  restore("QUORIN_PASSWORD_ANSWER", password);
  ASSERT_NE(service, nullptr);
  std::string typed;
  ASSERT_TRUE(service->AskPassword("Enter Quorin exit password", "", typed));
  EXPECT_EQ(typed, "s\xE9same");
  EXPECT_TRUE(ExitPasswordMatches(HashExitPassword("S\xE9same"), typed));
}

TEST(ExitPassword, SettingsNeverHoldThePlainPasswordAfterASave) {
  quorin::testing::TestApp();
  TempDir dir;
  WriteFile(dir.File("QUORIN.XML"),
            "<QuorinRoot><DatFile><RecordSize>40</RecordSize></DatFile>"
            "<General><ExitPassword>Plain\xC3\xA9Old</ExitPassword></General></QuorinRoot>");
  TRecordingMessageBoxService messages;
  auto core = std::make_unique<TWriterCore>(dir.Path(), messages);
  core->CreateGlobals();
  ASSERT_TRUE(core->OpenStore());
  messages.Passwords = {"PLAIN\xC9OLD"};
  EXPECT_TRUE(core->CheckExitPassword()) << "the plain password from the file still works";
  ASSERT_TRUE(core->SaveConfig());
  const std::string xml = ReadFile(dir.File("QUORIN.XML"));
  // The password in neither spelling: a hash is ASCII only, but may hold
  // "Old" by chance.
  EXPECT_EQ(xml.find("\xC3\xA9Old"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("\xC3\x89OLD"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<ExitPassword>$6$"), std::string::npos) << xml;
  messages.Passwords = {"plain\xE9old", "plain"};
  EXPECT_TRUE(core->CheckExitPassword());
  EXPECT_FALSE(core->CheckExitPassword());
  core->FinishShutDown();
}

}  // namespace
}  // namespace quorin
