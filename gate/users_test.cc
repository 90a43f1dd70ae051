/*
 * Checks the conversions between user numbers, names and addresses, and the matching of header
 * values, against expected results held in tables. The text functions need nothing but their
 * input. The lookups first build a GateDirs, write USER.LST, ACCT.INI or list files into it as the
 * test needs, and then take a GateRun from it; the table loops take a fresh one per case, because
 * a lookup leaves its result in the run. Standard output is captured around the lookups, and in
 * the number and name tests the wording of the messages is part of what is checked.
 */
#include "gate/users.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "gate/identity.h"
#include "gate/test_dirs.h"
#include "tests/support/stdout_capture.h"

namespace {

using testing_support::write_file;

// Records 1 to 5; record 0 is left unused, as on every BBS.
const std::vector<UserRecord> kUsers = {
    {"SYSOP", "Sam Sysop", 0},
    {"JOHN SMITH", "Johnny Smith", 0},
    {"GONE USER", "Gone User", kUserStatusDeleted},
    {"NO NAME", "", 0},
    {"MACK O'BRIEN", "Mack Obrien", 0},
};

// The capital rules look only at the letters before, not at where a word ends, so "MACK" gives
// "MacK": its K follows "Mac". They also read letters already converted in place: in "bob_o'neil"
// the o becomes O after "_", and that O then makes the n after the quote a capital.
TEST(Properize, CapitalInitials) {
  const std::pair<const char*, const char*> cases[] = {
      {"JOHN SMITH", "John Smith"},
      {"MCCOY", "McCoy"},
      {"MACDONALD", "MacDonald"},
      {"MACK", "MacK"},
      {"O'BRIEN", "O'Brien"},
      {"D'ARCY", "D'arcy"},
      {"JEAN-LUC", "Jean-Luc"},
      {"A.B.C", "A.B.C"},
      {"bob_o'neil", "Bob_O'Neil"},
      {"mc", "Mc"},
      {"", ""},
      {"\216COLE", "\216cole"},  // a PC letter is left as it is
  };
  for (const auto& [in, want] : cases) {
    std::string name = in;
    properize(name);
    EXPECT_EQ(want, name) << in;
  }
}

// A dot in the input is dropped, but a character that the table turns into a dot stays: "Q." loses
// its dot while "O'NEIL" becomes "o.neil". High bytes go through the same table: \x82 is the third
// entry from 0x80, the "e" of "cafe".
TEST(ValidateName, AddressFormOfEveryByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"JOHN Q. PUBLIC", "john_q_public"},
      {"O'NEIL", "o.neil"},
      {"Ann (Sysop) <x>", "ann_{sysop}_{x}"},
      {"[a/b\\c]", "{a{b}c}"},
      {"a@b\tc^d,e;f:g`h\"i", "a_b.c-d.e.f.g.h.i"},
      {"Caf\x82 \x80\x81\xAF", "cafe_cu}"},
      {"\xB0\xDF\xE0\xE1\xFF", "..ab."},
      {"#$%&*+-=?_{|}~!09", "#$%&*+-=?_{|}~!09"},
      {"", ""},
      {"\x7F", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(want, validate_name(in)) << in;

  // At most 59 characters come out, and only the first 81 are looked at: dots among them are
  // dropped, characters after them never count.
  EXPECT_EQ(std::string(kValidNameCapacity, 'x'), validate_name(std::string(200, 'X')));
  // The "a", 79 dots and "b" make exactly 81 characters, so "b" is the last one looked at. The
  // dots use up input but take no room in the result.
  EXPECT_EQ("ab", validate_name("a" + std::string(79, '.') + "b" + "cdef"));
}

// The address argument has three forms with different results: null builds no address, an empty
// text asks for the local form, and a text asks for ACCT.INI first and falls back to the local
// form when no line fits the user.
TEST(NumToName, ModesAddressesAndRefusals) {
  GateDirs dirs;
  dirs.users(kUsers);
  // The blanks around "=" and at the line's end must not reach the address, and the "x" after
  // USER5 must not keep the line from serving user 5.
  write_file(dirs.net + "ACCT.INI",
             "; fixed addresses\nUSER2 = john@elsewhere.example \nUSER5x=mack@acct.example\n");
  struct Case {
    int user;
    int mode;
    const char* pop_domain;
    bool numbers;
    const char* address_in;  // null: no address buffer
    int result;
    const char* name;  // "(old)": left as it was
    const char* address;
    const char* said;   // logged with echo
    const char* trace;  // standard output after what was said
  };
  // The trace shows the path taken: nn21 is the "u<n>" form, nn22 the name form, and neither means
  // that no local address was built. Anonymous and out-of-range users return before any trace. In
  // real-name mode the address still comes from the handle, so user 2 is "Johnny Smith" at
  // john_smith. With records 0 to 5 in the file, 6 is the first number out of range.
  const Case cases[] = {
      {1, kModeHandle, "bbs.example", false, "", 1, "Sysop", "sysop@bbs.example", "",
       "nn20\nnn22\nnn23\nnn24\n"},
      {1, kModeHandle, "bbs.example", true, "", 1, "Sysop", "u1@bbs.example", "",
       "nn20\nnn21\nnn23\nnn24\n"},
      {2, kModeRealName, "bbs.example", false, "", 1, "Johnny Smith", "john_smith@bbs.example", "",
       "nn20\nnn22\nnn23\nnn24\n"},
      {1, kModeHandle, "", false, "", 1, "Sysop", "", "", "nn20\nnn23\nnn24\n"},
      {1, kModeHandle, "bbs.example", false, nullptr, 1, "Sysop", nullptr, "",
       "nn20\nnn23\nnn24\n"},
      // A text in the buffer asks for ACCT.INI: the address found there is the one used.
      {2, kModeHandle, "bbs.example", false, "?", 1, "John Smith", "john@elsewhere.example", "",
       "nn20\nnn23\nnn24\n"},
      {5, kModeHandle, "", false, "?", 1, "MacK O'Brien", "mack@acct.example", "",
       "nn20\nnn23\nnn24\n"},
      // No line for the user: the local form, or nothing without a domain.
      {1, kModeHandle, "bbs.example", false, "?", 1, "Sysop", "sysop@bbs.example", "",
       "nn20\nnn22\nnn23\nnn24\n"},
      {1, kModeHandle, "", false, "?", 1, "Sysop", "", "", "nn20\nnn23\nnn24\n"},
      // Anonymous needs an address buffer; without one it is the handle.
      {3, kModeAnonymous, "bbs.example", false, "", 1, "Anonymous", "anonymous@suite.example", "",
       ""},
      {1, kModeAnonymous, "", false, nullptr, 1, "Sysop", nullptr, "", "nn20\nnn23\nnn24\n"},
      {3, kModeHandle, "bbs.example", false, "", 0, "(old)", "",
       "\n \xFE User #3 is marked as deleted!", "nn20\nnn23\nnn24\n"},
      {4, kModeHandle, "bbs.example", false, "", 0, "(old)", "",
       "\n \xFE User #4 has blank real name field!", "nn20\nnn23\nnn24\n"},
      {6, kModeHandle, "bbs.example", false, "", 0, "(old)", "", "\n \xFE User #6 out of range.",
       ""},
      {-1, kModeHandle, "bbs.example", false, "", 0, "(old)", "", "\n \xFE User #-1 out of range.",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("user " + std::to_string(c.user) + " mode " + std::to_string(c.mode));
    GateRun run = dirs.run();
    // Differs from pop_domain so that the anonymous case shows which of the two domains its
    // address takes.
    run.suite_domain = "suite.example";
    run.pop_domain = c.pop_domain;
    run.user_numbers = c.numbers;
    // A marker that no record holds: finding it unchanged after a result of 0 proves that a
    // refused user leaves the name alone.
    std::string name = "(old)";
    std::string address = c.address_in ? c.address_in : "";
    StdoutCapture out;
    EXPECT_EQ(c.result, num_to_name(run, c.address_in ? &address : nullptr, &name, c.user, c.mode));
    // One comparison covers the text and its order: a refusal is logged before the trace lines are
    // written.
    EXPECT_EQ(std::string(c.said) + c.trace, out.take());
    EXPECT_EQ(c.name, name);
    // A null here means that no address buffer was passed; comparing a std::string with a null
    // pointer would be undefined.
    if (c.address) {
      EXPECT_EQ(c.address, address);
    }
  }
}

// No users() call here, so the data directory has no user list and counting its records fails. The
// message must reach both standard output and NEWS.LOG, the latter in its logged form.
TEST(NumToName, MissingUserListIsReported) {
  GateDirs dirs;
  GateRun run = dirs.run();
  std::string name;
  StdoutCapture out;
  EXPECT_EQ(0, num_to_name(run, nullptr, &name, 1, kModeHandle));
  const std::string said = "\n * Cannot open " + dirs.data + "user.lst.";
  EXPECT_EQ(said, out.take());
  EXPECT_EQ(as_logged(said), dirs.log());
}

TEST(NameToNum, UsersListsAndNumbers) {
  GateDirs dirs;
  dirs.users(kUsers);
  // Empty files will do, since a list is recognised by the existence of M<name>.NET alone.
  write_file(dirs.net + "MCHATTER.NET", "");
  // This file exists so that "longname" is turned down for its eight characters and not for want
  // of a list file.
  write_file(dirs.net + "MLONGNAME.NET", "");
  const std::string search = "\n \xFE Searching for user \"";
  struct Case {
    const char* name;
    const char* pop_domain;
    int user;
    std::string said;
  };
  // A "u<n>" address is taken without a look at USER.LST: u12 gives 12 though the file ends at
  // record 5, and U3x gives 3, its digits ending at the "x", though that user is deleted. It needs
  // a pop_domain; without one u12 is searched for as a name. A failed search shows six dots, three
  // from each of its two messages.
  const Case cases[] = {
      {"john_smith", "", 2, search + "john_smith\"... matched to user #2."},
      {"Johnny_Smith", "", 2, search + "Johnny_Smith\"... matched to user #2."},
      {"mack_o.brien", "", 5, search + "mack_o.brien\"... matched to user #5."},
      {"gone_user", "", 0, search + "gone_user\"... user #3 is deleted account."},
      {"nobody", "", 0, search + "nobody\"...... no match found."},
      {"chatter", "", kListUser, "\n \xFE Matched \"chatter\" mailing list."},
      // Eight characters is never a list, whatever lies in net_data.
      {"longname", "", 0, search + "longname\"...... no match found."},
      {"u12", "bbs.example", 12, "\n \xFE User #12 addressed by domain."},
      {"U3x", "bbs.example", 3, "\n \xFE User #3 addressed by domain."},
      {"u12", "", 0, search + "u12\"...... no match found."},
      // No packet carries such a number, and 65535 marks a list.
      {"u65535", "bbs.example", 0, search + "u65535\"...... no match found."},
      {"MULTIPLE RECIPIENTS OF list", "", 0, ""},
      {"", "", 0, ""},
      // Never a path outside net_data.
      {"../x", "", 0, search + "../x\"...... no match found."},
  };
  for (const Case& c : cases) {
    GateRun run = dirs.run();
    run.pop_domain = c.pop_domain;
    StdoutCapture out;
    EXPECT_EQ(c.user, name_to_num(run, c.name)) << c.name;
    EXPECT_EQ(c.said, out.take()) << c.name;
    if (c.user == kListUser) {
      EXPECT_EQ(c.name, run.target_subtype);
    }
  }

  GateRun run = dirs.run();
  // 60 characters, one more than an address form can have.
  const std::string long_name(kValidNameCapacity + 1, 'a');
  StdoutCapture out;
  EXPECT_EQ(0, name_to_num(run, long_name));
  // The result 0 would also come from a search without a match, so the message is what proves the
  // refusal.
  EXPECT_TRUE(out.take().starts_with("\n ! Name \"")) << "refused, not cut";
}

TEST(NameToNum, OneRecordOrNoUserListMatchesNobody) {
  GateDirs dirs;
  GateRun run = dirs.run();
  {
    // The inner block keeps this capture apart from the one below, which checks a different
    // message.
    StdoutCapture out;
    EXPECT_EQ(0, name_to_num(run, "sysop"));
    EXPECT_EQ("\n \xFE Cannot open " + dirs.data + "USER.LST", out.take());
  }
  // The file now opens, but its one record is skipped as number 0, so the search runs to the end
  // instead of failing at the open.
  dirs.users({});  // record 0 only
  StdoutCapture out;
  EXPECT_EQ(0, name_to_num(run, "sysop"));
  EXPECT_EQ("\n \xFE Searching for user \"sysop\"...... no match found.", out.take());
}

// A "<" is preferred to a "(". Delimiters at the start of a part are skipped, which is why
// "(comment) a@b" loses its first bracket but keeps the second, and "<>" leaves nothing.
TEST(FindFocus, BareAddressOfAHeaderValue) {
  const std::pair<std::string, std::string> cases[] = {
      {"John Smith <john@example.org>", "john@example.org"},
      {"john@example.org (John Smith)", "john@example.org"},
      {"john@example.org", "john@example.org"},
      {"<  john@example.org  >", "john@example.org"},
      {"<>", ""},
      {"x <a@b> <c@d>", "a@b"},
      {"(comment) a@b", "comment) a@b"},
      {"<a@b", "a@b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(want, find_focus(in)) << in;
  // At most 115 characters after the "<" (or from the start) are looked at; a long display
  // name before the address takes nothing from them.
  EXPECT_EQ(std::string(kFocusCapacity, 'a'), find_focus("<" + std::string(200, 'a') + ">"));
  // The "(" is looked for in the whole text, but the part is cut to 115 characters before it is
  // split, so the bracket at position 201 selects the branch without ending the part.
  EXPECT_EQ(std::string(kFocusCapacity, 'a'), find_focus(std::string(200, 'a') + " (x)"));
  EXPECT_EQ("ann@x.org", find_focus("\"" + std::string(150, 'N') + "\" <ann@x.org>"));
}

TEST(HoldsAddress, WholeAddressesOnly) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"Ann <ANN@X.org>", "ann@x.org", true},
      {"ann@x.org", "ann@x.org", true},
      {"ann@x.org (Ann)", "ann@x.org", true},
      {"\"Lee, Ann\" <ann@x.org>, x", "ann@x.org", true},
      {"mailto:ann@x.org", "ann@x.org", true},
      {"joann@x.org", "ann@x.org", false},
      {"Ann <ann@x.org.uk>", "ann@x.org", false},
      // A later occurrence counts when the first one is part of another address.
      {"joann@x.org, ann@x.org", "ann@x.org", true},
      {"Ann <ann@x.org>", "", false},
      {"", "ann@x.org", false},
  };
  for (const auto& [line, address, want] : cases) {
    EXPECT_EQ(want, holds_address(line, address)) << line << " / " << address;
  }
}

TEST(FindName, PartResolvedAndResult) {
  GateDirs dirs;
  dirs.users(kUsers);
  write_file(dirs.net + "MCHATTER.NET", "");
  struct Case {
    std::string text;
    int found;
    std::optional<std::string> part;
  };
  // The order of choice is pop_domain, "(", a quote, "<", then the whole text. A comment keeps its
  // inner blanks, so "Johnny Smith" does not equal the address form "johnny_smith" and finds
  // nobody, while the whole text "john _smith" loses its blank and matches user 2.
  const Case cases[] = {
      {"Someone <john_smith@bbs.example>", 2, "john_smith"},
      {"\"Someone\" <U5@BBS.EXAMPLE>", 5, "U5"},
      {"chatter@bbs.example", kListUser, "chatter"},
      {"x@elsewhere.example (Johnny Smith)", 0, std::nullopt},
      {"x@elsewhere.example (john_smith)", 2, "john_smith"},
      {"\"sysop\" <x@elsewhere.example>", 1, "sysop"},
      {"  sysop <x@elsewhere.example>", 1, "sysop"},
      {"nobody <x@elsewhere.example>", 0, std::nullopt},
      // The whole text, blanks removed: found, but no part to show.
      {"john _smith", 2, std::nullopt},
      {"chat ter", kListUser, "chatter"},
      // Beyond the copy's 80 characters: the address and the comment are still found.
      {"\"" + std::string(90, 'N') + "\" <john_smith@bbs.example>", 2, "john_smith"},
      {"x@elsewhere.example" + std::string(80, ' ') + "(sysop)", 1, "sysop"},
  };
  for (const Case& c : cases) {
    GateRun run = dirs.run();
    run.pop_domain = "bbs.example";
    // A stale value, so that the cases expecting 0 show that find_name resets the field.
    run.found_user = 99;
    StdoutCapture out;
    const std::optional<std::string> part = find_name(run, c.text);
    // The messages are dropped here; the name_to_num tests check their wording.
    out.take();
    EXPECT_EQ(c.found, run.found_user) << c.text;
    EXPECT_EQ(c.part, part) << c.text;
  }
}

}  // namespace
