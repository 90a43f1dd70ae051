// The operator's keys during a news session: polled, never waited for, while an article's text
// comes in and once after each article; and the line the "+" key asks for. Keys come from
// platform's keyboard, which gives none unless standard input is a terminal.
#pragma once

#include <cstddef>
#include <string>

#include "news/run.h"

// What the keys ask of the session.
enum class KeyAction {
  kNone = 0,
  kAbort = 1,     // Esc
  kSkip = 2,      // Space
  kCatchUp = 3,   // Tab
  kJump10 = 4,    // ]   (UUE groups only)
  kJump100 = 5,   // }   (UUE groups only)
  kAskJump = 6,   // +   (UUE groups only)
};

// The action of one key in a group of the given kind; kNone for a key that means nothing here.
KeyAction key_action_of(int key, bool uue_group);

// Reads every waiting key; the last recognised one counts. Returns it, or current when none
// was recognised. during_text: each recognised key gives its message (MOREINFO only), and
// *any_key (when given) is set when a key of any kind was read. Between articles the jump
// keys wipe the console line (MOREINFO only).
KeyAction poll_keys(const NewsRun& run, bool uue_group, bool during_text, KeyAction current,
                    bool* any_key = nullptr);

// Reads a line of at most max characters from the keyboard, echoing it: Enter ends it,
// Backspace takes the last character back, Esc cancels. The number of characters, 0 when
// cancelled or nothing was typed (the text is then unchanged). An operator who walks away
// does not hold the run for ever: without a key for kKeyLineIdleMs the input counts as
// cancelled.
inline constexpr int kKeyLineIdleMs = 300000;
size_t read_key_line(std::string* text, size_t max);
