// The fault guard: a SIGSEGV/SIGBUS handler on an alternate stack that writes a report with
// write(2) only and ends the process with _exit, so a fault anywhere prints what the program
// wants shown instead of a core dump.
#pragma once

namespace plat {

// report is called from the signal handler: it must use only async-signal-safe calls.
// After it returns the process ends with exit_code.
void install_fault_guard(void (*report)(), int exit_code);

// Helpers for reports: write a NUL-terminated text to standard output with write(2).
void fault_write(const char* text);

}  // namespace plat
