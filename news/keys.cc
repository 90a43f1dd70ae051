/*
 * Turns waiting key codes into session actions and reads a short line typed by the operator.
 * poll_keys empties the keyboard queue, maps each key through key_action_of and shows the text
 * from text_message; read_key_line runs its own loop, sleeping between looks. Both take a negative
 * code from plat::key_pressed to mean that no key is waiting.
 */
#include "news/keys.h"

#include "common/log.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {

constexpr int kEsc = 27;
constexpr int kTab = 9;
constexpr int kBackspace = 8;
constexpr int kPollMs = 10;  // between two looks at the keyboard while a line is typed

// Null for kNone; poll_keys passes over that action first, so its %s gets a real string.
const char* text_message(KeyAction a) {
  switch (a) {
    case KeyAction::kAbort:
      return "\r \xFE Aborting session... wait until message is completed [.]";
    case KeyAction::kSkip:
      return "\r \xFE Skipping group... wait until message is completed [.]";
    case KeyAction::kCatchUp:
      return "\r \xFE Catching up on group... wait until message is completed [.]";
    case KeyAction::kJump10:
      return "\r \xFE Jumping 10 articles... wait until message is completed [.]";
    case KeyAction::kJump100:
      return "\r \xFE Jumping 100 articles... wait until message is completed [.]";
    case KeyAction::kAskJump:
      return "\r \xFE Jumping forward... wait until message is completed [.]";
    case KeyAction::kNone:
      break;
  }
  return nullptr;
}

bool is_jump(KeyAction a) {
  return a == KeyAction::kJump10 || a == KeyAction::kJump100 || a == KeyAction::kAskJump;
}

}  // namespace

KeyAction key_action_of(int key, bool uue_group) {
  switch (key) {
    case kEsc:
      return KeyAction::kAbort;
    case ' ':
      return KeyAction::kSkip;
    case kTab:
      return KeyAction::kCatchUp;
    case ']':
      return uue_group ? KeyAction::kJump10 : KeyAction::kNone;
    case '}':
      return uue_group ? KeyAction::kJump100 : KeyAction::kNone;
    case '+':
      return uue_group ? KeyAction::kAskJump : KeyAction::kNone;
    default:
      return KeyAction::kNone;
  }
}

KeyAction poll_keys(const NewsRun& run, bool uue_group, bool during_text, KeyAction current,
                    bool* any_key) {
  for (int key = plat::key_pressed(); key >= 0; key = plat::key_pressed()) {
    if (any_key != nullptr) *any_key = true;
    const KeyAction a = key_action_of(key, uue_group);
    // An unknown key leaves an earlier choice standing. Space, x, Tab gives kCatchUp, with the
    // messages for Space and Tab both shown.
    if (a == KeyAction::kNone) continue;
    current = a;
    if (!run.settings.moreinfo) continue;
    if (during_text) {
      backspace_line();
      net_log(1, "%s", text_message(a));
    } else if (is_jump(a)) {
      backspace_line();
    }
  }
  return current;
}

size_t read_key_line(std::string* text, size_t max) {
  std::string typed;
  int idle_ms = 0;
  for (;;) {
    const int key = plat::key_pressed();
    if (key < 0) {
      // Only sleeps are counted, so the limit of 300000 ms is reached after 30000 empty looks of
      // 10 ms.
      if (idle_ms >= kKeyLineIdleMs) return 0;
      plat::clock().sleep_ms(kPollMs);
      idle_ms += kPollMs;
      continue;
    }
    // Any key restarts the wait, even one that is then ignored.
    idle_ms = 0;
    if (key == '\r' || key == '\n') {
      if (typed.empty()) return 0;
      *text = typed;
      return typed.size();
    }
    if (key == kEsc) return 0;
    if (key == kBackspace) {
      if (!typed.empty()) {
        typed.pop_back();
        // Steps back, overwrites with a blank and steps back again; the check for empty text
        // protects the prompt before it.
        net_print("\b \b");
      }
      continue;
    }
    // Control bytes are no part of a number the operator types.
    if (key < ' ' || typed.size() >= max) continue;
    typed += static_cast<char>(key);
    net_print("%c", key);
  }
}
