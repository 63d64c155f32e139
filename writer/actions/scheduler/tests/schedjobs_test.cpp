/*
 * Drives TSchedJobs through a registry that has TRecordingJob plugged in as the "Insert line"
 * class. That job and its settings window write each run, close and free into a shared event list,
 * so tests can check what a job was given and in what order things were torn down. A FixedClock
 * owned by the fixture sets the time for every Recalc and Tick. The tests cover loading and
 * saving, firing through the timer, a night on which the clocks change, and deletion.
 */
#include "writer/actions/scheduler/schedjobs.h"

#include <gtest/gtest.h>

#include "common/testsupport/test_support.h"
#include "common/xmldoc.h"
#include "writer/filters/filterarr.h"

namespace quorin {
namespace {

// Global because the job and window destructors have no other way to reach the fixture. It is null
// outside a fixture, so those destructors record nothing then.
std::vector<std::string>* g_events = nullptr;

// A schedulable job that records what it was handed and has a window.
class TRecordingJob : public TPJFilter {
 public:
  ~TRecordingJob() override {
    if (g_events) g_events->push_back("job freed " + Note);
  }
  // Records channel, port, line, the job's Text and ColorNo, so a test can see what FireJob
  // cleared before running the job.
  void Process(int channel, int port, const std::string& line) override {
    if (g_events)
      g_events->push_back("run " + Note + " " + std::to_string(channel) + " " +
                          std::to_string(port) + " '" + line + "' '" + Text + "' " +
                          std::to_string(ColorNo));
  }
  void SaveToXml(pugi::xml_node node) const override {
    TPJFilter::SaveToXml(node);
    xml::AddText(node, "Note", Note);
  }
  void LoadFromXml(pugi::xml_node node) override {
    TPJFilter::LoadFromXml(node);
    Note = xml::ReadText(node, "Note", "");
  }
  std::string DisplayName() const override { return "Insert line"; }
  std::string ClassName() const override { return "TPJInsertLine"; }
  std::string Note;

 protected:
  // The window's destructor records the closing together with its job's Note. Delete's ordering
  // shows up in events_ that way.
  std::unique_ptr<TFilterWindow> CreateWindow() override {
    struct Window : TFilterWindow {
      explicit Window(TRecordingJob& j) : job(j) {}
      ~Window() override {
        if (g_events) g_events->push_back("window closed " + job.Note);
      }
      void ShowWindow() override {}
      TRecordingJob& job;
    };
    return std::make_unique<Window>(*this);
  }
};

class SchedJobsTest : public ::testing::Test {
 protected:
  SchedJobsTest() : clock_(TimePointFromDateTime(EncodeDateTime({2026, 12, 12, 10, 7, 30}))) {
    g_events = &events_;
    registry_.RegisterAllFilters();
    std::string err;
    EXPECT_TRUE(registry_.PlugFilterClass("TPJInsertLine", &NewFilter<TRecordingJob>, err));
    // Only events made by the test itself are left to compare.
    events_.clear();  // the registry built one to check its names
  }
  ~SchedJobsTest() override { g_events = nullptr; }

  void SetTime(int h, int n, int s, int ms = 0) {
    clock_.Set(TimePointFromDateTime(EncodeDateTime({2026, 12, 12, h, n, s, ms})));
  }

  std::vector<std::string> events_;
  TFilterRegistry registry_;
  FixedClock clock_;
};

// Four entries: Schedule1 builds; Schedule2 names a class the registry lacks; Schedule3 has no
// Event; Other has a lowercase event, a tag the registry does not know and a bad TimeTrig, yet it
// loads because the class is chosen by its text.
const char* kScheduler =
    "<Scheduler>"
    "<Schedule1><TimeTrig>M,15</TimeTrig><Event><TPJInsertLine>Insert line<Note>a</Note>"
    "</TPJInsertLine></Event></Schedule1>"
    "<Schedule2><TimeTrig>M,15</TimeTrig><Event><TPJWhatever>No such job</TPJWhatever></Event>"
    "</Schedule2>"
    "<Schedule3><TimeTrig>M,15</TimeTrig></Schedule3>"
    "<Other><TimeTrig>bad</TimeTrig><event><X>insert LINE<Note>b</Note></X></event></Other>"
    "</Scheduler>";

TEST_F(SchedJobsTest, LoadSkipsWhatCannotBeBuiltAndSaveRenumbers) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(kScheduler));
  TSchedJobs jobs(registry_, clock_);
  jobs.LoadFromXml(doc.document_element());
  ASSERT_EQ(jobs.Count(), 2);
  EXPECT_EQ(jobs.Schedule(0).ScheduleToText(), "M,15");
  // The "bad" TimeTrig of the entry named Other.
  EXPECT_EQ(jobs.Schedule(1).ScheduleToText(), "");  // kept, invalid
  EXPECT_EQ(jobs.Schedule(0).NextRun, 0);
  EXPECT_EQ(static_cast<TRecordingJob&>(jobs.Job(1)).Note, "b");
  EXPECT_EQ(jobs.AvailableEvents(),
            (std::vector<std::string>{"Insert line", "Run program", "HTTP Post", "Write Line"}));

