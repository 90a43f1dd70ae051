#include "news/progress.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "tests/support/support.h"

TEST(Progress, NotedPointersRaiseTheGroupListOnlyWhereTheyMatch) {
  testing_support::TempDir dir;
  set_net_data(dir.path() + "/");
  NewsRun run;
  run.net_data = dir.path() + "/";
  run.host_digit = '2';
  run.group_list.entries = {{"alt.a", 5, "A"}, {"alt.b", 9, "B"}, {"alt.c", 1, "C"}};
  EXPECT_EQ(dir.path() + "/NEWS2.PTR", progress_path(run));
  run.group_list.entries[0].message_pointer = 7;
  ASSERT_TRUE(note_progress(run, 0));
  run.group_list.entries[0].message_pointer = 8;
  ASSERT_TRUE(note_progress(run, 0));
  EXPECT_EQ("0 7 alt.a\r\n0 8 alt.a\r\n", testing_support::read_file(progress_path(run)));

  // What another run finds: its own lines, one for a group now elsewhere in the list, one
  // lower than the file's pointer, and a line cut short by the end of the file.
  const std::string text = testing_support::read_file(progress_path(run)) +
                           "2 40 alt.b\r\n1 3 alt.b\r\n2 6 alt.c";
  ASSERT_TRUE(testing_support::write_file(progress_path(run), text));
  run.group_list.entries = {{"alt.a", 5, "A"}, {"alt.b", 9, "B"}, {"alt.c", 1, "C"}};
  EXPECT_EQ(2u, take_progress(run));  // the two lines of alt.a
  EXPECT_EQ(8u, run.group_list.entries[0].message_pointer);
  EXPECT_EQ(9u, run.group_list.entries[1].message_pointer);
  EXPECT_EQ(1u, run.group_list.entries[2].message_pointer);
  forget_progress(run);
  EXPECT_FALSE(testing_support::exists(progress_path(run)));
  EXPECT_EQ(0u, take_progress(run));
}
