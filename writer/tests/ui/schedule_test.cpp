// The writer with its scheduler, HTTP poster and line extraction database
// assembled as the program does it: a schedule saved by one run is loaded
// by the next and fires its HTTP Post job at its times on the injected
// clock, across a clock set back, a jump forward and midnight; an Insert
// line job's line is stored at the times of its schedule.
#include <gtest/gtest.h>

#include <QApplication>

#include "common/testsupport/lighttpd_peer.h"
#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "platform/messagebox.h"
#include "writer/actions/http/httppostjob.h"
#include "writer/actions/jobs.h"
#include "writer/ui/mainform.h"
#include "writer/writerassembly.h"

namespace quorin {
namespace {

using quorin::testing::ProcessEventsUntil;
using quorin::testing::ReadFile;
using quorin::testing::TempDir;

std::chrono::system_clock::time_point At(int day, int h, int n, int s, int ms = 0) {
  return TimePointFromDateTime(EncodeDateTime({2026, 12, day, h, n, s, ms}));
}

// One run of the writer over dir, its parts assembled as the program does.
struct Writer {
  Writer(const std::string& dir, const Clock& clock) : parts(dir, messages, clock) {
    parts.Core.NewStoreDialog = [](TQuorin& s) {
      s.SetRecordCount(100);
      return true;
    };
    form = std::make_unique<TMainForm>(parts.Core);
  }
  ~Writer() {
    form->ShutDown();
    form.reset();
  }
  TWriterJobsImpl& Jobs() { return parts.Jobs; }
  TWriterFiltersImpl& Filters() { return parts.Filters; }

  TRecordingMessageBoxService messages;
  TWriterAssembly parts;
  std::unique_ptr<TMainForm> form;
};

TEST(WriterSchedule, HttpPostJobFiresAtItsTimes) {
  quorin::testing::TestApp<QApplication>();
  TempDir channel, web;
  quorin::testing::LighttpdPeer peer(web.Path());
  peer.AddCgi("rec.cgi", "printf '%s\\n' \"$REQUEST_URI\" >> " + web.File("uris") +
                             "\nprintf 'Content-Type: text/plain\\r\\n\\r\\nok\\n'\n");
  ASSERT_TRUE(peer.Start());
  FixedClock clock(At(12, 10, 14, 58));
  {
    Writer first(channel.Path(), clock);
    ASSERT_TRUE(first.form->Start(false));
    TSchedJobs& jobs = first.Jobs().Schedules;
    ASSERT_TRUE(jobs.AddJob("HTTP Post"));
    auto& job = dynamic_cast<TPJHTTPPost&>(jobs.Job(0));
    job.Url = peer.Url("rec.cgi");
    job.HttpMethod = "Get";
    job.Variables = {"t=TEMP"};
    jobs.SetSchedule(0, "M,15");
  }  // saves the settings
  ASSERT_NE(ReadFile(channel.File("QUORIN.XML")).find("M,15"), std::string::npos);

  Writer writer(channel.Path(), clock);
  ASSERT_TRUE(writer.form->Start(false));
  writer.Filters().LXDatabase.StoreValue("Temp", "21");
  TSchedJobs& jobs = writer.Jobs().Schedules;
  ASSERT_EQ(jobs.Count(), 1);
  EXPECT_EQ(DateTimeText(jobs.Schedule(0).NextRun), "2026-12-12 10:15:00");

  THTTPPosterThread& poster = writer.Jobs().HttpPoster;
  const auto requests = [&] { return ReadFile(web.File("uris")); };
  // Ticks of the schedule timer at the given time, then every request sent.
  const auto tickAt = [&](std::chrono::system_clock::time_point t) {
    clock.Set(t);
    for (int i = 0; i < 3; ++i) writer.parts.Core.Jobs->ScheduleTick();
    writer.parts.Core.Jobs->ResumeHttpPoster();
  };
  const auto sent = [&](size_t n) {
    return ProcessEventsUntil([&] { return poster.DoneCount() >= n; }, std::chrono::seconds(20));
  };

  // The timer itself fires the first run.
  clock.Set(At(12, 10, 15, 0, 500));
  ASSERT_TRUE(sent(1));
  EXPECT_EQ(requests(), "/rec.cgi?t=21\n");

  const TDateTime firstRun = jobs.Schedule(0).LastRun;
  tickAt(At(12, 10, 14, 59));  // set back: the 10:15 slot does not fire again
  tickAt(At(12, 10, 15, 1));
  EXPECT_EQ(jobs.Schedule(0).LastRun, firstRun);
  EXPECT_EQ(DateTimeText(jobs.Schedule(0).NextRun), "2026-12-12 10:30:00");
  tickAt(At(12, 10, 30, 0, 200));
  ASSERT_TRUE(sent(2));
  tickAt(At(12, 23, 59, 59));  // forward past many slots: once
  ASSERT_TRUE(sent(3));
  EXPECT_EQ(DateTimeText(jobs.Schedule(0).NextRun), "2026-12-13 00:00:00");
  tickAt(At(13, 0, 0, 0, 300));
  ASSERT_TRUE(sent(4));
  EXPECT_EQ(requests(), "/rec.cgi?t=21\n/rec.cgi?t=21\n/rec.cgi?t=21\n/rec.cgi?t=21\n");
  EXPECT_EQ(poster.DoneCount(), 4u);
}

TEST(WriterSchedule, InsertLineJobStoresItsLineAtItsTimes) {
  quorin::testing::TestApp<QApplication>();
  TempDir channel;
  FixedClock clock(At(12, 23, 44, 0));
  Writer writer(channel.Path(), clock);
  ASSERT_TRUE(writer.form->Start(false));
  std::vector<TQuorLine> stored;
  TIntakeHooks& hooks = writer.parts.Core.IO->Hooks;
  hooks.StoreLine = [&stored, store = hooks.StoreLine](const TQuorLine& l) {
    stored.push_back(l);
    if (store) store(l);
  };
  writer.Filters().LXDatabase.StoreValue("Level", "high");
  TSchedJobs& jobs = writer.Jobs().Schedules;
  ASSERT_TRUE(jobs.AddJob("Insert line"));
  auto& job = dynamic_cast<TPJInsertLine&>(jobs.Job(0));
  job.Lines = {"scheduled LEVEL"};
  job.ReplaceLX = true;
  jobs.SetSchedule(0, "M,15");
  // The schedule timer of the running writer fires; the line comes back
  // through the intake and is stored with the time of its firing.
  const auto storedAt = [&](std::chrono::system_clock::time_point t, size_t n) {
    clock.Set(t);
    return ProcessEventsUntil([&] { return stored.size() >= n; }, std::chrono::seconds(20));
  };
  ASSERT_TRUE(storedAt(At(12, 23, 45, 0, 400), 1));
  ASSERT_TRUE(storedAt(At(13, 0, 0, 0, 300), 2));
  ASSERT_TRUE(storedAt(At(13, 0, 15, 0, 200), 3));
  const char* times[] = {"2026-12-12 23:45:00", "2026-12-13 00:00:00", "2026-12-13 00:15:00"};
  ASSERT_EQ(stored.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stored[i].Text, "scheduled high");
    EXPECT_EQ(DateTimeText(stored[i].DateTime), times[i]);
  }
}

}  // namespace
}  // namespace quorin
