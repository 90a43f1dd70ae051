#include "platform/fault.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/console.h"

namespace plat {
namespace {

// The handler runs on its own stack: a fault from a runaway recursion has no stack left.
constexpr size_t kAltStackSize = 64 * 1024;
alignas(16) char g_alt_stack[kAltStackSize];

void (*g_report)() = nullptr;
int g_exit_code = 0;

void on_fault(int) {
  if (g_report != nullptr) g_report();
  keyboard_stop();  // a raw terminal must not outlive the program
  _exit(g_exit_code);
}

}  // namespace

void install_fault_guard(void (*report)(), int exit_code) {
  g_report = report;
  g_exit_code = exit_code;

  stack_t ss = {};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  ss.ss_flags = 0;
  sigaltstack(&ss, nullptr);

  struct sigaction sa = {};
  sa.sa_handler = on_fault;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  // The report goes to standard output; a driver that has closed its end of the pipe must not
  // turn the report's write into a death by SIGPIPE in place of the exit code.
  sigaddset(&sa.sa_mask, SIGPIPE);
  // A second fault inside the report must not loop through the handler again.
  sa.sa_flags |= SA_RESETHAND;
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
}

void fault_write(const char* text) {
  size_t n = strlen(text);
  while (n > 0) {
    const ssize_t w = write(STDOUT_FILENO, text, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace plat
