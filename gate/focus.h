// The focus trail: the names of the last ten gate functions entered, oldest first, kept in
// fixed static slots so the fault report can print them from a signal handler.
#pragma once

#include <cstddef>

inline constexpr int kFocusSlots = 10;
// Characters kept of one name; the longest name gate uses ("CreateCheckMessageName()") is 24.
inline constexpr size_t kFocusNameCapacity = 39;

// Every gate function calls this first with its own name and "()". A name equal to the newest
// entry is not recorded twice while there is room; a full trail drops its oldest entry.
void set_focus(const char* name);
void clear_focus_trail();
// Writes each recorded name, oldest first, with "%s\n" to standard output using write(2) only,
// so it is safe inside the fault handler.
void print_focus_trail();
// The text of slot i ("" when empty), for tests.
const char* focus_slot(int i);
