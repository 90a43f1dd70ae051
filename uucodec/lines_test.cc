#include "uucodec/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.h"
#include "tests/support/support.h"

namespace {

using testing_support::TempDir;

// The lines a stream gives, by read_line on a text or a binary stream, or by LineReader.
enum class Way { kTextStream, kBinaryStream, kReader };

std::vector<std::string> lines_of(const std::string& path, Way way) {
  FILE* f = fopen_retry(path, way == Way::kTextStream ? "r" : "rb");
  EXPECT_TRUE(f != nullptr);
  std::vector<std::string> lines;
  std::string line;
  if (way == Way::kReader) {
    LineReader reader(f);
    while (reader.next(&line)) lines.push_back(line);
  } else {
    while (read_line(f, &line)) lines.push_back(line);
  }
  fclose(f);
  return lines;
}

// Binary reads apply the text rules themselves, so all three ways agree; the long case puts a
// CR LF pair across LineReader's block boundary.
TEST(Lines, EveryWayReadsTheSameLines) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> want;
  };
  const std::string block(1024 * 1024 - 1, 'x');
  const Case cases[] = {
      {"LF and CR LF", "a\nb\r\n\r\nc", {"a", "b", "", "c"}},
      {"lone CR stays", "a\rb\n", {"a\rb"}},
      {"text end byte", "a\r\nb\x1a" "c\nd\n", {"a", "b"}},
      {"text end at a line start", "a\n\x1a" "b\n", {"a"}},
      {"NUL kept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"empty", "", {}},
      {"CR LF across blocks", block + "\r\nnext\n", {block, "next"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    ASSERT_TRUE(testing_support::write_file(dir / "t.txt", c.text));
    for (Way way : {Way::kTextStream, Way::kBinaryStream, Way::kReader})
      EXPECT_EQ(c.want, lines_of(dir / "t.txt", way)) << c.what << " way " << static_cast<int>(way);
  }
}

}  // namespace
