/*
 * Checks the exact bytes that logging and console output produce, both on standard output and in
 * NEWS.LOG. The fixture points net_data at a DOS path whose drive maps to a temporary directory,
 * so the code under test opens the log by its DOS name while the tests read the same file by its
 * host path. Expected log text has CR LF where the console shows a bare LF. Cases that need a file
 * size limit, a second writer or a terminal as standard output run in child processes, which
 * report back through their exit codes.
 */
#include "common/log.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/stdout_capture.h"
#include "platform/file.h"
#include "tests/support/support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

// Called through pointers, so the formats the tests pass on purpose (null, empty) are not
// checked at compile time.
int (*const log_unchecked)(int, const char*, ...) = net_log;
void (*const print_unchecked)(const char*, ...) = net_print;

// A net_data on drive C:, which points at a temporary directory, as the BBS hands it over.
class NetLog : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::make_dirs(dir_ / "NET");
    setenv("ORVN_DRIVE_C", dir_.path().c_str(), 1);
    set_net_data("C:\\NET\\");
  }
  void TearDown() override {
    // net_data is global to the process, so it is emptied here, or later tests would log to a
    // directory that is gone.
    set_net_data("");
    unsetenv("ORVN_DRIVE_C");
  }
  std::string log_path() const { return dir_ / "NET/NEWS.LOG"; }
  std::string log_text() const { return read_file(log_path()); }
  TempDir dir_;
};

TEST_F(NetLog, AppendsTheMessageInTextModeAndEchoesOnRequest) {
  StdoutCapture quiet;
  EXPECT_EQ(kLogged, net_log(0, "\n \xFE Cannot open %s", "X.DAT"));
  EXPECT_EQ("", quiet.take());
  EXPECT_EQ("\r\n \xFE Cannot open X.DAT", log_text());

  StdoutCapture echoed;
  EXPECT_EQ(kLogged, net_log(1, "\n - Total dirs %d", 3));
  EXPECT_EQ("\n - Total dirs 3", echoed.take());
  EXPECT_EQ("\r\n \xFE Cannot open X.DAT\r\n - Total dirs 3", log_text());
  // A note the code puts together reads as one written by a format.
  EXPECT_EQ("\n \xFE Cannot open X.DAT", note_line("Cannot open X.DAT"));
}

TEST_F(NetLog, NullAndEmptyFormatsTouchNothing) {
  StdoutCapture out;
  EXPECT_EQ(1, log_unchecked(1, nullptr));
  EXPECT_EQ(1, log_unchecked(1, ""));
  print_unchecked(nullptr);
  print_unchecked("");
  EXPECT_EQ("", out.take());
  EXPECT_FALSE(testing_support::exists(log_path()));
}

// The format is not empty but its result is, so net_log gets past its first check, creates the
// file and skips the write.
TEST_F(NetLog, EmptyMessageOpensTheLogButWritesNothing) {
  StdoutCapture out;
  EXPECT_EQ(kLogged, net_log(1, "%s", ""));
  EXPECT_EQ("", out.take());
  EXPECT_TRUE(testing_support::exists(log_path()));
  EXPECT_EQ("", log_text());
}

TEST_F(NetLog, PercentSignsAndLongMessagesArriveWhole) {
  const std::string long_name(1000, 'n');
  StdoutCapture out;
  EXPECT_EQ(kLogged, net_log(1, "\n \xFE Got %s", "100%.ZIP"));
  EXPECT_EQ(kLogged, net_log(1, "\n%s.", long_name.c_str()));
  net_print("\n%s!", long_name.c_str());
  EXPECT_EQ("\n \xFE Got 100%.ZIP\n" + long_name + ".\n" + long_name + "!", out.take());
  EXPECT_EQ("\r\n \xFE Got 100%.ZIP\r\n" + long_name + ".", log_text());
}

