#include "platform/console.h"
#include "platform/fault.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

// Replaces a standard descriptor with one end of a pipe for the scope of a test.
class PipedFd {
 public:
  explicit PipedFd(int fd) : fd_(fd) {
    saved_ = dup(fd);
    if (pipe(p_) != 0) abort();
    dup2(fd == 0 ? p_[0] : p_[1], fd);
  }
  ~PipedFd() {
    dup2(saved_, fd_);
    close(saved_);
    if (p_[0] >= 0) close(p_[0]);
    close(p_[1]);
  }
  void close_read_end() {
    close(p_[0]);
    p_[0] = -1;
  }
  int read_end() const { return p_[0]; }
  int write_end() const { return p_[1]; }

 private:
  int fd_, saved_, p_[2];
};

// Reads what is there on fd within ms milliseconds, until want is seen (or EOF / time out).
std::string read_until(int fd, const std::string& want, int ms) {
  std::string got;
  const int64_t end = testing_support::real_ms() + ms;
  while (got.find(want) == std::string::npos) {
    const int64_t left = end - testing_support::real_ms();
    if (left <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A child on a pseudo-terminal: body runs with the terminal as stdin and stdout and reports
// on the pipe it is given; the parent keeps the terminal's master side.
struct PtyChild {
  pid_t pid = -1;
  int master = -1;
  int report = -1;  // read end of the child's report pipe

  template <typename Body>
  explicit PtyChild(Body body) {
    int p[2];
    if (pipe(p) != 0) abort();
    pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      close(p[0]);
      body(p[1]);
      _exit(0);
    }
    close(p[1]);
    report = p[0];
  }
  // Exit status after the child ends (draining the terminal meanwhile so it never blocks).
  int wait_status() {
    int status = 0;
    const int64_t end = testing_support::real_ms() + 5000;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (testing_support::real_ms() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      read_until(master, "\x01never", 5);
    }
    return status;
  }
  ~PtyChild() {
    close(master);
    close(report);
  }
};

void send_text(int fd, const std::string& s) {
  if (write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size())) abort();
}

bool terminal_is_cooked(int master) {
  struct termios t;
  if (tcgetattr(master, &t) != 0) return false;
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

TEST(Console, WritesBytesUnchangedWhenNotATerminal) {
  PipedFd out(1);
  const char text[] = "a\xFE\tb\b\n%s";
  plat::console_write(text, sizeof text - 1);
  EXPECT_EQ(-1, plat::console_column());  // no terminal: no backspace display
  char buf[64] = {};
  const ssize_t n = read(out.read_end(), buf, sizeof buf);
  EXPECT_EQ(std::string(text), std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
}

TEST(Console, TracksColumnOnTerminal) {
  struct Case {
    const char* text;
    int column;
  };
  static const Case cases[] = {
      {"abc", 3},
      {"abc\r", 0},
      {"ab\ncd", 2},
      {"ab\bc", 2},
      {"\b\b", 0},        // never left of the first column
      {"a\tb", 9},        // tabs stop every eight columns
      {"\xFE \xFE", 3},   // high bytes are one cell each
      {"\x03" "1x", 2},   // control bytes take no cell
  };
  PtyChild child([](int report) {
    std::string got;
    for (const Case& c : cases) {
      plat::console_write("\r", 1);
      plat::console_write(c.text, strlen(c.text));
      got += std::to_string(plat::console_column()) + ",";
    }
    send_text(report, got);
  });
  std::string want;
  for (const Case& c : cases) want += std::to_string(c.column) + ",";
  EXPECT_EQ(want, read_until(child.report, want, 5000));
  child.wait_status();
}

// Keys pressed, as the child read them: decimal codes separated by commas.
std::string read_keys_in_child(int report) {
  plat::keyboard_start();
  send_text(report, "R");
  std::string keys;
  const int64_t end = testing_support::real_ms() + 3000;
  while (testing_support::real_ms() < end) {
    const int k = plat::key_pressed();
    if (k < 0) {
      usleep(1000);
      continue;
    }
    keys += std::to_string(k) + ",";
    if (k == 'q') break;
  }
  return keys;
}

TEST(Keyboard, RawKeysWithoutEchoEscapeSequencesIgnored) {
  PtyChild child([](int report) {
    const std::string keys = read_keys_in_child(report);
    send_text(report, keys + "|");
    plat::keyboard_stop();
  });
  ASSERT_EQ("R", read_until(child.report, "R", 5000));
  // a, Up arrow, b, F1, F5, Backspace, Enter, a lone Esc, then q: a burst per key as a
  // terminal sends it.
  for (const char* k : {"a", "\x1b[A", "b", "\x1bOP", "\x1b[15~", "\x7f", "\r", "\x1b", "q"}) {
    send_text(child.master, k);
    usleep(20000);
  }
  EXPECT_EQ("97,98,8,13,27,113,|", read_until(child.report, "|", 5000));
  const std::string echoed = read_until(child.master, "never", 100);
  EXPECT_EQ(std::string::npos, echoed.find('a')) << echoed;
  child.wait_status();
  EXPECT_TRUE(terminal_is_cooked(child.master));
}

void no_report() {}

TEST(Keyboard, TerminalRestoredOnExitSignalsAndFaults) {
  struct Case {
    const char* name;
    int signal;  // sent by the parent; 0: none
    bool fault;  // the child ends through the fault guard
  };
  const Case cases[] = {
      {"exit", 0, false},        {"SIGINT", SIGINT, false},   {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false}, {"SIGQUIT", SIGQUIT, false}, {"fault", 0, true},
  };
  for (const Case& c : cases) {
    // The child holds on until the parent has looked and sent its signal or its go-ahead: a
    // fixed wait let a slow parent find the child already gone.
    int go[2];
    ASSERT_EQ(0, pipe(go));
    PtyChild child([&c, &go](int report) {
      close(go[1]);
      prctl(PR_SET_DUMPABLE, 0);  // SIGQUIT ends the child without a core file
      plat::install_fault_guard(no_report, 4);
      plat::keyboard_start();
      send_text(report, "R");
      char byte;
      while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
      }
      if (c.fault) raise(SIGSEGV);
      exit(3);  // no keyboard_stop: the exit itself must restore the terminal
    });
    close(go[0]);
    ASSERT_EQ("R", read_until(child.report, "R", 5000)) << c.name;
    EXPECT_FALSE(terminal_is_cooked(child.master)) << c.name;
    if (c.signal != 0) kill(child.pid, c.signal);
    close(go[1]);  // the go-ahead (after a signal the child is already on its way out)
    const int status = child.wait_status();
    if (c.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.name;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (c.fault ? 4 : 3)) << c.name;
    }
    EXPECT_TRUE(terminal_is_cooked(child.master)) << c.name;
  }
}

TEST(Console, ClosedReaderDoesNotEndTheProgram) {
  PipedFd out(1);
  out.close_read_end();
  plat::console_write("lost\n", 5);
  plat::console_write("lost\n", 5);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));  // and nothing is left to strike later
}

