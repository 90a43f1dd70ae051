#include "platform/fault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "tests/support/support.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVN_ASAN 1
#endif
#endif

namespace {

void report() {
  plat::fault_write("REPORT\n");
  plat::fault_write("trail\n");
}

// Faults in a way no sanitizer intercepts: a page with no access rights.
void fault_on_protected_page() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) _exit(90);
  *static_cast<volatile char*>(page) = 1;
}

// A mapping of a file beyond its end: the access raises SIGBUS.
void fault_past_end_of_file() {
  char name[] = "/tmp/orvn-fault-XXXXXX";
  const int fd = mkstemp(name);
  unlink(name);
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) _exit(91);
  (void)*static_cast<volatile char*>(page);
}

volatile bool g_keep_going = true;  // opaque to the compiler, so the recursion stays

int recurse(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (!g_keep_going) return pad[0];
  return recurse(depth + 1) + pad[0];
}

[[maybe_unused]] void fault_by_stack_overflow() { recurse(0); }

testing_support::ChildResult run_faulting_child(void (*fault)()) {
  return testing_support::in_child([fault] {
    plat::install_fault_guard(report, 7);
    plat::console_write("before\n", 7);
    fault();
    return 99;  // the fault did not happen
  });
}

TEST(FaultGuard, ReportFollowsOutputAndEndsWithTheCode) {
  struct Case {
    const char* name;
    void (*fault)();
  };
  const Case cases[] = {
      {"SIGSEGV", fault_on_protected_page},
      {"SIGBUS", fault_past_end_of_file},
#ifndef ORVN_ASAN
      // The sanitizer runtime reports stack overflows itself.
      {"stack overflow", fault_by_stack_overflow},
#endif
  };
  for (const Case& c : cases) {
    const testing_support::ChildResult r = run_faulting_child(c.fault);
    EXPECT_EQ(7, r.exit_code) << c.name;
    EXPECT_EQ("before\nREPORT\ntrail\n", r.out) << c.name;
  }
}

TEST(FaultGuard, AClosedStandardOutputStillEndsWithTheCode) {
  const testing_support::ChildResult r = testing_support::in_child([] {
    int ends[2];
    if (pipe(ends) != 0) return 90;
    close(ends[0]);  // nobody reads: every write to standard output now fails with EPIPE
    dup2(ends[1], STDOUT_FILENO);
    plat::install_fault_guard(report, 7);
    fault_on_protected_page();
    return 99;
  });
  EXPECT_EQ(7, r.exit_code);
}

}  // namespace
