/*
 * Checks how header lines in a message become a run's transfer fields. The helper parse sets the
 * starting fields, runs parse_transfer_header over text held in memory and returns the three
 * fields for comparison. One test covers mainly values that are stored, the other values that must
 * leave a field as it was.
 */
#include "uucodec/route.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct Fields {
  std::string description;
  uint16_t fdl;
  std::string origin;
};

// Passing before lets a test tell an untouched field from a cleared one. The stream reads text's
// own bytes and is closed before text goes away.
Fields parse(const std::string& text, Fields before = {"", 0, ""}) {
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  UuRun run;
  run.transfer_description = before.description;
  run.fdl_number = before.fdl;
  run.origin_system = before.origin;
  parse_transfer_header(run, f);
  fclose(f);
  return {run.transfer_description, run.fdl_number, run.origin_system};
}

TEST(ParseTransferHeader, Fields) {
  struct Case {
    const char* what;
    std::string text;
    Fields want;
  };
  // The lengths 58 and 39 repeat the capacities in route.h, so a change there needs one here.
  const Case cases[] = {
      {"all three",
       "Subject: x\r\nDescription: A fine file\r\nFDL Type: 7\r\nOriginating System:  Far BBS \r\n",
       {"A fine file", 7, "Far BBS"}},
      {"any case", "DESCRIPTION: d\nfdl type: 12\noriginating system: o\n", {"d", 12, "o"}},
      {"a later line overwrites", "FDL Type: 7\nFDL Type: 9\n", {"", 9, ""}},
      {"after the first blank", "Description:x y z\n", {"y z", 0, ""}},
      {"leading digits", "FDL Type: 12 (games)\n", {"", 12, ""}},
      {"no digits", "FDL Type: games\n", {"", 0, ""}},
      {"cut to the fields",
       "Description: " + std::string(90, 'd') + "\nOriginating System: " + std::string(50, 'o') +
           "\n",
       {std::string(58, 'd'), 0, std::string(39, 'o')}},
      {"ends one line after begin 600",
       "FDL Type: 1\nbegin 600 X.ZIP\nFDL Type: 2\nFDL Type: 3\n",
       {"", 1, ""}},
      {"begin 666 does not end it", "begin 666 X.ZIP\nFDL Type: 3\n", {"", 3, ""}},
  };
  for (const Case& c : cases) {
    const Fields got = parse(c.text);
    EXPECT_EQ(c.want.description, got.description) << c.what;
    EXPECT_EQ(c.want.fdl, got.fdl) << c.what;
    EXPECT_EQ(c.want.origin, got.origin) << c.what;
  }
}

// Empty values, and an FDL number that 16 bits cannot hold, leave the field as it was.
TEST(ParseTransferHeader, ValuesThatLeaveTheField) {
  const Fields before = {"kept", 5, "kept too"};
  const Fields got = parse(
      "Description:\nDescription: \nFDL Type:   \nFDL Type: 65536\nOriginating System:\n", before);
  EXPECT_EQ("kept", got.description);
  EXPECT_EQ(5, got.fdl);
  EXPECT_EQ("kept too", got.origin);
  // 65535 is the largest number stored; 65536 above is skipped.
  EXPECT_EQ(65535, parse("FDL Type: 65535\n").fdl);
}

}  // namespace
