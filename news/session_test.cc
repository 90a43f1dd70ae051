#include "news/session.h"

#include <gtest/gtest.h>

TEST(GroupStart, PointerIsTheLastArticleHandled) {
  struct Case {
    uint32_t pointer, low, high;
    unsigned long limit;
    bool no_new;
    uint32_t new_count;
    bool limited;
    uint32_t first_asked;  // pointer + 1 (the pointer when there is nothing new)
  };
  const Case cases[] = {
      {100, 50, 120, 0, false, 20, false, 101},
      {10, 50, 120, 0, false, 71, false, 50},     // below the server's first article
      {0, 1, 1000, 50, false, 1000, true, 951},   // the sub-board keeps 50
      {0, 1, 1000, 0, false, 1000, false, 1},     // no limit: all of them
      {0, 1, 200, 50, false, 200, false, 1},      // 250 or fewer: the limit is not asked
      {0, 1, 1000, 2000, false, 1000, false, 1},  // a limit above the count changes nothing
      {120, 50, 120, 0, true, 0, false, 120},
      {500, 50, 120, 0, true, 0, false, 120},     // the server renumbered: back to its last
      {0, 1, 0, 0, true, 0, false, 0},            // an empty group
      {0, 0, 5, 0, false, 5, false, 1},           // a first article of 0 is no underflow
  };
  for (const Case& c : cases) {
    bool asked = false;
    const GroupStart s = group_start(c.pointer, c.low, c.high, [&] {
      asked = true;
      return c.limit;
    });
    SCOPED_TRACE(testing::Message() << c.pointer << " in " << c.low << "-" << c.high);
    EXPECT_EQ(c.no_new, s.no_new);
    EXPECT_EQ(c.new_count, s.new_count);
    EXPECT_EQ(c.limited, s.limited);
    EXPECT_EQ(c.first_asked, s.no_new ? s.pointer : s.pointer + 1);
    EXPECT_EQ(c.new_count > kLimitCheckArticles, asked);
  }
}
