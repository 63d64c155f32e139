// The whole chain as separate programs: a line from a serial pseudo-terminal
// reaches a writer whose pre-filters hold a "Send email" job; the writer
// spools it and starts quormail from the channel, and quormail delivers it
// to aiosmtpd on 127.0.0.1:25. The writer always names port 25, so the test
// runs in a network namespace of its own with only its loopback up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <pugixml.hpp>

#include "common/testsupport/socat_pair.h"
#include "common/testsupport/test_support.h"
#include "common/xmldoc.h"
#include "relay/tests/relay_peers.h"
#include "writer/tests/kit/writer_process.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace quorin::testing;

// A network namespace of this process's own with its loopback up; the
// reason when it cannot be had.
bool EnterPrivateNetwork(std::string& why) {
  if (::unshare(CLONE_NEWNET) != 0) {
    why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                  (ifr.ifr_flags |= IFF_UP | IFF_RUNNING, ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  if (!up) why = std::string("loopback not brought up: ") + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return up;
}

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

TEST(MailChain, AMatchingLineIsDeliveredOnceThroughTheRelayTheWriterStarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  std::string why;
  if (!EnterPrivateNetwork(why)) GTEST_SKIP() << "no private network namespace: " << why;

  TempDir dir;
  ASSERT_TRUE(PrepareSerialChannel(dir, 3));
  fs::create_directory(dir.File("received"));
  SmtpPeer server({"aiosmtpd", dir.File("received/")}, 25);
  ASSERT_EQ(server.Port(), 25);

  pugi::xml_document doc;
  std::string errorText;
  ASSERT_TRUE(xml::LoadFromFile(doc, dir.File("QUORIN.XML"), errorText)) << errorText;
  pugi::xml_node root = doc.document_element();
  pugi::xml_node email = xml::ChildOrAdd(root, "Email");
  xml::SetChildText(email, "SMTPServer", "127.0.0.1");
  xml::SetChildText(email, "FromAddress", "quorin@example");
  xml::SetChildText(email, "ReplyTo", "ops@example");
  pugi::xml_node pre = xml::Child(xml::Child(root, "Filters2"), "PreFilters");
  ASSERT_TRUE(pre) << ReadFile(dir.File("QUORIN.XML"));
  pugi::xml_node job = pre.append_child("TPJSendMail");
  xml::SetNodeText(job, "Send email");
  xml::AddBool(job, "Enabled", true);
  xml::AddText(job, "EmailAddress", "alarm@example");
  xml::AddBool(job, "SubjectContainLine", true);
  xml::AddInt(job, "CutFrom", 1);
  xml::AddInt(job, "CutTo", 80);
  ASSERT_TRUE(xml::SaveToFile(doc, dir.File("QUORIN.XML"), errorText)) << errorText;

  ASSERT_EQ(::symlink(BuiltProgram("relay/quormail").c_str(), dir.File("quormail").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("pty").c_str(), dir.File("dev/COM3").c_str()), 0);
  SocatPair socat(dir.File("pty"), dir.File("peer"), dir.File("socat.log"));
  ASSERT_TRUE(socat.Start()) << ReadFile(dir.File("socat.log"));

  // Whatever the outcome, the relay the writer starts does not outlive the test.
  struct RelayStopper {
    std::string dir;
    ~RelayStopper() { StopRelayOf(dir); }
  } relayStopper{dir.Path()};
  const int64_t prepared = ModifiedNs(dir.File("QUORIN.XML"));
  WriterProcess writer(dir.Path(), {});
  ASSERT_TRUE(WaitStartedAgain(dir, prepared)) << ReadFile(dir.File("stderr.txt"));
  const int peer = ::open(dir.File("peer").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  const std::string line = "FIRE ALARM ZONE 3\r\n";
  ASSERT_EQ(::write(peer, line.data(), line.size()), static_cast<ssize_t>(line.size()));

  const std::string received = dir.File("received/msg-0.eml");
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(received); }, std::chrono::seconds(30)))
      << ReadFile(dir.File("stderr.txt"));
  EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(dir.File("OUT-MAIL")); }));
  const std::string mail = ReadFile(received);
  for (const char* part :
       {"MAIL FROM:quorin@example", "RCPT TO:alarm@example", "From: Quorin <quorin@example>",
        "Reply-To: ops@example", "To: alarm@example", "Subject: FIRE ALARM ZONE 3",
        "\r\n\r\nFIRE ALARM ZONE 3\r\n"})
    EXPECT_NE(mail.find(part), std::string::npos) << part << "\n" << mail;
  EXPECT_FALSE(fs::exists(dir.File("received/msg-1.eml")));

  ::close(peer);
  writer.Signal(SIGTERM);
  EXPECT_EQ(writer.WaitExit(), 0);
}

}  // namespace
}  // namespace quorin