TEST_F(NetLog, UnsetNetDataWarnsAndLogsInTheCurrentDirectory) {
  set_net_data("");
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  StdoutCapture out;
  const int result = net_log(1, "%s", "x");
  const std::string shown = out.take();
  // The directory is put back before the results are checked, so a failed expectation cannot leave
  // later tests in the temporary one.
  ASSERT_EQ(0, chdir(cwd));
  free(cwd);
  EXPECT_EQ(kLogged, result);
  // The x appears twice: once with the warning, and once as the echo after the log was written.
  EXPECT_EQ("\n ! can not log a message, net_data is not set!!\n\nxx", shown);
  EXPECT_EQ("x", read_file(dir_ / "NEWS.LOG"));
}

TEST_F(NetLog, LogThatCannotBeOpenedIsReported) {
  set_net_data("C:\\MISSING\\");
  StdoutCapture out;
  EXPECT_EQ(kNotLogged, net_log(1, "\n - lost"));
  EXPECT_EQ("\n ! Error accessing C:\\MISSING\\NEWS.LOG.", out.take());
}

// A log that cannot grow (a full disk; here a file size limit, which the programs turn into a
// failed write) does not pass for a logged message.
TEST_F(NetLog, FullDiskIsReportedNotTakenForLogged) {
  ASSERT_TRUE(testing_support::write_file(log_path(), "old"));
  const testing_support::ChildResult r = testing_support::in_child(3, [] {
    // Going over the limit raises a signal that by default ends the process; ignored, it lets the
    // write fail and net_log return.
    plat::ignore_file_size_signal();
    return net_log(1, "\n - no room") == kNotLogged ? 0 : 1;
  });
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("\n ! Error accessing C:\\NET\\NEWS.LOG.", r.out);  // the message is not echoed
  EXPECT_EQ("old", log_text());
}

TEST_F(NetLog, TwoProcessesLoggingAtOnceKeepEveryMessageWhole) {
  constexpr int kMessages = 200;
  const std::string padding(120, '.');
  std::vector<pid_t> children;
  for (char who : {'A', 'B'}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kMessages; ++i)
        failures += net_log(0, "\n%c %03d %s", who, i, padding.c_str()) == kNotLogged;
      // _exit keeps the child from running the rest of the test program or its exit handlers.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Each process's messages in its own order, none torn or interleaved with another.
  const std::string log = log_text();
  // The number each writer's next message must carry, A's first; a lost, repeated or reordered
  // message breaks the match.
  int next[2] = {0, 0};
  size_t at = 0;
  while (at < log.size()) {
    // Each message begins with its line break, so the search starts two bytes on to skip the
    // message's own CR LF and stop at the next one.
    const size_t end = log.find("\r\n", at + 2);
    const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? log.size() : end;
    // CR LF is 2 bytes, "A 000 " is 6 and the padding 120, so a whole message is 128.
    ASSERT_EQ(2 + 6 + padding.size(), line.size()) << line;
    const int who = line[2] - 'A';
    ASSERT_TRUE(who == 0 || who == 1) << line;
    char want[16];
    snprintf(want, sizeof want, "\r\n%c %03d ", line[2], next[who]++);
    EXPECT_EQ(std::string(want) + padding, line);
  }
  EXPECT_EQ(kMessages, next[0]);
  EXPECT_EQ(kMessages, next[1]);
}

TEST(BackspaceLine, NotATerminalWritesNoBackspaces) {
  StdoutCapture out;
  net_print("Fetching 123");
  backspace_line();
  EXPECT_EQ("Fetching 123  \r", out.take());
}

TEST(BackspaceLine, OnATerminalWipesTheLine) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  // ptsname returns a static buffer, so the name is copied before the fork.
  const std::string slave_name = ptsname(master);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) _exit(2);
    // Descriptor 1 must be the terminal itself, since backspace_line wipes only when a console
    // column is known.
    dup2(slave, 1);
    net_print("\rFetching 123");  // the cursor is in column 12
    backspace_line();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string shown;
  char buf[512];
  // Only the child opened the slave side, so after its exit the loop drains what was written and
  // then read fails instead of blocking.
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) shown.append(buf, static_cast<size_t>(n));
  close(master);
  std::string want = "\rFetching 123 ";
  // The blank printed first moves the cursor from column 12 to 13, and the wipe runs column + 1
  // times: 14.
  for (int i = 0; i < 14; ++i) want += "\b \b";
  want += " \r";
  EXPECT_EQ(want, shown);
}

}  // namespace
