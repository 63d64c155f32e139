/*
 * Checks the action jobs by running them against fakes that record what each job asks of the main
 * window and of the program starter, and then comparing what was recorded. The fixture gives each
 * job a context whose data directory and error log lie in a temporary directory, so logging is
 * checked by reading that file back. The sound tests drive TSoundCache through a sink that only
 * records what it is asked to play. The settings tests load XML, save it and load it again, and
 * require the two saved documents to be identical.
 */
#include "writer/actions/jobs.h"

#include <gtest/gtest.h>

#include "common/testsupport/test_support.h"
#include "common/xmldoc.h"
#include "platform/programs.h"
#include "writer/actions/actionfilter.h"
#include "writer/actions/registration.h"
#include "writer/actions/sound.h"
#include "writer/filters/filterarr.h"

namespace quorin {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Records what the jobs ask of the main window.
class TRecordingServices : public TJobServices {
 public:
  // Each override only stores its argument or returns a preset field, so a test sets the fields
  // first and reads them afterwards.
  void PrintLine(const std::string& text) override { Printed.push_back(text); }
  void SetHardCopyEnabled(bool enabled) override { HardCopy = enabled; }
  bool SmsEnabled() const override { return Sms; }
  void SetSmsEnabled(bool enabled) override { Sms = enabled; }
  // Two countdowns are kept, one per switch direction, and the bool picks which one is read or
  // written.
  int64_t SmsCountdown(bool on) const override { return on ? OnCountdown : OffCountdown; }
  void SetSmsCountdown(bool on, int64_t seconds) override {
    (on ? OnCountdown : OffCountdown) = seconds;
  }
  // Only the first "TAG" is replaced, by LXValue. With LXValue empty, a line that held only "TAG"
  // is left empty.
  void ReplaceLX(std::string& text) override {
    const size_t at = text.find("TAG");
    if (at != std::string::npos) text.replace(at, 3, LXValue);
  }
  void PostLine(const std::string& text) override { Posted.push_back(text); }
  // Port indexes at or above Ports (2 by default) are refused, which is how a write to a missing
  // port is produced. The last accepted index is kept in QueuedPort.
  bool QueueWrite(std::string_view text, int32_t portIndex) override {
    if (portIndex >= Ports) return false;
    Queued.emplace_back(text);
    QueuedPort = portIndex;
    return true;
  }
  void UpdateStatusBar() override { ++StatusUpdates; }

