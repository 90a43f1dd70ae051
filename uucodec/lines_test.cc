#include "uucodec/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.h"
#include "tests/support/support.h"

namespace {

using testing_support::TempDir;

// The lines a stream gives, by read_line on a text or a binary stream, by LineReader, or by
// the common reader of text streams (which uucodec uses for its configuration files).
enum class Way { kTextStream, kBinaryStream, kReader, kCommonTextStream };

std::vector<std::string> lines_of(const std::string& path, Way way) {
  const bool text = way == Way::kTextStream || way == Way::kCommonTextStream;
  FILE* f = fopen_retry(path, text ? "r" : "rb");
  EXPECT_TRUE(f != nullptr);
  std::vector<std::string> lines;
  std::string line;
  if (way == Way::kReader) {
    LineReader reader(f);
    while (reader.next(&line)) lines.push_back(line);
  } else if (way == Way::kCommonTextStream) {
    while (read_text_line(f, &line)) lines.push_back(line);
  } else {
    while (read_line(f, &line)) lines.push_back(line);
  }
  fclose(f);
  return lines;
}

// Binary reads apply the text rules themselves, so every way agrees; the long case puts a
// CR LF pair across LineReader's block boundary.
TEST(Lines, EveryWayReadsTheSameLines) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> want;
  };
  // Lines of 1000 characters up to a CR that is the last byte of the reader's first block.
  std::string across;
  std::vector<std::string> across_lines;
  constexpr size_t kBlock = LineReader::kBlock;
  while (across.size() + 1002 < kBlock - 1) {
    across += std::string(1000, 'x') + "\r\n";
    across_lines.push_back(std::string(1000, 'x'));
  }
  across_lines.push_back(std::string(kBlock - 1 - across.size(), 'y'));
  across += across_lines.back() + "\r\nnext\n";
  across_lines.push_back("next");
  const Case cases[] = {
      {"LF and CR LF", "a\nb\r\n\r\nc", {"a", "b", "", "c"}},
      {"lone CR stays", "a\rb\n", {"a\rb"}},
      {"text end byte", "a\r\nb\x1a" "c\nd\n", {"a", "b"}},
      {"text end at a line start", "a\n\x1a" "b\n", {"a"}},
      {"NUL kept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"empty", "", {}},
      {"CR LF across blocks", across, across_lines},
  };
  TempDir dir;
  for (const Case& c : cases) {
    ASSERT_TRUE(testing_support::write_file(dir / "t.txt", c.text));
    for (Way way : {Way::kTextStream, Way::kBinaryStream, Way::kReader, Way::kCommonTextStream})
      EXPECT_EQ(c.want, lines_of(dir / "t.txt", way)) << c.what << " way " << static_cast<int>(way);
  }
}

// An endless line keeps only its head, and the line after it is whole.
TEST(Lines, ReaderBoundsAnEndlessLine) {
  TempDir dir;
  ASSERT_TRUE(testing_support::write_file(dir / "t.txt",
                                          std::string(3 * 1024 * 1024, 'M') + "\nDescription: x\n"));
  FILE* f = fopen_retry(dir / "t.txt", "rb");
  ASSERT_TRUE(f != nullptr);
  LineReader reader(f);
  std::string line;
  ASSERT_TRUE(reader.next(&line));
  EXPECT_EQ(64u * 1024, line.size());
  ASSERT_TRUE(reader.next(&line));
  EXPECT_EQ("Description: x", line);
  EXPECT_FALSE(reader.next(&line));
  fclose(f);
}

// Lines passed over by their first letter, also one that runs across the reader's block
// boundary (its part in the next block starts with a wanted letter) and one that ends right
// at it: the lines handed out are the ones next() gives that
// begin with a wanted letter in either case.
TEST(Lines, ReaderPassesOverLinesByTheirFirstLetter) {
  std::string text = "description: a\n\n\r\nMdata\nMx" + std::string(LineReader::kBlock, 'd') +
                     "\r\nDsecond\r\nM";
  // Up to a line end that is the last byte of the second block; the next line starts the third.
  text += std::string(2 * LineReader::kBlock - 1 - text.size(), 'z') + "\n";
  text += "fdl Type: 3\nxDescription\n@d\nORIGIN";
  TempDir dir;
  ASSERT_TRUE(testing_support::write_file(dir / "t.txt", text));
  FILE* f = fopen_retry(dir / "t.txt", "rb");
  ASSERT_TRUE(f != nullptr);
  LineReader reader(f);
  std::vector<std::string> got;
  std::string_view line;
  while (reader.next_beginning_with("dfo", &line)) got.emplace_back(line);
  fclose(f);
  EXPECT_EQ((std::vector<std::string>{"description: a", "Dsecond", "fdl Type: 3", "ORIGIN"}), got);
}

}  // namespace
