#include "common/instance.h"

#include <gtest/gtest.h>

#include <string>

#include "common/log.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/support.h"

namespace {

// Both rules, as news (whole numbers) and gate (16 bits) read the variable: what each gives
// and what it shows and logs.
TEST(InstanceNumber, BothWidthsBoundsAndMessages) {
  testing_support::TempDir dir;
  set_net_data(dir.path() + "/");
  const auto refused = [](const char* shown) {
    return std::string("\n \xFE NAVO_INSTANCE set to ") + shown + ".  Can only be 1..999!";
  };
  struct Case {
    const char* text;  // nullptr: unset
    InstanceWidth width;
    int want;
    std::string shown;
  } cases[] = {
      {nullptr, InstanceWidth::kWhole, 1, ""},
      {"7", InstanceWidth::kWhole, 7, ""},
      {" 42 ", InstanceWidth::kWhole, 42, ""},
      {"999", InstanceWidth::kWhole, 999, ""},
      {"0", InstanceWidth::kWhole, 1, refused("0")},
      {"1000", InstanceWidth::kWhole, 1, refused("1000")},
      {"seven", InstanceWidth::kWhole, 1, refused("0")},
      // 2^32 + 2 is out of range, not instance 2 as a wrapped int would have it.
      {"4294967298", InstanceWidth::kWhole, 1, refused("4294967298")},
      {"65537", InstanceWidth::kWhole, 1, refused("65537")},
      {nullptr, InstanceWidth::kSixteenBits, 1, ""},
      {"999", InstanceWidth::kSixteenBits, 999, ""},
      {"65537", InstanceWidth::kSixteenBits, 1, ""},  // 1 in 16 bits: taken, nothing said
      {"66535", InstanceWidth::kSixteenBits, 999, ""},
      {"70000", InstanceWidth::kSixteenBits, 1, refused("4464")},
      {"-1", InstanceWidth::kSixteenBits, 1, refused("-1")},
      {"40000", InstanceWidth::kSixteenBits, 1, refused("-25536")},
  };
  std::string logged;
  for (const Case& c : cases) {
    const std::string name = c.text ? c.text : "(unset)";
    StdoutCapture out;
    EXPECT_EQ(c.want, instance_number(c.text, 1, 999, c.width)) << name;
    EXPECT_EQ(c.shown, out.take()) << name;
    logged += c.shown;
  }
  std::string dos;  // NEWS.LOG is DOS text
  for (char c : logged) dos += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(dos, testing_support::read_file(dir / "NEWS.LOG"));
  StdoutCapture out;
  EXPECT_EQ(5, instance_number("4", 5, 9, InstanceWidth::kWhole));  // the bounds are the caller's
  EXPECT_EQ("\n \xFE NAVO_INSTANCE set to 4.  Can only be 5..9!", out.take());
  set_net_data("");
}

}  // namespace
