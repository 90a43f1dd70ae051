/*
 * Tests three things the gateway keeps or works out: the trail of the last focus names, the number
 * given to an unknown message in INBOUND, and the instance number taken from a text value. The
 * trail is shared by the whole process, so each of its tests clears it first. The other two tests
 * point the net data directory at a temporary one and reset it when done, because both the name
 * search and the log depend on that setting.
 */
#include "gate/gate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/instance.h"
#include "common/log.h"
#include "gate/focus.h"
#include "gate/names.h"
#include "platform/path.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/support.h"

namespace {

// Reads the slots from the oldest name on and stops at the first empty one. The bound on i matters
// once the trail is full, since no empty slot then marks the end.
std::vector<std::string> trail() {
  std::vector<std::string> names;
  for (int i = 0; i < kFocusSlots && focus_slot(i)[0] != '\0'; ++i) names.push_back(focus_slot(i));
  return names;
}

TEST(FocusTrail, KeepsTheLastTenInOrderOfEntry) {
  clear_focus_trail();
  const std::vector<std::string> names = {
      "main()",        "parse_net_ini()", "export()",     "num_to_name()",    "find_name()",
      "properize()",   "get_subtype()",   "stripcolors()", "CreatePacketName()", "move_dead()",
      "send_note()"};
  for (const std::string& n : names) set_focus(n.c_str());
  // Eleven names went into ten slots, so the first, main(), has dropped out.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()), trail());
  // Full: a repeat of the newest name is stored again, pushing out the oldest.
  set_focus("send_note()");
  // The stored repeat has pushed out parse_net_ini(), which leaves export() as the oldest.
  EXPECT_EQ("export()", trail().front());
  EXPECT_EQ("send_note()", trail()[8]);
  EXPECT_EQ("send_note()", trail()[9]);
}

TEST(FocusTrail, RepeatIsRecordedOnceWhileThereIsRoom) {
  clear_focus_trail();
  for (const char* n : {"main()", "import()", "import()", "ssm()", "import()", "import()"})
    set_focus(n);
  // Only the newest entry is compared: import() directly after import() is dropped, but import()
  // after ssm() is stored again, so six calls leave four names.
  EXPECT_EQ((std::vector<std::string>{"main()", "import()", "ssm()", "import()"}), trail());

  const std::string long_name(kFocusNameCapacity + 20, 'f');
  set_focus(long_name.c_str());
  EXPECT_EQ(long_name.substr(0, kFocusNameCapacity), trail().back());  // cut, never overrun
}

TEST(FocusTrail, PrintsOneNameALineOldestFirst) {
  clear_focus_trail();
  StdoutCapture empty;
  print_focus_trail();
  EXPECT_EQ("", empty.take());
  set_focus("main()");
  set_focus("export()");
  StdoutCapture out;
  print_focus_trail();
  EXPECT_EQ("main()\nexport()\n", out.take());
}

TEST(CreateMessageName, FirstFreeNumberWithoutRegardToCase) {
  testing_support::TempDir dir;
  set_net_data(dir.path() + "/");
  std::string name;
  // No INBOUND folder yet: the first name of the series.
  EXPECT_TRUE(CreateMessageName(&name));
  EXPECT_EQ(dir / "INBOUND/UNK-000.MSG", name);
  testing_support::make_dirs(dir / "INBOUND");
  for (const char* taken : {"unk-000.msg", "UNK-001.MSG", "UNK-003.MSG"})
    ASSERT_TRUE(testing_support::write_file(dir / (std::string("INBOUND/") + taken), "x"));
  // Drops any directory listing kept from before the files were written, so that the next search
  // sees them.
  plat::forget_directory_cache();
  EXPECT_TRUE(CreateMessageName(&name));
  // 000 is taken in lower case, 001 and 003 in upper case, so the gap at 002 is the lowest free
  // number.
  EXPECT_EQ(dir / "INBOUND/UNK-002.MSG", name);

  for (int n = 0; n <= 999; ++n) {
    char taken[16];
    snprintf(taken, sizeof taken, "UNK-%3.3d.MSG", n);
    ASSERT_TRUE(testing_support::write_file(dir / (std::string("INBOUND/") + taken), ""));
  }
  plat::forget_directory_cache();
  // With all thousand numbers used the call fails and also empties name, which still held the
  // UNK-002 path.
  EXPECT_FALSE(CreateMessageName(&name));
  EXPECT_EQ("", name);
  set_net_data("");
}

TEST(InstanceNumber, OutOfRangeIsLoggedAndReplacedByOne) {
  testing_support::TempDir dir;
  set_net_data(dir.path() + "/");
  struct Case {
    const char* value;  // null: NAVO_INSTANCE not set
    uint16_t instance;
    const char* shown;  // "" when nothing is said
  };
  // In 16 bits 70000 becomes 70000 - 65536 = 4464, which is refused, while 65537 becomes 1, which
  // is in range and passes without a word. -1 is held as 65535, hence out of range.
  const Case cases[] = {
      {nullptr, 1, ""},
      {"1", 1, ""},
      {"999", 999, ""},
      {" 42 ", 42, ""},
      {"0", 1, "\n \xFE NAVO_INSTANCE set to 0.  Can only be 1..999!"},
      {"1000", 1, "\n \xFE NAVO_INSTANCE set to 1000.  Can only be 1..999!"},
      {"word", 1, "\n \xFE NAVO_INSTANCE set to 0.  Can only be 1..999!"},
      // Kept as an unsigned 16-bit number, shown as a signed one.
      {"-1", 1, "\n \xFE NAVO_INSTANCE set to -1.  Can only be 1..999!"},
      {"70000", 1, "\n \xFE NAVO_INSTANCE set to 4464.  Can only be 1..999!"},
      {"65537", 1, ""},
  };
  std::string logged;
  for (const Case& c : cases) {
    // A new capture for each case, so that its message is compared alone.
    StdoutCapture out;
    // As gate reads it (gate.cc): 1..999, in 16 bits.
    EXPECT_EQ(c.instance, instance_number(c.value, 1, 999, InstanceWidth::kSixteenBits))
        << (c.value ? c.value : "(unset)");
    EXPECT_EQ(c.shown, out.take()) << (c.value ? c.value : "(unset)");
    logged += c.shown;
  }
  // The log gathers the messages of all cases in order, with CR LF where the screen gets a bare
  // LF.
  std::string want;
  for (char ch : logged) want += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(want, testing_support::read_file(dir / "NEWS.LOG"));
  set_net_data("");
}

}  // namespace