  // Printed, Posted and Queued keep every call in order, so a test compares whole vectors.
  std::vector<std::string> Printed, Posted, Queued;
  int32_t Ports = 2, QueuedPort = -1;
  bool HardCopy = false, Sms = true;
  int64_t OnCountdown = 0, OffCountdown = 0;
  std::string LXValue = "x";
  int StatusUpdates = 0;
};

// Records the last program start instead of starting anything. Result sets what each start
// reports, so a failed start can be produced.
class TRecordingStarter : public ProgramStarter {
 public:
  // The string-form start only returns 0 and records nothing; the tests below read only what
  // ShellStartArgs stored.
  int ShellStart(const std::string&, std::string_view, const std::string&, int) override {
    return 0;
  }
  int ShellStartArgs(const std::string& fileName, const std::vector<std::string>& arguments,
                     const std::string& directory, int showCommand) override {
    Program = fileName;
    Args = arguments;
    Dir = directory;
    Show = showCommand;
    return Result;
  }
  std::string Program, Dir;
  std::vector<std::string> Args;
  int Show = -1, Result = kShellStarted;
};

// Holds the temporary directory and both fakes for the whole test; each Context() call builds a
// fresh context pointing at them.
struct JobFixture {
  TempDir Temp;
  TRecordingServices Services;
  TRecordingStarter Starter;
  TActionContext Context() {
    TActionContext c;
    c.DataDir = Temp.Path();
    // Jobs write their failures to this file, and the tests read it back to count log entries.
    c.ErrorLogFile = Temp.File("WRIERROR.TXT");
    c.Jobs = &Services;
    c.Programs = &Starter;
    return c;
  }
};

// The checksum is the NMEA XOR of the characters after "$". For "$ECHO", E^C^H^O =
// 0x45^0x43^0x48^0x4F = 0x01, giving "*01". "a" has no "$" and is expected as "*00". The echo of
// the processed line is queued before the job's own lines, and the empty third line is not queued.
TEST(WriteLineJob, SendsEchoAndLinesWithChecksumAndLineEnds) {
  JobFixture f;
  TPJWriteLine job(f.Context());
  job.Lines = {"$GPXTE,A", "a", ""};
  job.EchoLine = true;
  job.NMEAChecksum = true;
  job.IFNo = 1;
  job.Process(0, 0, "$ECHO");
  const std::vector<std::string> want = {"$ECHO*01\r\n", "$GPXTE,A*33\r\n", "a*00\r\n"};
  EXPECT_EQ(f.Services.Queued, want);
  EXPECT_EQ(f.Services.QueuedPort, 1);
  EXPECT_EQ(TPJWriteLine::NmeaChecksum("$GPGLL,5300.97914,N,00259.98174,E,125926,A"), "*28");
}

// LXValue is empty, so "TAG" alone becomes an empty line and is skipped. "mixed TAG \xe4" becomes
// "mixed  \xe4" with two spaces, is upper-cased, and gets only "\r" because AddLF is off.
TEST(WriteLineJob, ReplacesUppercasesAndSkipsTextsLeftEmpty) {
  JobFixture f;
  TPJWriteLine job(f.Context());
  f.Services.LXValue = "";
  job.Lines = {"TAG", "mixed TAG \xe4"};
  job.ReplaceLX = true;
  job.UpperCase = true;
  job.AddLF = false;
  job.Process(0, 0, "");
  const std::vector<std::string> want = {"MIXED  \xc4\r"};
  EXPECT_EQ(f.Services.Queued, want);
  // A port outside the list queues nothing and is logged once.
  job.IFNo = 5;
  // Port index 5 is past the fake's two ports. The log names it one-based as interface 6 and,
  // although the job runs twice, holds it only once.
  job.Process(0, 0, "");
  job.Process(0, 0, "");
  EXPECT_EQ(f.Services.Queued.size(), 1u);
  const std::string log = testing::ReadFile(f.Temp.File("WRIERROR.TXT"));
  EXPECT_NE(log.find("I/O interface 6"), std::string::npos);
  EXPECT_EQ(log.find("I/O interface 6", log.find("I/O interface 6") + 1), std::string::npos);
  // A negative port index is only run through; nothing after it is checked.
  job.IFNo = -1;
  job.Process(0, 0, "");
}

// INT32_MAX plus one is logged as 2147483648, so the one-based port number must be computed in a
// type wider than int32_t.
TEST(WriteLineJob, APortNumberAtTheTopOfTheRangeIsLoggedWithoutOverflow) {
  JobFixture f;
  pugi::xml_document doc;
  pugi::xml_node node = doc.append_child("TPJWriteLine");
  // The port index is set through XML so that LoadFromXml must accept the top of the int32_t range
  // unchanged.
  xml::AddInt(node, "IFNo", INT32_MAX);
  xml::AddText(node.append_child("Lines"), "L0", "x");
  TPJWriteLine job(f.Context());
  job.LoadFromXml(node);
  ASSERT_EQ(job.IFNo, INT32_MAX);
  job.Process(0, 0, "");
  EXPECT_TRUE(f.Services.Queued.empty());
  const std::string log = testing::ReadFile(f.Temp.File("WRIERROR.TXT"));
  EXPECT_NE(log.find("I/O interface 2147483648"), std::string::npos) << log;
}

TEST(RunProgramJob, LineTextIsOneArgumentWhateverItHolds) {
  JobFixture f;
  TPJRun job(f.Context());
  job.App = "prog";
  job.ParamsIFNo = true;
  job.ParamsLineText = true;
  // Each enabled parameter becomes its own argument, in the order IFNo, PortNo, Blink and then the
  // line. With the default double-quote delimiter, "ERROR 5" is passed as "Line=ERROR 5" with no
  // quotes added.
  job.Process(2, 0, "ERROR 5");
  EXPECT_EQ(f.Starter.Args, (std::vector<std::string>{"IFNo=2", "Line=ERROR 5"}));
  EXPECT_EQ(f.Starter.Show, 10);

  // Quotes, semicolons, shell substitutions and backslashes must all stay inside the single
  // "Line=" argument and never split into further arguments.
  const std::string hostile = "a \"b\" ; $(rm -rf x) `id` ../../etc \\\" '' &&";
  job.ParamsPortNo = true;
  job.ParamsBlinking = true;
  job.Blink = 1;
  // The free parameters follow the fixed ones and are split at spaces outside double quotes: "-v
  // \"two words\"" gives "-v" and "two words".
  job.Params = "-v \"two words\"";
  job.ShowOption = "showminnoactive";
  job.Process(-1, -1, hostile);
  EXPECT_EQ(f.Starter.Args, (std::vector<std::string>{"IFNo=-1", "PortNo=-1", "Blink=1",
                                                      "Line=" + hostile, "-v", "two words"}));
  EXPECT_EQ(f.Starter.Show, 7);
  // Another delimiter is passed on as written, still in the one argument.
  job.ParamsLineTextDelim = "'";
  // With an empty prefix and a single-quote delimiter, the delimiter wraps the text itself and "x
  // y" becomes "'x y'".
  job.ParamsLinePrefix = "";
  job.ParamsIFNo = job.ParamsPortNo = job.ParamsBlinking = false;
  job.Params = "";
  job.Process(0, 0, "x y");
  EXPECT_EQ(f.Starter.Args, (std::vector<std::string>{"'x y'"}));
}

TEST(RunProgramJob, DateTimeParameterAndAFailedStartLoggedOnce) {
  JobFixture f;
  TPJRun job(f.Context());
  job.App = "missing-program";
  job.ParamsDateTime = true;
  // A time of day is appended after "_"; at midnight, the next case shows that only the date is
  // passed.
  job.DateTime = EncodeDateTime({2024, 3, 9, 14, 5, 6, 0});
  EXPECT_EQ(job.Arguments(0, 0, "")[0], "DateTime=2024-03-09_14:05:06");
  job.DateTime = EncodeDateTime({2024, 3, 9, 0, 0, 0, 0});
  EXPECT_EQ(job.Arguments(0, 0, "")[0], "DateTime=2024-03-09");
  // Both runs fail with file-not-found, but the program name appears in the log only once.
  f.Starter.Result = kShellFileNotFound;
  job.Process(0, 0, "a");
  job.Process(0, 0, "b");
  const std::string log = testing::ReadFile(f.Temp.File("WRIERROR.TXT"));
  EXPECT_NE(log.find("missing-program"), std::string::npos);
  EXPECT_EQ(log.find("missing-program", log.find("missing-program") + 1), std::string::npos);
  // An empty App name starts nothing, so the starter's recorded Program stays cleared.
  job.App.clear();
  f.Starter.Program.clear();
  job.Process(0, 0, "c");
  EXPECT_EQ(f.Starter.Program, "");
}

// Sms starts opposite to the job's direction, so a switch made at once flips it. Running is the
// countdown already pending in the job's direction, with 0 meaning none is pending.
TEST(SmsSwitchJobs, SwitchAtOnceOrShortenTheCountdown) {
  struct Case {
    bool On;
    bool Delayed;
    int32_t Seconds;
    int64_t Running;  // countdown of the job's direction before
    bool WantSms;     // from true (off jobs) or false (on jobs)
    int64_t WantCountdown;
  };
  // Traced cases: a disable job with a 30 s delay and 60 s already pending leaves SMS on and
  // shortens the countdown to 30. A 180 s delay against 60 s pending keeps 60. A delay of 0 or -5
  // switches at once and leaves the countdown alone. An enable job with 20 s and nothing pending
  // leaves SMS off and sets 20.
  const Case cases[] = {
      {true, false, 30, 0, true, 0},   {false, false, 30, 0, false, 0},
      {true, true, 0, 0, true, 0},     {false, true, 0, 60, false, 60},  // 0 s: at once
      {false, true, -5, 0, false, 0},  {false, true, 180, 60, true, 60},
      {false, true, 30, 60, true, 30}, {true, true, 20, 0, false, 20},
  };
  // Each case needs a fresh fixture, because the services' fields and the update counter carry
  // over between calls.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.On) + " " + std::to_string(c.Seconds));
    JobFixture f;
    f.Services.Sms = !c.On;
    (c.On ? f.Services.OnCountdown : f.Services.OffCountdown) = c.Running;
    std::unique_ptr<TPJSMSSwitch> job;
    if (c.On)
      job = std::make_unique<TPJSMSEnable>(f.Context());
    else
      job = std::make_unique<TPJSMSDisable>(f.Context());
    job->DelayEnabled = c.Delayed;
    job->DelaySeconds = c.Seconds;
    job->Process(0, 0, "");
    EXPECT_EQ(f.Services.Sms, c.WantSms);
    EXPECT_EQ(c.On ? f.Services.OnCountdown : f.Services.OffCountdown, c.WantCountdown);
    // Every case, delayed or not, refreshes the status bar exactly once.
    EXPECT_EQ(f.Services.StatusUpdates, 1);
  }
}