TEST(Console, ClosedReaderLeavesTheCallersOwnPendingSignal) {
  PipedFd out(1);
  out.close_read_end();
  sigset_t pipe_signal, old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask));
  raise(SIGPIPE);  // held back by the caller, meant for it
  plat::console_write("lost\n", 5);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_TRUE(sigismember(&pending, SIGPIPE));
  const struct timespec no_wait = {0, 0};
  EXPECT_EQ(SIGPIPE, sigtimedwait(&pipe_signal, nullptr, &no_wait));
  // Blocked but not pending: the write's own signal is taken, none is left behind.
  plat::console_write("lost\n", 5);
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

TEST(Keyboard, BackgroundRunLeavesTheTerminalAlone) {
  PtyChild child([](int report) {
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);  // a process group of its own: not the terminal's foreground
      plat::keyboard_start();
      send_text(report, "R");
      usleep(100000);
      send_text(report, plat::key_pressed() == -1 ? "none|" : "key|");
      _exit(0);
    }
    int status;
    waitpid(pid, &status, 0);
  });
  ASSERT_EQ("R", read_until(child.report, "R", 5000));  // not stopped by SIGTTOU
  EXPECT_TRUE(terminal_is_cooked(child.master));
  send_text(child.master, "a\r");
  EXPECT_EQ("none|", read_until(child.report, "|", 5000));
  child.wait_status();
}

TEST(Keyboard, NoKeysWhenStdinIsNotATerminal) {
  PipedFd in(0);
  send_text(in.write_end(), "abc\r");
  plat::keyboard_start();
  EXPECT_EQ(-1, plat::key_pressed());
  plat::keyboard_stop();
}

}  // namespace