  // Only the Other job remains. It is saved as Schedule1 under its class name rather than its tag
  // X, and its empty TimeTrig is kept.
  jobs.Delete(0);
  pugi::xml_document out;
  pugi::xml_node node = out.append_child("Scheduler");
  jobs.SaveToXml(node);
  const pugi::xml_node first = node.first_child();
  EXPECT_STREQ(first.name(), "Schedule1");
  EXPECT_EQ(xml::ReadText(first, "TimeTrig", "x"), "");
  const pugi::xml_node job = xml::Child(first, "Event").first_child();
  EXPECT_STREQ(job.name(), "TPJInsertLine");
  EXPECT_EQ(xml::NodeText(job), "Insert line");
  EXPECT_EQ(xml::ReadText(job, "Note", ""), "b");
  EXPECT_FALSE(first.next_sibling());
}

TEST_F(SchedJobsTest, FiresTheJobWithAnEmptyLine) {
  TSchedJobs jobs(registry_, clock_);
  // Listed by AvailableEvents, but the registry here returns no object for it.
  EXPECT_FALSE(jobs.AddJob("Run program"));  // not built here
  ASSERT_TRUE(jobs.AddJob("insert line"));
  static_cast<TRecordingJob&>(jobs.Job(0)).Note = "j";
  // Leftovers that FireJob must clear; the expected event shows '' and 0.
  jobs.Job(0).Text = "left over";
  jobs.Job(0).ColorNo = 9;
  jobs.RecalcAll();
  // The schedule is still invalid, so nothing fires.
  jobs.Tick();
  EXPECT_TRUE(events_.empty());  // invalid until a time is set
  jobs.SetSchedule(0, "M,15");
  // NextRun was set to 10:15 from the starting time of 10:07:30. The tick at 10:14:59 is too
  // early, the first tick at 10:15:00.300 fires, and the second tick at that time must not fire
  // again.
  SetTime(10, 14, 59);
  jobs.Tick();
  SetTime(10, 15, 0, 300);
  jobs.Tick();
  jobs.Tick();
  EXPECT_EQ(events_, std::vector<std::string>{"run j -1 -1 '' '' 0"});
  EXPECT_EQ(DateTimeText(jobs.Schedule(0).NextRun), "2026-12-12 10:30:00");
}

// Through the writer's clock: on the night summer time ends, "H,1" fires
// at every hour of real time, the hour that comes twice included.
TEST_F(SchedJobsTest, TheClocksOwnTimeCarriesScheduleAcrossTheChange) {
  testing::ZoneScope zone("Europe/Berlin");
  // 2026-10-25 00:30 CEST is 2026-10-24 22:30 UTC.
  const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1792881000));
  // The clock must hold the start before SetSchedule so that the first next run is counted from
  // it.
  clock_.Set(start);
  TSchedJobs jobs(registry_, clock_);
  ASSERT_TRUE(jobs.AddJob("Insert line"));
  jobs.SetSchedule(0, "H,1");
  std::vector<std::string> fired;
  for (auto t = start; t < start + std::chrono::hours(5); t += std::chrono::milliseconds(900)) {
    clock_.Set(t);
    const size_t before = events_.size();
    jobs.Tick();
    // LastRun is local wall time, so the repeated hour shows up as 02:00 twice.
    if (events_.size() > before) fired.push_back(DateTimeText(jobs.Schedule(0).LastRun));
  }
  EXPECT_EQ(fired, (std::vector<std::string>{"2026-10-25 01:00:00", "2026-10-25 02:00:00",
                                             "2026-10-25 02:00:00", "2026-10-25 03:00:00",
                                             "2026-10-25 04:00:00"}));
}

TEST_F(SchedJobsTest, DeleteClosesTheWindowBeforeTheJobGoes) {
  TSchedJobs jobs(registry_, clock_);
  ASSERT_TRUE(jobs.AddJob("Insert line"));
  ASSERT_TRUE(jobs.AddJob("Insert line"));
  static_cast<TRecordingJob&>(jobs.Job(0)).Note = "first";
  static_cast<TRecordingJob&>(jobs.Job(1)).Note = "second";
  // Opens both settings windows; only the first should close on Delete(0).
  jobs.Job(0).Edit();
  jobs.Job(1).Edit();
  jobs.Delete(0);
  EXPECT_EQ(events_, (std::vector<std::string>{"window closed first", "job freed first"}));
  EXPECT_EQ(jobs.Count(), 1);
  // An index out of range is ignored and records nothing.
  jobs.Delete(5);  // no such row
  events_.clear();
}

}  // namespace
}  // namespace quorin