TEST(LineJobs, InsertDeletePrintAndPrinterSwitches) {
  JobFixture f;
  TPJInsertLine insert(f.Context());
  insert.Lines = {"first TAG", "second"};
  insert.ReplaceLX = true;
  insert.Text = "keep";
  // Inserted lines are posted with "TAG" replaced through the services, and the job leaves its own
  // Text as it was.
  insert.Process(0, 0, "keep");
  EXPECT_EQ(f.Services.Posted, (std::vector<std::string>{"first x", "second"}));
  EXPECT_EQ(insert.Text, "keep");

  // The rule's jobs run in list order, each on the text left by the one before.
  TActionFilter filter(f.Context());
  TActionColor& rule = *filter.EnsureRule(1);
  rule.Search1 = "alarm";
  // Rebuild is called after Search1 changes and before the rule is used to match.
  rule.Rebuild();
  rule.Jobs.Add(std::make_unique<TPJEnableHardCopy>(f.Context()));
  rule.Jobs.Add(std::make_unique<TPJDeleteLine>(f.Context()));
  rule.Jobs.Add(std::make_unique<TPJPrintLine>(f.Context()));
  filter.Text = "alarm";
  filter.Process(0, 0, "alarm");
  EXPECT_EQ(filter.Text, "");
  EXPECT_TRUE(f.Services.HardCopy);
  // Print line runs after Delete line, so it prints the emptied text.
  EXPECT_EQ(f.Services.Printed, (std::vector<std::string>{""}));  // after Delete line
  TPJDisableHardCopy(f.Context()).Process(0, 0, "");
  EXPECT_FALSE(f.Services.HardCopy);
}

