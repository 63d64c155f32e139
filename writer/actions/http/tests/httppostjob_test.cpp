/*
 * Tests the HTTP Post job in three ways: how variable lines are expanded from the database, how
 * its settings survive a save to XML and a load back, and what request reaches a local web server.
 * In the last test, Process hands work to the poster thread, and the poster is resumed. The test
 * then waits for a CGI script to record the request URI it received.
 */
#include "writer/actions/http/httppostjob.h"

#include <gtest/gtest.h>

#include "common/testsupport/lighttpd_peer.h"
#include "common/testsupport/test_support.h"
#include "common/xmldoc.h"
#include "writer/actions/http/httpposter.h"
#include "writer/filters/filterarr.h"

namespace quorin {
namespace {

// The database holds TEMP=21 and Empty with an empty value. The cases show that "temp" finds the
// stored "TEMP", that each word after "=" is looked up on its own, and that a key whose value is
// empty leaves the word as written.
TEST(HttpPostJob, VariablesTakeValuesFromTheDatabase) {
  TLXDatabase db;
  db.StoreValue("TEMP", "21");
  db.StoreValue("Empty", "");
  const std::pair<const char*, const char*> cases[] = {
      {"temp=foo", "temp=21"},         // the name is a key
      {"t=TEMP deg", "t=21 deg"},      // words of the rest are keys
      {"empty=Empty", "empty=Empty"},  // an empty value is not used
      {"plain", "plain"},
      {"x=", "x="},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(ExpandHttpVariables({in}, db), std::vector<std::string>{out}) << in;
}

TEST(HttpPostJob, SettingsRoundTrip) {
  TLXDatabase db;
  THTTPPosterThread poster;
  TPJHTTPPost job(poster, db);
  EXPECT_FALSE(job.HasSettings());
  job.Url = "http://127.0.0.1/x.cgi";
  job.Username = "u";
  job.Password = "p";
  job.HttpMethod = "Get";
  // The empty middle entry is kept, so the third variable is saved as "Var2", counting from 0.
  job.Variables = {"a=1", "", "b=2"};
  EXPECT_TRUE(job.HasSettings());

  pugi::xml_document doc;
  pugi::xml_node node = doc.append_child("TPJHTTPPost");
  job.SaveToXml(node);
  // The node text is the job's display name, not its class name.
  EXPECT_EQ(xml::NodeText(node), "HTTP Post");
  EXPECT_EQ(xml::ReadText(xml::Child(node, "Variables"), "Var2", ""), "b=2");

  TPJHTTPPost copy(poster, db);
  copy.LoadFromXml(node);
  EXPECT_EQ(copy.Url, job.Url);
  EXPECT_EQ(copy.Username, "u");
  EXPECT_EQ(copy.Password, "p");
  EXPECT_EQ(copy.HttpMethod, "Get");
  EXPECT_EQ(copy.Variables, job.Variables);

  // Loading from a node with no children leaves the copy without settings, so a load replaces old
  // values rather than merging with them.
  pugi::xml_document empty;
  copy.LoadFromXml(empty.append_child("TPJHTTPPost"));
  EXPECT_FALSE(copy.HasSettings());
}

TEST(HttpPostJob, ProcessPostsTheDatabaseValues) {
  testing::TempDir dir;
  testing::LighttpdPeer peer(dir.Path());
  // The CGI script appends the raw REQUEST_URI to the "uris" file and answers "ok", so the test
  // can see the exact encoded query.
  peer.AddCgi("rec.cgi", "printf '%s\\n' \"$REQUEST_URI\" >> " + dir.File("uris") +
                             "\nprintf 'Content-Type: text/plain\\r\\n\\r\\nok\\n'\n");
  ASSERT_TRUE(peer.Start());

  TFilterRegistry registry;
  registry.RegisterAllFilters();
  TLXDatabase db;
  // The blank and the ampersand make the expected query show percent-encoding: a blank becomes %20
  // and "&" becomes %26.
  db.StoreValue("TEMP", "21 & more");
  THTTPPosterThread poster;
  std::string err;
  ASSERT_TRUE(PlugHttpPostClass(registry, poster, db, err)) << err;
  std::unique_ptr<TFilter> f = registry.CreateFilterByName("http post");
  ASSERT_TRUE(f);
  // The static_cast relies on the registry having created a TPJHTTPPost for the name "http post".
  auto& job = static_cast<TPJHTTPPost&>(*f);
  job.Url = peer.Url("rec.cgi");
  job.HttpMethod = "get";
  job.Variables = {"temp=foo", "t=TEMP deg"};
  job.Process(-1, -1, "");
  poster.Resume();
  ASSERT_TRUE(testing::WaitUntil([&] { return !testing::ReadFile(dir.File("uris")).empty(); },
                                 std::chrono::seconds(20)));
  EXPECT_EQ(testing::ReadFile(dir.File("uris")),
            "/rec.cgi?temp=21%20%26%20more&t=21%20%26%20more%20deg\n");
}

}  // namespace
}  // namespace quorin
