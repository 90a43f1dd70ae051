/*
 * Checks the string helpers, mostly through tables of cases run in a loop, so a new case is one
 * more row. Each loop streams its input into the expectation, which lets a failure name its row.
 * The rows lean towards the edges: empty text, high bytes, unequal lengths, leap years and numbers
 * too large for a long. The tests share no state and can run in any order.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>

namespace {

TEST(Trim, Cases) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  Home BBS \r\n", "Home BBS"},
      {"a", "a"},
      {"\xA0x\xA0", "\xA0x\xA0"},  // high bytes are never white space
      {"in  side", "in  side"},
  };
  for (const Case& c : cases) {
    // Two copies, because both functions change their argument; the second must not start from
    // text already trimmed.
    std::string a = c.text, b = c.text;
    EXPECT_EQ(c.trimmed, trim(a)) << '"' << c.text << '"';
    EXPECT_EQ(c.trimmed, trim_shift(b)) << '"' << c.text << '"';
  }
  std::string text = " x ";
  EXPECT_EQ(&text, &trim(text));  // in place
}

TEST(RemoveSpacesAndReplaceChar, Cases) {
  // The last byte, 0xA0, is a no-break space in Latin-1 and has to survive.
  std::string a = " a b\tc\r\n\xA0";
  EXPECT_EQ("abc\xA0", remove_spaces(a));
  std::string b = "alt.test.group";
  EXPECT_EQ("alt\\test\\group", replace_char(b, '.', '\\'));
}

TEST(FindNocase, Cases) {
  struct Case {
    const char* text;
    const char* wanted;
    size_t at;
  };
  constexpr size_t npos = std::string_view::npos;
  // The last two rows hold pairs that differ only by 0x20, just as 'A' and 'a' do, so folding by
  // that bit alone would wrongly match them.
  const Case cases[] = {
      {"SuBjEcT: hello", "subject:", 0},
      {"Organization: Home BBS", "home bbs", 14},
      {"Organization: Home BBS", "", npos},  // an empty wanted text never matches
      {"", "", npos},
      {"", "x", npos},
      {"ab", "abc", npos},
      {"abab", "BAB", 1},
      {"\xE4X", "\xC4x", npos},  // only a to z fold
      {"x[y", "X{Y", npos},      // '[' and '{' are not one letter in two cases
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.at, find_nocase(c.text, c.wanted)) << c.text << " / " << c.wanted;
}

TEST(EqualNocase, Cases) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Rows of unequal length matter because equality is a prefix test plus a size check: without the
  // size check, "abc" would equal its own prefix "ab".
  const Case cases[] = {
      {"TOVEX", "tovex", true}, {"", "", true},      {"zip", "ZIP ", false},
      {"ab", "abc", false},     {"x[", "X{", false}, {"\xE4", "\xC4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.equal, equal_nocase(c.a, c.b)) << c.a << " / " << c.b;
}

TEST(StartsNocase, Cases) {
  struct Case {
    const char* text;
    const char* prefix;
    bool starts;
  };
  const Case cases[] = {
      {"NEWSHOST1=news", "newshost", true}, {"x", "", true},        {"", "x", false},
      {"QUIET", "QUIETLY", false},          {"x[y", "X{", false},   {"\xE4x", "\xC4", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.starts, starts_nocase(c.text, c.prefix)) << c.text << " / " << c.prefix;
}

TEST(FormatText, WholeHoweverLong) {
  EXPECT_EQ("7 x", format_string("%d %s", 7, "x"));
  // With the brackets the result is 5002 characters, well past the 512-byte local buffer, so this
  // reaches the second formatting pass.
  const std::string long_text(5000, 'L');
  EXPECT_EQ("[" + long_text + "]", format_string("[%s]", long_text.c_str()));
  // The expected text is built with an explicit length, since a plain literal would stop at the
  // NUL; the result keeps all three characters.
  EXPECT_EQ(std::string("a\0b", 3), format_string("a%cb", '\0'));
}

TEST(ParseDecimal, ReadsLikeTheCLibrary) {
  struct Case {
    const char* text;
    long value;
  };
  // In "- 5" the blank after the sign ends the number before any digit, giving 0.
  const Case cases[] = {
      {"12", 12},          {"  +7x", 7},  {"\t-3", -3},           {"word", 0},
      {"", 0},             {"- 5", 0},    {"0012", 12},           {"1 2", 1},
      {"99999999999999999999", LONG_MAX}, {"-99999999999999999999", LONG_MIN},
      {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, parse_decimal(c.text)) << '"' << c.text << '"';
}

TEST(DayOfYear, Cases) {
  struct Case {
    int year, month, day, want;
  };
  // Covers both sides of the February correction and both century rules: 2000 is a leap year, 1900
  // is not.
  const Case cases[] = {
      {2023, 1, 1, 1},     {2023, 1, 31, 31},   {2023, 2, 1, 32},    {2024, 2, 29, 60},
      {2023, 3, 1, 60},    {2024, 3, 1, 61},    {2000, 12, 31, 366}, {1900, 12, 31, 365},
      {2023, 12, 31, 365}, {2024, 12, 31, 366}, {2023, 7, 4, 185},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, day_of_year(c.year, c.month, c.day)) << c.year << "-" << c.month << "-" << c.day;
}

}  // namespace
