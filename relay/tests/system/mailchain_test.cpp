// The whole chain as separate programs: a line from a serial pseudo-terminal
// reaches a writer whose pre-filters hold a "Send email" job; the writer
// spools it and starts quormail from the channel, and quormail delivers it
// to aiosmtpd on 127.0.0.1:25. The writer always names port 25, so the test
// runs in a network namespace of its own with only its loopback up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <pugixml.hpp>

#include "common/fileio.h"
#include "common/mailspool.h"
#include "common/testsupport/loopback.h"
#include "common/testsupport/socat_pair.h"
#include "common/testsupport/test_support.h"
#include "common/xmldoc.h"
#include "relay/spoolfile.h"
#include "relay/tests/relay_peers.h"
#include "writer/tests/kit/writer_process.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace quorin::testing;

// The relay the writer started in this channel, found by its working directory.
void StopRelayOf(const std::string& channelDir) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(e.path() / "cwd", ec);
    if (ec || cwd.string() + "/" != channelDir) continue;
    if (ReadFile(e.path().string() + "/cmdline").find("quormail") == std::string::npos) continue;
    ::kill(std::stoi(pid), SIGTERM);
  }
}

// A channel whose writer has a "Send email" job in its pre-filters, a serial
// port on a socat pseudo-terminal and quormail beside it, in a network of
// its own; the SMTP server on 127.0.0.1:25 is the test's to start.
class MailChain : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
    std::string why;
    if (!EnterPrivateNetwork(why)) GTEST_SKIP() << "no private network namespace: " << why;
    ASSERT_TRUE(PrepareSerialChannel(dir_, 3));
    fs::create_directory(dir_.File("received"));

    pugi::xml_document doc;
    std::string errorText;
    ASSERT_TRUE(xml::LoadFromFile(doc, dir_.File("QUORIN.XML"), errorText)) << errorText;
    pugi::xml_node root = doc.document_element();
    pugi::xml_node email = xml::ChildOrAdd(root, "Email");
    xml::SetChildText(email, "SMTPServer", "127.0.0.1");
    xml::SetChildText(email, "FromAddress", "quorin@example");
    xml::SetChildText(email, "ReplyTo", "ops@example");
    pugi::xml_node pre = xml::Child(xml::Child(root, "Filters2"), "PreFilters");
    ASSERT_TRUE(pre) << ReadFile(dir_.File("QUORIN.XML"));
    pugi::xml_node job = pre.append_child("TPJSendMail");
    xml::SetNodeText(job, "Send email");
    xml::AddBool(job, "Enabled", true);
    xml::AddText(job, "EmailAddress", "alarm@example");
    xml::AddBool(job, "SubjectContainLine", true);
    xml::AddInt(job, "CutFrom", 1);
    xml::AddInt(job, "CutTo", 80);
    ASSERT_TRUE(xml::SaveToFile(doc, dir_.File("QUORIN.XML"), errorText)) << errorText;

    ASSERT_EQ(::symlink(BuiltProgram("relay/quormail").c_str(), dir_.File("quormail").c_str()), 0);
    ASSERT_EQ(::symlink(dir_.File("pty").c_str(), dir_.File("dev/COM3").c_str()), 0);
    socat_ =
        std::make_unique<SocatPair>(dir_.File("pty"), dir_.File("peer"), dir_.File("socat.log"));
    ASSERT_TRUE(socat_->Start()) << ReadFile(dir_.File("socat.log"));
  }

  void TearDown() override {
    if (peer_ >= 0) ::close(peer_);
    if (writer_) {
      writer_->Signal(SIGTERM);
      EXPECT_EQ(writer_->WaitExit(), 0);
    }
    // Whatever the outcome, the relay the writer started does not outlive the test.
    StopRelayOf(dir_.Path());
  }

  void StartWriterAndSendLine() {
    const int64_t prepared = ModifiedNs(dir_.File("QUORIN.XML"));
    writer_ = std::make_unique<WriterProcess>(dir_.Path(), std::vector<std::string>{});
    ASSERT_TRUE(WaitStartedAgain(dir_, prepared)) << ReadFile(dir_.File("stderr.txt"));
    peer_ = ::open(dir_.File("peer").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(peer_, 0);
    const std::string line = "FIRE ALARM ZONE 3\r\n";
    ASSERT_EQ(::write(peer_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // The one message received, once the spool is empty; "" when it did not come.
  std::string DeliveredOnce() {
    const std::string received = dir_.File("received/msg-0.eml");
    if (!WaitUntil([&] { return fs::exists(received); }, std::chrono::seconds(30))) return "";
    EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(dir_.File("OUT-MAIL")); }));
    EXPECT_FALSE(fs::exists(dir_.File("received/msg-1.eml")));
    return ReadFile(received);
  }

  TempDir dir_;
  std::unique_ptr<SocatPair> socat_;
  std::unique_ptr<WriterProcess> writer_;
  int peer_ = -1;
};

TEST_F(MailChain, AMatchingLineIsDeliveredOnceThroughTheRelayTheWriterStarts) {
  SmtpPeer server({"aiosmtpd", dir_.File("received/")}, 25);
  ASSERT_EQ(server.Port(), 25);
  StartWriterAndSendLine();
  const std::string mail = DeliveredOnce();
  ASSERT_FALSE(mail.empty()) << ReadFile(dir_.File("stderr.txt"));
  for (const char* part :
       {"MAIL FROM:quorin@example", "RCPT TO:alarm@example", "From: Quorin <quorin@example>",
        "Reply-To: ops@example", "To: alarm@example", "Subject: FIRE ALARM ZONE 3",
        "\r\n\r\nFIRE ALARM ZONE 3\r\n"})
    EXPECT_NE(mail.find(part), std::string::npos) << part << "\n" << mail;
}

TEST_F(MailChain, WithTheServerDownTheMailIsRescheduledAndDeliveredOnceItIsBack) {
  StartWriterAndSendLine();
  // The refused connection counts retry 1, due 20 seconds later.
  std::string spooled;
  std::vector<std::string> lines;
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_.File("OUT-MAIL"), ec)) {
          std::string errorText;
          if (e.path().filename().string()[0] != '.' &&
              ReadSpoolLines(ReadFile(e.path().string()), lines, errorText) &&
              lines[mailspool::kRetryCount] == "1") {
            spooled = e.path().string();
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(30)))
      << ReadFile(dir_.File("stderr.txt"));
  TDateTime nextTry = 0;
  ASSERT_TRUE(ParseNextTry(lines[mailspool::kNextTry], nextTry));
  EXPECT_NEAR((nextTry - NowDateTime()) * 86400, 20, 3);

  // The server comes back; instead of waiting the 20 seconds the test moves
  // the file's next try to the past, as the clock would.
  SmtpPeer server({"aiosmtpd", dir_.File("received/")}, 25);
  ASSERT_EQ(server.Port(), 25);
  lines[mailspool::kNextTry] = "0";
  std::string errorText;
  ASSERT_TRUE(WriteFileAtomic(spooled, SpoolBytes(lines), errorText)) << errorText;
  const std::string mail = DeliveredOnce();
  ASSERT_FALSE(mail.empty()) << ReadFile(dir_.File("stderr.txt"));
  EXPECT_NE(mail.find("Subject: FIRE ALARM ZONE 3"), std::string::npos) << mail;
}

}  // namespace
}  // namespace quorin
