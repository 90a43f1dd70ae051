#include "gate/focus.h"

#include <cstring>

#include "platform/fault.h"

namespace {

// The last byte of every slot is never written, so a slot read by the fault handler in the
// middle of an update is still a terminated text within its slot.
char g_slots[kFocusSlots][kFocusNameCapacity + 1];

}  // namespace

void set_focus(const char* name) {
  if (name == nullptr || name[0] == '\0') return;
  char copy[kFocusNameCapacity + 1] = {};
  strncpy(copy, name, kFocusNameCapacity);  // cut at the capacity
  for (int i = 0; i < kFocusSlots; ++i) {
    if (g_slots[i][0] != '\0') continue;
    if (i > 0 && strcmp(g_slots[i - 1], copy) == 0) return;
    memcpy(g_slots[i], copy, sizeof copy);
    return;
  }
  memmove(g_slots[0], g_slots[1], sizeof g_slots - sizeof g_slots[0]);
  memcpy(g_slots[kFocusSlots - 1], copy, sizeof copy);
}

void clear_focus_trail() { memset(g_slots, 0, sizeof g_slots); }

void print_focus_trail() {
  for (int i = 0; i < kFocusSlots && g_slots[i][0] != '\0'; ++i) {
    plat::fault_write(g_slots[i]);
    plat::fault_write("\n");
  }
}

const char* focus_slot(int i) { return (i >= 0 && i < kFocusSlots) ? g_slots[i] : ""; }
