/*
 * Runs the text helpers behind stored articles on fixed inputs, with no server or spool file.
 */
#include "news/spool.h"

#include <gtest/gtest.h>

TEST(StripUnprintable, KeepsPrintableTabAndLineFeed) {
  // The literal is split because a hex escape would also swallow the b or e after it.
  std::string text = "a\xE9" "b\rc\td\n\x7F\x01" "e~ ";
  strip_unprintable(text);
  EXPECT_EQ("abc\td\ne~ ", text);
}

TEST(OrdinalSuffix, Cases) {
  // 11 to 13 and 111 take "th" because the last two digits are tested before the last one.
  const std::pair<long, const char*> cases[] = {
      {1, "st"},   {2, "nd"},  {3, "rd"},   {4, "th"},  {11, "th"}, {12, "th"}, {13, "th"},
      {21, "st"},  {22, "nd"}, {23, "rd"},  {101, "st"}, {111, "th"}, {112, "th"}, {10, "th"},
  };
  for (const auto& [n, want] : cases) EXPECT_STREQ(want, ordinal_suffix(n)) << n;
}

TEST(TidyHeaders, CutsAndStandIns) {
  ArticleHeaders h;
  h.subject = std::string(80, 's') + "\x01";
  h.reply_to = std::string(50, 'r');
  const TidyHeaders t = tidy_headers(h);
  EXPECT_EQ(std::string(78, 's'), t.subject);  // cut first, then cleaned
  EXPECT_EQ(std::string(70, 's'), t.display_title);
  EXPECT_EQ(std::string(45, 'r'), t.sender);
  EXPECT_EQ("Unknown", tidy_headers(ArticleHeaders{}).sender);
}

TEST(CtimeText, TwentyFourCharactersWithThePaddedDay) {
  // ctime_text gives local time, so the zone must be fixed first.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ("Wed Jun 30 21:49:08 1993", ctime_text(741476948));
  // The day is padded to width 3, which keeps the text at 24 characters.
  EXPECT_EQ("Sat Jan  1 00:00:01 2000", ctime_text(946684801));
}
