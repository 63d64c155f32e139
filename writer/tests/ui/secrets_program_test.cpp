// The built writer with the three kinds of password a channel keeps in
// clear: a mailbox port on a private dovecot, an FTP port on pyftpdlib and
// an HTTP Post job on a scheduler against lighttpd behind Basic
// authentication. Its QUORIN.XML is its owner's alone when the writer made
// it, keeps the mode a site gave it, and after a whole session is the only
// file of the channel that holds any of the passwords.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testsupport/lighttpd_peer.h"
#include "common/testsupport/mail_peers.h"
#include "common/testsupport/test_support.h"
#include "writer/tests/kit/writer_process.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadFile;
using testing::TempDir;

constexpr char kMailPassword[] = "MbxPw-7Q2x";
constexpr char kFtpPassword[] = "FtpPw-9K4z";
constexpr char kWebPassword[] = "WebPw-3M8v";
// md5("alice:quorin:WebPw-3M8v"), as lighttpd's htdigest file keeps it.
constexpr char kWebHa1[] = "6ba788bd391c30a932de830c8c332c91";

int ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

// The regular files under dir (links not followed) that hold text.
std::vector<std::string> FilesHolding(const std::string& dir, const std::string& text) {
  std::vector<std::string> found;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    if (ReadFile(e.path().string()).find(text) != std::string::npos)
      found.push_back(fs::relative(e.path(), dir).string());
  }
  return found;
}

TEST(WriterSecrets, PasswordsStayInAnOwnerOnlySettingsFile) {
  const mode_t oldMask = ::umask(022);
  TempDir mailDir, ftpDir, webDir;
  testing::DovecotPeer dovecot(mailDir.Path(), "alice", kMailPassword);
  ASSERT_TRUE(dovecot.Start()) << ReadFile(mailDir.File("dovecot.stderr"));
  dovecot.AddMessage("From: panel@plant\r\nSubject: Mail arrived\r\n\r\nx\r\n");
  const std::string root = ftpDir.File("root/");
  fs::create_directories(root + "in");
  testing::WriteFile(root + "in/alarms.txt", "ftp line 1\r\nftp line 2\r\n");
  testing::PythonPeer ftp("ftp_peer.py", {"serve", root, kFtpPassword});
  ASSERT_NE(ftp.Port(), 0) << "python3-pyftpdlib missing?";
  testing::LighttpdPeer web(webDir.Path());
  web.AddCgi("basic/rec.cgi", "printf '%s\\n' \"$REMOTE_USER\" >> " + webDir.File("users") +
                                  "\nprintf 'Content-Type: text/plain\\r\\n\\r\\nok\\n'\n");
  web.SetUser("alice", kWebHa1);
  web.AddAuthArea({"/basic/", "basic"});
  ASSERT_TRUE(web.Start()) << ReadFile(webDir.File("error.log"));

  TempDir dir;
  const std::string ports =
      "<Serial1><V1>MAIL</V1><V2>Mail</V2><V3/><V4/><V5>13,10</V5><V6>127.0.0.1</V6>"
      "<V7>alice</V7><V8>" +
      std::string(kMailPassword) + "</V8><V9>1</V9><V10>" + std::to_string(dovecot.Port()) +
      "</V10><V11>S</V11><V12/><V13/><V14/><V15/></Serial1>"
      "<Serial2><V1>FTPCLIENT</V1><V2>Ftp</V2><V3/><V4/><V5>13,10</V5><V6>127.0.0.1</V6><V7>" +
      std::to_string(ftp.Port()) + "</V7><V8>alice</V8><V9>" + kFtpPassword +
      "</V9><V10>in/alarms.txt</V10><V11/><V12>1</V12><V13>D</V13><V14/><V15/></Serial2>";
  ASSERT_TRUE(testing::PreparePortChannel(dir, ports));
  const std::string xml = dir.File("QUORIN.XML");
  // Made by the writer's first start.
  EXPECT_EQ(ModeOf(xml), 0600);

  // An HTTP Post job every second, in place of the empty Scheduler element.
  std::string text = ReadFile(xml);
  const std::size_t from = text.find("<Scheduler");
  const std::size_t close = text.find('>', from);
  ASSERT_NE(close, std::string::npos) << text;
  const std::size_t to =
      text[close - 1] == '/' ? close + 1 : text.find("</Scheduler>") + std::strlen("</Scheduler>");
  text.replace(from, to - from,
               "<Scheduler><Schedule1><TimeTrig>S,1</TimeTrig><Event><TPJHTTPPost>HTTP Post"
               "<Enabled>True</Enabled><Url>" +
                   web.Url("basic/rec.cgi") + "</Url><Username>alice</Username><Password>" +
                   kWebPassword +
                   "</Password><HttpMethod>Post</HttpMethod><Variables><Var0>n=1</Var0>"
                   "</Variables></TPJHTTPPost></Event></Schedule1></Scheduler>");
  testing::WriteFile(xml, text);
  // A site that lets a group of readers in.
  ASSERT_EQ(::chmod(xml.c_str(), 0640), 0);

  testing::StoreFollower store(dir.Path());
  std::string err;
  ASSERT_TRUE(store.Open(err)) << err;
  {
    const int64_t prepared = testing::ModifiedNs(xml);
    testing::WriterProcess writer(dir.Path(), {});
    ASSERT_TRUE(testing::WaitStartedAgain(dir, prepared)) << ReadFile(dir.File("stderr.txt"));
    EXPECT_TRUE(store.WaitFor(
        [&] { return store.Find("Mail arrived") >= 0 && store.Find("ftp line 2") >= 0; }, 30s))
        << ReadFile(dir.File("stderr.txt")) << ReadFile(dir.File("WRIERROR.TXT"));
    EXPECT_TRUE(testing::WaitUntil([&] { return dovecot.MessageCount() == 0; }, 30s))
        << dovecot.Log();
    EXPECT_TRUE(testing::WaitUntil([&] { return !fs::exists(root + "in/alarms.txt"); }, 30s));
    EXPECT_TRUE(testing::WaitUntil([&] { return ReadFile(webDir.File("users")) != ""; }, 30s))
        << ReadFile(webDir.File("error.log"));
    writer.Signal(SIGTERM);
    EXPECT_EQ(writer.WaitExit(), 0);
  }
  EXPECT_EQ(ReadFile(webDir.File("users")).substr(0, 6), "alice\n");
  EXPECT_EQ(ModeOf(xml), 0640);

  for (const char* password : {kMailPassword, kFtpPassword, kWebPassword})
    EXPECT_EQ(FilesHolding(dir.Path(), password), std::vector<std::string>{"QUORIN.XML"})
        << password;
  ::umask(oldMask);
}

}  // namespace
}  // namespace quorin
