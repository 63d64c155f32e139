// The built writer with a serial port and a hard-copy printer on a private
// CUPS server, print-all and hard copy both on: every line from the port
// reaches the store and the printer, each once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "common/testsupport/cupsd_peer.h"
#include "common/testsupport/loopback.h"
#include "common/testsupport/socat_pair.h"
#include "common/xmldoc.h"
#include "writer/tests/kit/writer_process.h"

namespace quorin {
namespace {

using namespace quorin::testing;

TEST(WriterHardCopy, SerialLinesReachStoreAndPrinterEachOnce) {
  ConnectionRecorder printer;
  CupsdPeer cupsd;
  std::string why;
  // The test is skipped, not failed, where no private CUPS server can start.
  if (!cupsd.Start(why)) GTEST_SKIP() << "no private CUPS server here: " << why;
  // The raw queue lp1 delivers each job to the recorder's port, where it is kept as one item.
  ASSERT_TRUE(cupsd.AddRawQueue("lp1", printer.Port(), why)) << why;

  TempDir dir;
  // The channel is prepared for serial port 8, and the symlink below makes dev/COM8 lead to
  // socat's pseudo-terminal.
  ASSERT_TRUE(PrepareSerialChannel(dir, 8));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(dir.File("QUORIN.XML").c_str()));
  pugi::xml_node general = xml::Child(doc.document_element(), "General");
  ASSERT_TRUE(general);
  xml::SetChildText(general, "HardCopyPrinter", "lp1");
  xml::SetChildText(general, "HardCopyEnabled", "True");
  xml::SetChildText(general, "PrintAllLines", "True");
  ASSERT_TRUE(doc.save_file(dir.File("QUORIN.XML").c_str()));

  ASSERT_EQ(::symlink(dir.File("pty").c_str(), dir.File("dev/COM8").c_str()), 0);
  SocatPair socat(dir.File("pty"), dir.File("peer"), dir.File("socat.log"));
  ASSERT_TRUE(socat.Start()) << ReadFile(dir.File("socat.log"));
  // This time is taken before the writer starts, as the mark that WaitStartedAgain compares
  // QUORIN.XML against.
  const int64_t prepared = ModifiedNs(dir.File("QUORIN.XML"));
  WriterProcess writer(dir.Path(), {});
  ASSERT_TRUE(WaitStartedAgain(dir, prepared)) << ReadFile(dir.File("stderr.txt"));
  StoreFollower store(dir.Path());
  ASSERT_TRUE(store.Open(why)) << why;

  const int peer = ::open(dir.File("peer").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  // The middle line carries a byte above 127, and it must reach both the store and the printer
  // unchanged.
  const std::string sent = "FIRE ZONE 4\r\nDOOR \xc4 OPEN\r\nRESET\r\n";
  ASSERT_EQ(::write(peer, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  ASSERT_TRUE(store.WaitForLines(3)) << ReadFile(dir.File("stderr.txt"));
  const std::vector<std::string> lines = {"FIRE ZONE 4", "DOOR \xc4 OPEN", "RESET"};
  EXPECT_EQ(store.Lines, lines);
  ASSERT_TRUE(WaitUntil([&] { return printer.Items().size() >= 3; }, std::chrono::seconds(30)));
  const std::vector<std::string> jobs = printer.Items();
  ASSERT_EQ(jobs.size(), 3u);
  // Print-all sends each line as its own job, with CR LF appended.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(jobs[i], lines[i] + "\r\n");
  ::close(peer);
  writer.Signal(SIGTERM);
  EXPECT_EQ(writer.WaitExit(), 0);
  // The count is taken again after SIGTERM, so shutdown must add no job. The error log must not
  // mention Hard copy either.
  EXPECT_EQ(printer.Items().size(), 3u) << "shutdown prints nothing more";
  EXPECT_EQ(ReadFile(dir.File("WRIERROR.TXT")).find("Hard copy"), std::string::npos);
}

}  // namespace
}  // namespace quorin
