// The built writer with a mailbox port on a private dovecot: its settings
// as the configuration file holds them (option letters in lower case, an
// attachment directory with a letter outside ASCII, relative to the
// channel) give the lines in the store, the attachment in its directory and
// an empty mailbox.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "common/testsupport/mail_peers.h"
#include "common/testsupport/test_support.h"
#include "writer/tests/kit/writer_process.h"

namespace quorin {
namespace {

using quorin::testing::ModifiedNs;
using quorin::testing::ReadFile;
using quorin::testing::StoreFollower;
using quorin::testing::TempDir;
using quorin::testing::WaitStartedAgain;
using quorin::testing::WriterProcess;

TEST(WriterMailPort, AMailboxBecomesLinesAndFilesOfTheChannel) {
  TempDir peerDir;
  testing::DovecotPeer dovecot(peerDir.Path());
  ASSERT_TRUE(dovecot.Start()) << ReadFile(peerDir.File("dovecot.stderr"));
  dovecot.AddMessage(
      "From: panel@plant\r\nSubject: Report\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
      "--XX\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSee attached\r\n"
      "--XX\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"r.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\ncmVwb3J0IGRhdGE=\r\n--XX--\r\n");

  TempDir dir;
  // UTF-8 in the file, as the writer writes it.
  const std::string attach = "Anh\xC3\xA4nge";
  std::filesystem::create_directories(dir.File(attach));
  ASSERT_TRUE(testing::PreparePortChannel(
      dir,
      "<Serial1><V1>MAIL</V1><V2>Mail</V2><V3/><V4/><V5>13,10</V5><V6>127.0.0.1</V6>"
      "<V7>alice</V7><V8>secret</V8><V9>1</V9><V10>" +
          std::to_string(dovecot.Port()) + "</V10><V11>sbz</V11><V12>" + attach +
          "</V12><V13/><V14/><V15/></Serial1>"));
  const int64_t prepared = ModifiedNs(dir.File("QUORIN.XML"));
  WriterProcess writer(dir.Path(), {});
  ASSERT_TRUE(WaitStartedAgain(dir, prepared)) << ReadFile(dir.File("stderr.txt"));
  StoreFollower store(dir.Path());
  std::string err;
  ASSERT_TRUE(store.Open(err)) << err;

  const std::string saved = dir.File(attach + "/r00001.pdf");
  ASSERT_TRUE(store.WaitForLines(3, std::chrono::seconds(30)))
      << store.Lines.size() << " lines; " << dovecot.Log() << ReadFile(dir.File("stderr.txt"));
  // The note names the file in the store's code page.
  const std::string note = dir.File("Anh\xE4nge/r00001.pdf");
  EXPECT_EQ(store.Lines, (std::vector<std::string>{"Report", note, "See attached"}));
  EXPECT_EQ(ReadFile(saved), "report data");
  EXPECT_TRUE(testing::WaitUntil([&] { return dovecot.MessageCount() == 0; }));
  writer.Signal(SIGTERM);
  EXPECT_EQ(writer.WaitExit(), 0);
}

}  // namespace
}  // namespace quorin
