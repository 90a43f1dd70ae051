// mailsend run as cron runs it, with a shell script as the sendmail command: it records what
// it was handed and ends with the code the test gives it (a real mail system is in tests/mail).
#include "mail/mailsend/mailsend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/strings.h"
#include "common/log.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/support.h"

namespace {

using testing_support::exists;
using testing_support::as_logged;
using testing_support::list_dir;
using testing_support::make_dirs;
using testing_support::read_file;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

// Computed the way mailsend_main does it, from local time through day_of_year, so the digest names
// built here carry the number the program compares with.
int today() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return day_of_year(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// A throwaway gateway folder with a recording sendmail script. tmp is declared first because net
// and sent are built from its path.
struct Queue {
  TempDir tmp;
  std::string net = tmp / "NET/";
  std::string sent = tmp / "sent";  // what the command was handed, one file after another
  explicit Queue(int exit_code = 0) {
    make_dirs(net + "MQUEUE/DIGEST");
    // The script appends one "== <arguments>" line and then its standard input, so the file shows
    // the order of the calls as well as what each was given.
    write_file(tmp / "send.sh",
               "#!/bin/sh\n{ echo \"== $*\"; cat; } >> " + sent + "\nexit " +
                   std::to_string(exit_code) + "\n");
    chmod((tmp / "send.sh").c_str(), 0755);
    // NET.INI goes beside NET/, not into it: it is looked for in the current directory when no -b
    // is given.
    write_file(tmp / "NET.INI", "SENDMAIL = " + tmp / "send.sh" + " -t -i\r\n");
  }
  // Age matters to digests only: one younger than kDigestQuietSeconds (120) is passed over, while
  // a MSG file is sent however new it is.
  void mail(const std::string& name, const std::string& text, int64_t age_seconds = 0) {
    write_file(net + name, text);
    if (age_seconds > 0) testing_support::set_mtime(net + name, time(nullptr) - age_seconds);
  }
  RunResult send() {
    // The working directory is where the program finds NET.INI, and with it the script.
    RunOptions o;
    o.cwd = tmp.path();
    return testing_support::run("mailsend", {net}, o);
  }
};

TEST(Mailsend, HandsOverTheQueueInOrderAndEndedDigestsOnly) {
  Queue q;
  // On 1 January this wraps to 365. In a leap year the last day is 366, but any valid number other
  // than today's counts as an ended day, so 365 serves there too.
  const int yesterday = today() == 1 ? 365 : today() - 1;
  const std::string old_digest = "MQUEUE/DIGEST/FOO." + std::to_string(yesterday);
  const std::string fresh_digest = "MQUEUE/DIGEST/BAR." + std::to_string(yesterday);
  const std::string todays = "MQUEUE/DIGEST/FOO." + std::to_string(today());
  // Made out of order on purpose: sorted as text, MSG.10 would come before MSG.2, but the queue
  // must go out as 1, 2, 10.
  q.mail("MQUEUE/MSG.10", "To: c@x\n\nten\n");
  q.mail("MQUEUE/MSG.2", "To: b@x\n\ntwo\n");
  q.mail("MQUEUE/MSG.1", "To: a@x\r\n\r\none\r\n");
  q.mail("MQUEUE/MSG.TMP", "To: t@x\n\nnot gate's\n");
  // With no dot and number, the part after the first four characters is empty, which does not
  // count as digits.
  q.mail("MQUEUE/MSG", "To: t@x\n\nnot gate's either\n");
  q.mail("MQUEUE/MSG.3", "");  // being made: nothing to send yet
  // Due: another day's number and 3600 seconds old. The next digest fails on age (10 is under
  // 120), the one after it on its day, however old it is.
  q.mail(old_digest, "To: l@x\n\ndigest\n", 3600);
  q.mail(fresh_digest, "To: l@x\n\nwritten a moment ago\n", 10);
  q.mail(todays, "To: l@x\n\ntoday\n", 3600);

  const RunResult r = q.send();
  EXPECT_EQ(kSendDone, r.exit_code);
  EXPECT_EQ("", r.out);  // nothing for cron to mail
  // The bytes arrive unchanged, CRLF in the first message and bare LF in the others, and the
  // digest follows all the messages.
  EXPECT_EQ("== -t -i\nTo: a@x\r\n\r\none\r\n== -t -i\nTo: b@x\n\ntwo\n== -t -i\nTo: c@x\n\nten\n"
            "== -t -i\nTo: l@x\n\ndigest\n",
            read_file(q.sent));
  EXPECT_EQ((std::vector<std::string>{"DIGEST", "MSG", "MSG.3", "MSG.TMP"}), list_dir(q.net + "MQUEUE"));
  EXPECT_EQ((std::vector<std::string>{"BAR." + std::to_string(yesterday),
                                      "FOO." + std::to_string(today())}),
            list_dir(q.net + "MQUEUE/DIGEST"));
  // The total counts three messages and one digest; files passed over or left add to neither
  // number.
  EXPECT_EQ(as_logged("\n \xFE Sent " + q.net + "MQUEUE/MSG.1\n \xFE Sent " + q.net +
                      "MQUEUE/MSG.2\n \xFE Sent " + q.net + "MQUEUE/MSG.10\n \xFE Sent " + q.net +
                      old_digest + "\n - 4 sent, 0 failed"),
            read_file(q.net + "NEWS.LOG"));
}

TEST(Mailsend, AFailedCommandLeavesEveryFileForTheNextRun) {
  Queue q(75);
  q.mail("MQUEUE/MSG.1", "To: a@x\n\none\n");
  q.mail("MQUEUE/MSG.2", "To: b@x\n\ntwo\n");
  const RunResult r = q.send();
  EXPECT_EQ(kSendFailed, r.exit_code);
  // The %d is a marker replaced in the loop below, not a printf format.
  const std::string line = "\n ! " + q.net + "MQUEUE/MSG.%d not sent: '" + q.tmp / "send.sh" +
                           " -t -i' ended with 75; it stays for the next run.";
  std::string want;
  for (int n : {1, 2}) {
    std::string l = line;
    l.replace(l.find("%d"), 2, std::to_string(n));
    want += l;
  }
  // Only the failure lines are shown; the totals line goes to the log alone.
  EXPECT_EQ(want, r.out);
  EXPECT_EQ(as_logged(want + "\n - 0 sent, 2 failed"), read_file(q.net + "NEWS.LOG"));
  EXPECT_EQ("To: a@x\n\none\n", read_file(q.net + "MQUEUE/MSG.1"));
  EXPECT_TRUE(exists(q.net + "MQUEUE/MSG.2"));

  // A command that cannot be started fails the same way.
  write_file(q.tmp / "NET.INI", "SENDMAIL=/no/such/sendmail -t\r\n");
  // The two messages left by the first run are the queue for this one.
  EXPECT_EQ(kSendFailed, q.send().exit_code);
  EXPECT_TRUE(exists(q.net + "MQUEUE/MSG.1"));

  // A NET_DATA without a queue is not an empty queue.
  RunOptions o;
  o.cwd = q.tmp.path();
  // NET.INI still names a command, so the run gets past the check for an empty one and stops at
  // the missing folder.
  const RunResult wrong = testing_support::run("mailsend", {q.tmp / "NOT-NET/"}, o);
  EXPECT_EQ(kSendFailed, wrong.exit_code);
  const std::string not_net = q.tmp / "NOT-NET/";
  EXPECT_EQ("\n ! Error accessing " + not_net + "NEWS.LOG.\n ! No MQUEUE folder in " + not_net +
                "; nothing sent.",
            wrong.out);  // told even though NEWS.LOG cannot be written
}

TEST(Mailsend, ACommandThatHangsIsStoppedAndTheFileStays) {
  Queue q;
  q.mail("MQUEUE/MSG.1", "To: a@x\n\none\n");
  // send_file is called in this process, without mailsend_main to set the folder NEWS.LOG is
  // written to.
  set_net_data(q.net);
  plat::VirtualClock virtual_clock;  // the ten minutes pass in the wait's own sleeps
  plat::ScopedClock scoped(&virtual_clock);
  SendRun run;
  run.net_data = q.net;
  // An hour is well past kSendTimeLimitSeconds (600), so the command cannot end by itself first.
  run.config.send_command = "sleep 3600";
  StdoutCapture shown;
  EXPECT_EQ(SendResult::kFailed, send_file(run, q.net + "MQUEUE/MSG.1"));
  EXPECT_NE(std::string::npos, shown.take().find(" ! "));
  EXPECT_EQ("To: a@x\n\none\n", read_file(q.net + "MQUEUE/MSG.1"));
  EXPECT_NE(std::string::npos, read_file(q.net + "NEWS.LOG").find("'sleep 3600' ended with 255"));
  // The folder is process-wide state, so it is put back for the tests that follow.
  set_net_data("");
}

TEST(Mailsend, AFileAnotherProgramHoldsIsNotTaken) {
  Queue q;
  q.mail("MQUEUE/MSG.1", "To: a@x\n\nbeing written\n");
  q.mail("MQUEUE/MSG.2", "To: b@x\n\nwhole\n");
  // As gate holds a file it writes: open for writing, no one else in.
  const int fd = plat::open_shared(q.net + "MQUEUE/MSG.1", O_RDWR, plat::kPermRead,
                                   plat::Share::kExclusive);
  ASSERT_GE(fd, 0);
  const RunResult r = q.send();
  // Closed only after the run has ended, so the file is held for the whole of it.
  plat::close_fd(fd);
  // A file in use counts as left, not failed, so the exit code stays 0 and cron sees no error.
  EXPECT_EQ(kSendDone, r.exit_code);
  EXPECT_EQ("== -t -i\nTo: b@x\n\nwhole\n", read_file(q.sent));
  EXPECT_EQ((std::vector<std::string>{"DIGEST", "MSG.1"}), list_dir(q.net + "MQUEUE"));
  // Position 0, because MSG.1 is tried before MSG.2 and so its line opens the log.
  EXPECT_EQ(0u, read_file(q.net + "NEWS.LOG")
                    .find(as_logged("\n - " + q.net + "MQUEUE/MSG.1 is in use; it stays for the next run")));
}

TEST(Mailsend, Words) {
  // The leading blank, the tab and the doubled blanks must not give empty words, which the command
  // would receive as empty arguments.
  EXPECT_EQ((std::vector<std::string>{"exim", "-C", "/x/y.conf", "-t"}),
            command_words(" exim\t-C  /x/y.conf -t "));
  EXPECT_TRUE(command_words("   ").empty());
  // The valid range is 1 to 366. ".42" has no list name before the dot, and "FOO.0042" is refused
  // for having four digits although its value would fit.
  struct Case {
    const char* name;
    int day;
  } cases[] = {{"FOO.42", 42}, {"FOO.366", 366}, {"FOO.367", 0}, {"FOO.0", 0},
               {"FOO.4x", 0},  {".42", 0},       {"FOO", 0},     {"FOO.0042", 0}};
  for (const Case& c : cases) EXPECT_EQ(c.day, digest_day_of(c.name)) << c.name;
}

}  // namespace
