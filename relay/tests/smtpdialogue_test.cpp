/*
 * Tests TSmtpDialogue on its own, with no socket: server replies go in as bytes through Feed, and
 * each call's outgoing commands are gathered, so the results can be compared as plain strings.
 * Talk holds one dialogue, the bytes it has sent and its debug log lines. The tests cover a full
 * good exchange with dot-stuffing, replies split byte by byte and spread over several lines, a
 * refusal at each step, the reply line limit and the debug log's wording.
 */
#include "relay/smtpdialogue.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

using Outcome = TSmtpDialogue::TOutcome;

// The callback is set before Start so that any line Start logs is captured too.
struct Talk {
  TSmtpDialogue d;
  std::string sent;
  std::vector<std::string> log;
  Talk(std::vector<std::string> message = {"Subject: s", "", "body"}) {
    d.DebugLog = [this](const std::string& t) { log.push_back(t); };
    d.Start("from@x", "to@x", std::move(message));
  }
  // Each call's output is appended to sent, so sent holds everything the dialogue has written so
  // far.
  Outcome Feed(std::string_view bytes) {
    std::string out;
    const Outcome o = d.Feed(bytes, out);
    sent += out;
    return o;
  }
};

// One reply per step: greeting, HELO, MAIL FROM, RCPT TO, DATA's 354 and the answer to the closing
// dot.
const char kGood[] = "220 hi\r\n250 hello\r\n250 ok\r\n250 ok\r\n354 go\r\n250 queued\r\n";

TEST(SmtpDialogue, WholeDialogueSendsDotStuffedBodyAndEndsAtTheAnswerToTheDot) {
  Talk r({"Subject: s", "", ".", ".x", "plain"});
  EXPECT_EQ(r.Feed(kGood), Outcome::Sent);
  EXPECT_EQ(r.sent,
            "HELO quorin\r\nMAIL FROM:<from@x>\r\nRCPT TO:<to@x>\r\nDATA\r\n"
            "Subject: s\r\n\r\n..\r\n..x\r\nplain\r\n.\r\nQUIT\r\n");
  // Nothing the server says after that changes the outcome.
  EXPECT_EQ(r.Feed("500 what\r\n"), Outcome::Sent);
}

// "-" after the code marks more lines to come, and several lines end in a bare LF. Fed one byte at
// a time, the dialogue must send the same bytes as when fed the whole script at once, with HELO
// sent exactly once.
TEST(SmtpDialogue, RepliesInPiecesAndMultiLineRepliesAreTakenOnceAtTheirLastLine) {
  const std::string script =
      "220-first\n220-second\r\n220 ready\r\n250-peer\r\n250-PIPELINING\r\n250 HELP\r\n"
      "250 ok\n250 ok\n354 go\n250 queued\n";
  Talk r;
  Outcome o = Outcome::Running;
  for (char c : script) o = r.Feed(std::string_view(&c, 1));
  EXPECT_EQ(o, Outcome::Sent);
  Talk whole;
  whole.Feed(script);
  EXPECT_EQ(r.sent, whole.sent);
  EXPECT_EQ(r.sent.find("HELO quorin\r\n"), 0u);
  EXPECT_EQ(r.sent.find("HELO", 1), std::string::npos) << "the greeting was answered once";
}

TEST(SmtpDialogue, AnUnexpectedReplyAtAnyStepFailsWithoutFurtherCommands) {
  const char* steps[] = {"220 hi\r\n", "250 hello\r\n", "250 ok\r\n",
                         "250 ok\r\n", "354 go\r\n",    "250 queued\r\n"};
  const char* refusals[] = {"421 busy\r\n", "550 no\r\n", "451 later\r\n", "junk\r\n"};
  // Six steps times four refusals make 24 dialogues, each fed the good replies before failAt and
  // then the refusal. Nothing more may be sent, and FailureText must hold the refusal's first
  // three characters ("jun" for junk).
  for (int failAt = 0; failAt < 6; ++failAt) {
    for (const char* refusal : refusals) {
      Talk r;
      for (int i = 0; i < failAt; ++i) ASSERT_EQ(r.Feed(steps[i]), Outcome::Running);
      const std::string before = r.sent;
      EXPECT_EQ(r.Feed(refusal), Outcome::Failed) << failAt << " " << refusal;
      EXPECT_EQ(r.sent, before);
      EXPECT_NE(r.d.FailureText().find(std::string(refusal).substr(0, 3)), std::string::npos);
      EXPECT_EQ(r.log.back(), "MailState changed to msNone");
    }
  }
}

TEST(SmtpDialogue, AReplyLineWithoutEndFailsAtItsLimit) {
  Talk r;
  // A full kMaxReplyLine bytes with no line end is still accepted; one byte more fails.
  EXPECT_EQ(r.Feed(std::string(TSmtpDialogue::kMaxReplyLine, '2')), Outcome::Running);
  EXPECT_EQ(r.Feed("2"), Outcome::Failed);
}

TEST(SmtpDialogue, DebugLogNamesTheStatesAndLines) {
  Talk r;
  r.Feed("220 hi\r\n");
  const std::vector<std::string> want = {"---------------------", "Receiving: 220 hi",
                                         "Sending: HELO quorin", "MailState changed to msHelo"};
  EXPECT_EQ(r.log, want);
}

}  // namespace
}  // namespace quorin