// Records the sounds it was asked to play.
class TRecordingSink : public TSoundSink {
 public:
  // Only the shared pointer is kept, so a test can check which decoded image the cache handed out.
  void Play(std::shared_ptr<const TWavSound> sound) override { Played.push_back(sound); }
  void Stop() override { ++Stops; }
  std::vector<std::shared_ptr<const TWavSound>> Played;
  int Stops = 0;
};

// Builds a minimal mono RIFF/WAVE image at 8000 Hz with a 16-byte fmt chunk; format defaults to 1
// (PCM). For Wav(16, "abcd") the body is 40 bytes (WAVE, fmt header, 16 fmt bytes, data header and
// 4 samples), and the whole image is 48 bytes.
std::string Wav(uint16_t bits, const std::string& samples, uint16_t format = 1) {
  // Writes the low n bytes of v in little-endian order, as RIFF needs.
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  // Byte rate is 8000 * bits / 8 and block align is bits / 8, so for 16 bits that gives 16000 and
  // 2.
  std::string fmt = le(format, 2) + le(1, 2) + le(8000, 4) + le(8000 * bits / 8, 4) +
                    le(bits / 8, 2) + le(bits, 2);
  std::string body = "WAVE" + std::string("fmt ") + le(16, 4) + fmt + "data" +
                     le(static_cast<uint32_t>(samples.size()), 4) + samples;
  return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

TEST(PlaySoundJob, ReadsAFileOnceAndNeverPlaysAStaleSound) {
  TempDir dir;
  TRecordingSink sink;
  std::vector<std::string> logged;
  TSoundCache cache(&sink, [&](const std::string& t) { logged.push_back(t); });
  TActionContext context;
  context.Sound = &cache;
  TPJPlayWav job(context);
  job.WavFile = dir.File("a.wav");
  // The first play reads and parses the file; the second must be served from the cache.
  WriteFile(job.WavFile, Wav(16, "abcd"));
  job.Process(0, 0, "");
  WriteFile(job.WavFile, Wav(8, "zz"));  // changed on disk: the old sound still plays
  job.Process(0, 0, "");
  ASSERT_EQ(sink.Played.size(), 2u);
  EXPECT_EQ(cache.LoadCount(), 1);
  EXPECT_EQ(sink.Played[1]->BitsPerSample, 16);
  EXPECT_EQ(sink.Played[1]->Image.substr(sink.Played[1]->DataOffset), "abcd");

  // Not a WAV, a format we cannot play, a missing file: nothing plays,
  // each failed file is logged once.
  const std::string bad[] = {"not a wave file at all", Wav(24, "abcdef"),
                             Wav(16, "ab").substr(0, 30)};
  // Each bad file is processed twice, so a failure that was logged twice would raise the count.
  // The 30-byte cut of the 46-byte Wav(16, "ab") ends inside the fmt chunk, which runs from byte
  // 20 to 35.
  for (size_t i = 0; i < std::size(bad); ++i) {
    const std::string name = dir.File("bad" + std::to_string(i) + ".wav");
    WriteFile(name, bad[i]);
    job.WavFile = name;
    job.Process(0, 0, "");
    job.Process(0, 0, "");
  }
  // The missing file adds no log entry, since the count stays at the three bad images.
  job.WavFile = dir.File("missing.wav");
  job.Process(0, 0, "");
  EXPECT_EQ(sink.Played.size(), 2u);
  EXPECT_EQ(logged.size(), std::size(bad));
  // A failed load leaves no sound held, so no earlier sound can be replayed in its place.
  EXPECT_FALSE(cache.SoundLoaded());
}

// A rule that plays two files loads them in turn at every line; each bad
// one is still logged only once.
TEST(PlaySoundJob, FilesPlayedInTurnLogEachFailureOnce) {
  TempDir dir;
  TRecordingSink sink;
  std::vector<std::string> logged;
  TSoundCache cache(&sink, [&](const std::string& t) { logged.push_back(t); });
  const std::string bad1 = dir.File("bad1.wav"), bad2 = dir.File("bad2.wav");
  const std::string good = dir.File("good.wav");
  WriteFile(bad1, "no wave");
  WriteFile(bad2, Wav(24, "abcdef"));
  WriteFile(good, Wav(16, "abcd"));
  // 5 lines times 3 files is 15 loads, because the cache holds one file and each name evicts the
  // one before. The good file plays once per line, 5 times, while each bad file is logged only on
  // its first failure.
  for (int line = 0; line < 5; ++line)
    for (const std::string& name : {bad1, good, bad2}) cache.PlayWavFile(name);
  EXPECT_EQ(cache.LoadCount(), 15);  // the one-file cache reloads each time
  EXPECT_EQ(sink.Played.size(), 5u);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("bad1.wav"), std::string::npos);
  EXPECT_NE(logged[1].find("bad2.wav"), std::string::npos);
}

