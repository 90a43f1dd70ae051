#include "platform/console.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace plat {
namespace {

constexpr int kTabWidth = 8;
constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kDel = 0x7F;
constexpr unsigned char kBackspace = 0x08;
// Bytes read from the terminal in one go: an arrow or function key arrives as one burst of
// a few bytes, so a burst this size holds every sequence whole.
constexpr size_t kKeyBufferSize = 64;

// Column of the program's own output; the terminal cannot be asked without reading stdin.
int g_column = 0;

// Terminal state saved by keyboard_start. Read by signal handlers and the fault guard, so
// restoring it must be a single tcsetattr on data that is never changed while raw.
struct termios g_saved_termios;
volatile sig_atomic_t g_raw = 0;
bool g_atexit_registered = false;
// Signals that end a run from outside; each gets the terminal back before it takes effect.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
struct sigaction g_old_actions[kStopSignalCount];
bool g_handlers_installed = false;

unsigned char g_keys[kKeyBufferSize];
size_t g_key_start = 0, g_key_end = 0;

void track_column(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r') {
      g_column = 0;
    } else if (c == '\b') {
      if (g_column > 0) --g_column;
    } else if (c == '\t') {
      g_column = (g_column / kTabWidth + 1) * kTabWidth;
    } else if (c >= 0x20 && c != 0x7F) {
      ++g_column;  // high bytes too: each shows as one character cell
    }
  }
}

void restore_terminal() {
  if (g_raw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    g_raw = 0;
  }
}

void on_stop_signal(int sig) {
  restore_terminal();
  // Hand the signal to whoever had it before (normally the default: end the process). It is
  // blocked while this handler runs, so it is delivered as soon as the handler returns.
  for (size_t i = 0; i < kStopSignalCount; ++i) {
    if (kStopSignals[i] == sig) sigaction(sig, &g_old_actions[i], nullptr);
  }
  raise(sig);
}

void install_stop_handlers() {
  if (g_handlers_installed) return;
  struct sigaction sa = {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < kStopSignalCount; ++i) {
    sigaction(kStopSignals[i], nullptr, &g_old_actions[i]);
    // A signal the caller chose to ignore stays ignored (a run started with nohup).
    if (g_old_actions[i].sa_handler == SIG_IGN) continue;
    sigaction(kStopSignals[i], &sa, nullptr);
  }
  g_handlers_installed = true;
}

// Fills the key buffer with what the terminal has waiting, without blocking.
void fill_keys() {
  if (g_key_start == g_key_end) g_key_start = g_key_end = 0;
  if (g_key_end == kKeyBufferSize) return;
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
  const ssize_t n = read(STDIN_FILENO, g_keys + g_key_end, kKeyBufferSize - g_key_end);
  if (n > 0) g_key_end += static_cast<size_t>(n);
}

// Length of the escape sequence at the start of the buffer, or 0 when the Esc there is the
// Esc key on its own. A CSI ("ESC [") runs to its final byte 0x40..0x7E; an SS3 ("ESC O")
// carries one more byte.
size_t escape_length() {
  fill_keys();
  const size_t have = g_key_end - g_key_start;
  if (have < 2) return 0;
  const unsigned char intro = g_keys[g_key_start + 1];
  if (intro == 'O') return have >= 3 ? 3 : have;
  if (intro != '[') return 0;
  size_t i = 2;
  while (i < have) {
    const unsigned char c = g_keys[g_key_start + i];
    ++i;
    if (c >= 0x40 && c <= 0x7E) break;
  }
  return i;
}

bool sigpending_has(int sig) {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, sig) == 1;
}

}  // namespace

void console_write(const char* text, size_t n) {
  // Anything a library left in the stdio buffer goes out first, so the order on screen is the
  // order of the calls.
  fflush(stdout);
  track_column(text, n);
  // A reader that went away (the driver closed its end of the pipe) must not end the run in
  // the middle of its work: SIGPIPE is held back for the write and a pending one is taken.
  sigset_t pipe_signal, old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  // One pending before the write is the caller's, to be left for it; it can only be pending
  // when the caller held it blocked, as an unblocked one would have been taken already.
  const bool was_pending = sigismember(&old_mask, SIGPIPE) == 1 && sigpending_has(SIGPIPE);
  size_t done = 0;
  bool broken = false;
  while (done < n) {
    const ssize_t w = write(STDOUT_FILENO, text + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      broken = errno == EPIPE;
      break;  // a closed console: nothing to show the text on
    }
    done += static_cast<size_t>(w);
  }
  if (broken && !was_pending) {
    const struct timespec no_wait = {0, 0};
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

int console_column() {
  if (!isatty(STDOUT_FILENO)) return -1;
  // The terminal wraps long lines; the cursor then stands in the wrapped line's column.
  struct winsize ws = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && g_column >= ws.ws_col)
    return g_column % ws.ws_col;
  return g_column;
}

void keyboard_start() {
  if (g_raw || !isatty(STDIN_FILENO)) return;
  // A run in the background of a shell must not touch the terminal: the change would stop
  // the process (SIGTTOU), and the keys belong to the foreground.
  if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
  struct termios raw;
  if (tcgetattr(STDIN_FILENO, &g_saved_termios) != 0) return;
  raw = g_saved_termios;
  // Keys one at a time, unechoed, Enter as CR as on the console the programs were made for.
  // ISIG stays on so Ctrl-C still stops the run (the handlers below restore the terminal);
  // output processing stays on so "\n" still starts a new line.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  install_stop_handlers();
  if (!g_atexit_registered) {
    atexit(keyboard_stop);
    g_atexit_registered = true;
  }
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_raw = 1;
}

void keyboard_stop() { restore_terminal(); }

int key_pressed() {
  if (!g_raw) return -1;
  for (;;) {
    fill_keys();
    if (g_key_start == g_key_end) return -1;
    const unsigned char c = g_keys[g_key_start];
    if (c != kEsc) {
      ++g_key_start;
      // A terminal's Backspace sends DEL; the programs know the key as 8, its code on the
      // console they were written for.
      return c == kDel ? kBackspace : c;
    }
    const size_t len = escape_length();
    if (len == 0) {
      ++g_key_start;
      return kEsc;
    }
    g_key_start += len;  // an arrow or function key: not a key the programs know
  }
}

}  // namespace plat