// A file one byte above kMaxBytes must be refused before it is played, and logged once.
TEST(PlaySoundJob, RefusesAFileAboveTheCap) {
  TempDir dir;
  TRecordingSink sink;
  int logged = 0;
  TSoundCache cache(&sink, [&](const std::string&) { ++logged; });
  const std::string name = dir.File("huge.wav");
  WriteFile(name, Wav(8, "x"));
  // truncate grows the small image to kMaxBytes + 1 by padding it with zero bytes.
  ASSERT_EQ(::truncate(name.c_str(), TSoundCache::kMaxBytes + 1), 0);
  cache.PlayWavFile(name);
  EXPECT_TRUE(sink.Played.empty());
  EXPECT_EQ(logged, 1);
}

// Every job class, and the elements of the classes built elsewhere, inside a
// rule's job list: saved, loaded and saved again gives the same document.
TEST(JobSettings, EveryJobRoundTripsInsideARule) {
  // PlugActionClasses registers the job classes on the registry, which LoadFromXml then uses to
  // build jobs from element names.
  TFilterRegistry registry;
  registry.RegisterAllFilters();
  std::string err;
  ASSERT_TRUE(PlugActionClasses(registry, TActionContext{}, err)) << err;
  // The source mixes unknown child elements, an element with an attribute, non-numeric numbers and
  // an unregistered job name, so that keeping unknown content and falling back to defaults are
  // both exercised.
  const std::string source =
      "<TActionFilter>Action filter<Enabled>True</Enabled><EnableGroup>0</EnableGroup>"
      "<Action><ColorNo>7</ColorNo><Use>True</Use><Search1>alarm</Search1>"
      "<Operand>AndNot</Operand><Search2>test</Search2><Blink>True</Blink><Actions>"
      "<TPJPlayWav>Play sound<Enabled>True</Enabled><WavFile>a.wav</WavFile></TPJPlayWav>"
      "<TPJSendMail>Send email<Enabled>False</Enabled><To>x@y</To><Odd a=\"1\">t</Odd>"
      "</TPJSendMail>"
      "<TPJSMSSend>Send SMS<Number>123</Number></TPJSMSSend>"
      "<TPJInsertLine>Insert line<Lines><Line0>one</Line0><X>two</X></Lines></TPJInsertLine>"
      "<TPJRun>Run program<App>prog</App><ParamsLineText>True</ParamsLineText></TPJRun>"
      "<TPJDeleteLine>Delete line</TPJDeleteLine>"
      "<TPJEnableHardCopy>Enable printer</TPJEnableHardCopy>"
      "<TPJDisableHardCopy>Disable printer</TPJDisableHardCopy>"
      "<TPJHTTPPost>HTTP Post<URL>http://127.0.0.1/</URL></TPJHTTPPost>"
      "<TPJSay>Say<Say>hello</Say></TPJSay>"
      "<TPJSMSEnable>SMS Enable<DelayEnabled>True</DelayEnabled></TPJSMSEnable>"
      "<TPJSMSDisable>SMS Disable<DelaySeconds>junk</DelaySeconds></TPJSMSDisable>"
      "<TPJPrintLine>Print Line</TPJPrintLine>"
      "<TPJWriteLine>Write Line<Lines><L0>$X</L0></Lines><IFNo>junk</IFNo></TPJWriteLine>"
      "<TPJReplaceLX>Replace LX</TPJReplaceLX>"
      "<Whatever>No such job</Whatever>"
      "</Actions></Action></TActionFilter>";
  pugi::xml_document doc;
  ASSERT_TRUE(xml::LoadFromString(doc, source, err)) << err;
  TActionContext context;
  context.Registry = &registry;
  TActionFilter first(context);
  first.LoadFromXml(doc.document_element());
  ASSERT_NE(first.Rule(7), nullptr);
  // All 16 elements under Actions become list entries, including the unregistered Whatever, which
  // is kept and saved back.
  EXPECT_EQ(first.Rule(7)->Jobs.Count(), 16);
  auto save = [](const TFilter& f) {
    pugi::xml_document out;
    f.SaveToXml(out.append_child(f.ClassName().c_str()));
    return xml::SaveToString(out);
  };
  const std::string saved = save(first);
  // Content that no job setting reads must survive the save untouched.
  for (const char* kept : {"<Odd a=\"1\">t</Odd>", "<Number>123</Number>",
                           "<URL>http://127.0.0.1/</URL>", "<Replace", "<Whatever>"})
    EXPECT_NE(saved.find(kept), std::string::npos) << kept;
  // The non-numeric DelaySeconds is saved as 180, and the Write Line element with no AddCR saves
  // it as False, unlike the creation default of True checked below.
  EXPECT_NE(saved.find("<DelaySeconds>180</DelaySeconds>"), std::string::npos);
  EXPECT_NE(saved.find("<AddCR>False</AddCR>"), std::string::npos);
  pugi::xml_document again;
  ASSERT_TRUE(xml::LoadFromString(again, saved, err)) << err;
  TActionFilter second(context);
  second.LoadFromXml(again.document_element());
  // The second load and save must reproduce the first save byte for byte; the original source is
  // not compared, since defaults are filled in on the first load.
  EXPECT_EQ(save(second), saved);
}

// Constructors give the defaults that a job newly added from the list starts with, which differ
// from those used when a missing XML element is loaded.
TEST(JobSettings, NewJobsHaveTheirCreationDefaults) {
  TPJWriteLine write(TActionContext{});
  EXPECT_TRUE(write.AddCR && write.AddLF);
  EXPECT_TRUE(write.HasSettings());
  // Changing IFNo from its creation default turns HasSettings from true to false.
  write.IFNo = 1;
  EXPECT_FALSE(write.HasSettings());
  TPJRun run(TActionContext{});
  EXPECT_EQ(run.ParamsLineTextDelim, "\"");
  EXPECT_EQ(run.ParamsLinePrefix, "Line=");
  EXPECT_FALSE(run.HasSettings());
  TPJInsertLine insert(TActionContext{});
  EXPECT_FALSE(insert.ReplaceLX);
  // A new SMS enable job starts with no delay, while loading a non-numeric delay gives 180.
  EXPECT_EQ(TPJSMSEnable(TActionContext{}).DelaySeconds, 0);
}

}  // namespace
}  // namespace quorin
