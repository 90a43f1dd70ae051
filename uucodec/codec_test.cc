#include "uucodec/codec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "platform/file.h"
#include "tests/support/support.h"

namespace {

using testing_support::list_dir;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Encodes content (written to dir/name) the way the encode mode does and returns the text.
std::string encode(const TempDir& dir, const std::string& name, const std::string& content,
                   long* count = nullptr) {
  const std::string in_path = dir / name;
  const std::string out_path = dir / "out.txt";
  EXPECT_TRUE(write_file(in_path, content));
  FILE* in = fopen_retry(in_path, "r");
  FILE* out = fopen_retry(out_path, "at+");
  EXPECT_TRUE(in && out);
  const long n = uu_encode_file(in, out, in_path);
  fclose(in);
  if (count) *count = n;
  std::string text = read_file(out_path);
  remove(out_path.c_str());
  remove(in_path.c_str());
  return text;
}

struct Decode {
  UuResult result;
  UuDecoded decoded;
  std::string bytes;  // the decoded file's content on success
};

// Decodes message text (from its begin line on, after find_begin) into out_dir.
Decode decode(const TempDir& dir, const std::string& message, const std::string& out_dir) {
  const std::string path = dir / "MSG.TXT";
  EXPECT_TRUE(write_file(path, message));
  FILE* in = fopen_retry(path, "r");
  EXPECT_TRUE(in != nullptr);
  find_begin("begin", in);
  Decode d;
  d.result = uu_decode_file(in, out_dir, &d.decoded);
  fclose(in);
  remove(path.c_str());
  if (d.result == UuResult::kSuccess) d.bytes = read_file(d.decoded.temp_path);
  return d;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find("\r\n", start)) != std::string::npos; start = nl + 2)
    lines.push_back(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "text does not end in CR LF";
  return lines;
}

TEST(UuEncode, LineShapes) {
  struct Case {
    size_t size;
    std::vector<std::string> length_chars;  // first character of each data line, zero line included
  };
  const Case cases[] = {
      {0, {"`"}},
      {1, {"!", "`"}},
      {44, {"L", "`"}},
      {45, {"M", "`"}},
      {46, {"M", "!", "`"}},
      {90, {"M", "M", "`"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    long count = -1;
    const std::string text = encode(dir, "report.TXT", random_bytes(c.size, 7), &count);
    EXPECT_EQ(static_cast<long>(c.size), count);
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(c.length_chars.size() + 3, lines.size()) << c.size;
    EXPECT_EQ("begin 666 report.TXT", lines[0]);
    for (size_t i = 0; i < c.length_chars.size(); ++i) {
      EXPECT_EQ(c.length_chars[i], lines[1 + i].substr(0, 1)) << c.size << " line " << i;
      const size_t n = i + 1 < c.length_chars.size() ? std::min<size_t>(45, c.size - 45 * i) : 0;
      EXPECT_EQ(1 + 4 * ((n + 2) / 3), lines[1 + i].size()) << c.size << " line " << i;
      EXPECT_EQ(std::string::npos, lines[1 + i].find(' ')) << "the encoder never writes a blank";
    }
    EXPECT_EQ("end", lines[lines.size() - 2]);
    EXPECT_EQ("", lines.back());
  }
}

TEST(UuEncode, GoldenBytesAndAppend) {
  TempDir dir;
  const std::string out_path = dir / "mail.txt";
  ASSERT_TRUE(write_file(out_path, "Hello\r\n"));
  ASSERT_TRUE(write_file(dir / "cat.txt", "Cat"));
  FILE* in = fopen_retry(dir / "cat.txt", "r");
  FILE* out = fopen_retry(out_path, "at+");
  ASSERT_TRUE(in && out);
  EXPECT_EQ(3, uu_encode_file(in, out, dir / "cat.txt"));
  fclose(in);
  EXPECT_EQ("Hello\r\nbegin 666 cat.txt\r\n#0V%T\r\n`\r\nend\r\n\r\n", read_file(out_path));
}

// After the first write that fails the encoder stops reading: an input without an end
// (/dev/zero) under a file size limit returns at once, and the text is cut back as it was.
TEST(UuEncode, StopsAtTheFirstFailedWrite) {
  TempDir dir;
  const std::string out_path = dir / "mail.txt";
  ASSERT_TRUE(write_file(out_path, "Hello\r\n"));
  const testing_support::ChildResult r = testing_support::in_child(64 * 1024, [&out_path] {
    alarm(20);  // an encoder that reads on ends with SIGALRM instead of hanging the test
    FILE* in = fopen("/dev/zero", "r");
    FILE* out = fopen_retry(out_path, "at+");
    if (in == nullptr || out == nullptr) return 1;
    const long n = uu_encode_file(in, out, "zero.bin");
    fclose(in);
    return n == -1 ? 0 : 2;
  });
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("Hello\r\n", read_file(out_path));
}

TEST(UuEncode, HeaderModeFollowsWritePermission) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "ro.txt", "x"));
  ASSERT_EQ(0, chmod((dir / "ro.txt").c_str(), 0444));
  FILE* in = fopen_retry(dir / "ro.txt", "r");
  FILE* out = fopen_retry(dir / "out.txt", "at+");
  ASSERT_TRUE(in && out);
  EXPECT_EQ(1, uu_encode_file(in, out, dir / "ro.txt"));
  fclose(in);
  EXPECT_EQ("begin 444 ro.txt\r\n", read_file(dir / "out.txt").substr(0, 18));
  EXPECT_EQ(0666u, uu_header_mode(S_IFREG | 0644));
  EXPECT_EQ(0666u, uu_header_mode(S_IFREG | 0600));
  EXPECT_EQ(0444u, uu_header_mode(S_IFREG | 0444));
}

TEST(UuDecode, RoundTripsRandomFiles) {
  TempDir dir;
  for (size_t size : {0, 1, 2, 3, 44, 45, 46, 89, 90, 91, 65536, 3 * 256 * 1024 + 17}) {
    const std::string content = random_bytes(size, static_cast<unsigned>(size));
    const Decode d = decode(dir, "Subject: a file\n\n" + encode(dir, "Data File.bin", content),
                            dir.path() + "/");
    ASSERT_EQ(UuResult::kSuccess, d.result) << size;
    EXPECT_EQ("Data File.bin", d.decoded.received_name);
    EXPECT_TRUE(d.bytes == content) << size;
    remove(d.decoded.temp_path.c_str());
  }
}

TEST(UuDecode, GroupDecoding) {
  uint8_t three[3];
  uu_decode_group("0V%T", three);
  EXPECT_EQ(std::string("Cat"), std::string(reinterpret_cast<char*>(three), 3));
  uu_decode_group("````", three);  // the grave accent and the blank both read as 0
  EXPECT_EQ(0, three[0] | three[1] | three[2]);
  uu_decode_group("    ", three);
  EXPECT_EQ(0, three[0] | three[1] | three[2]);
}

// The decoder's lines as the old line-by-line reader saw them, for messages whose lines are
// shorter than a piece and hold no text-end byte: split at LF (one CR before it dropped), the
// text cut at a NUL and trimmed, then the checks and the groups one by one.
struct ModelDecode {
  UuResult result;
  std::string bytes;
};
ModelDecode model_decode(const std::string& data_lines) {
  const auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const auto value = [](char c) { return (static_cast<unsigned char>(c) - 0x20u) & 63u; };
  ModelDecode m{UuResult::kNoEnd, ""};
  size_t at = 0;
  bool first = true;
  while (at < data_lines.size()) {
    size_t nl = data_lines.find('\n', at);
    std::string line = data_lines.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? data_lines.size() : nl + 1;
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    line = line.substr(0, line.find('\0'));
    while (!line.empty() && white(line.back())) line.pop_back();
    while (!line.empty() && white(line.front())) line.erase(0, 1);
    if (first && line.empty()) continue;  // blank lines right after the begin line
    first = false;
    if (line.size() == 3 && strcasecmp(line.c_str(), "end") == 0)
      return {UuResult::kSuccess, m.bytes};
    if (line.size() == 22 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
    if (line.empty()) return {UuResult::kBadLine, ""};
    size_t n = value(line[0]);
    if (line.size() != 4 * ((n + 2) / 3) + 1) return {UuResult::kBadLine, ""};
    for (size_t g = 1; n > 0; g += 4) {
      uint8_t three[3];
      const unsigned p = value(line[g]), q = value(line[g + 1]), r = value(line[g + 2]),
                     t = value(line[g + 3]);
      three[0] = static_cast<uint8_t>(p << 2 | q >> 4);
      three[1] = static_cast<uint8_t>(q << 4 | r >> 2);
      three[2] = static_cast<uint8_t>(r << 6 | t);
      const size_t take = n < 3 ? n : 3;
      m.bytes.append(reinterpret_cast<const char*>(three), take);
      n -= take;
    }
  }
  return {UuResult::kNoEnd, ""};
}

// Random messages of data lines as encoders and mail roads leave them, with the shapes that
// must leave the quick road for lines as encoders write them (white space at either end, a CR
// before the LF, a line end or a NUL inside, a wrong length, dot-stuffing, "end" in its
// forms): the decoder agrees with the model on each, also across its read blocks.
TEST(UuDecode, AgreesWithALineByLineModel) {
  std::mt19937 gen(11);
  const auto pick = [&gen](size_t n) { return static_cast<size_t>(gen() % n); };
  const auto data_line = [&](size_t n) {
    std::string line(1, n == 0 ? '`' : static_cast<char>(0x20 + n));
    for (size_t i = 0; i < 4 * ((n + 2) / 3); ++i) line += static_cast<char>(0x21 + pick(64));
    return line;
  };
  const auto some_line = [&]() -> std::string {
    const std::string eol = pick(2) ? "\n" : "\r\n";
    std::string line = data_line(pick(8) ? 45 : pick(64));
    switch (pick(24)) {
      case 0: return line + "  " + eol;
      case 1: return " " + line + eol;
      case 2: return line + "\r\r\n";
      // A line end or a NUL in place of a character: the line end is still where the length
      // character says, but the line is not one.
      case 3:
        if (line.size() > 1) line[1 + pick(line.size() - 1)] = '\n';
        return line + eol;
      case 4: line[pick(line.size())] = '\0'; return line + eol;
      case 5: line[0] = static_cast<char>(line[0] + 1); return line + eol;
      case 6: return "." + data_line(14).replace(0, 1, ".") + eol;
      case 7: return eol;
      case 8: return std::string(pick(2) ? "end" : " END\t") + eol;
      case 9: return "ends" + eol;
      case 10: return line.substr(0, line.size() - 1) + "\t" + eol;
      case 11: return std::string(pick(2) ? " " : "\t") + eol;  // white space alone
      // A tab in front: as a length character it asks for 56 characters more, which follow.
      case 12: return "\t" + data_line(45).substr(0, 56) + eol;
      default: return line + eol;
    }
  };
  TempDir dir;
  const std::string out_dir = dir / "out/";
  testing_support::make_dirs(out_dir);
  for (int round = 0; round < 400; ++round) {
    // Most messages are short; some run over several of the reader's blocks.
    const size_t lines = round % 40 == 0 ? 5000 : 1 + pick(30);
    std::string body;
    const size_t odd_one_in = round % 40 == 0 ? 400 : 4;
    for (size_t i = 0; i < lines; ++i)
      body += pick(odd_one_in) ? data_line(45) + "\n" : some_line();
    if (pick(4)) body += "`\nend\n";
    const ModelDecode want = model_decode(body);
    const Decode got = decode(dir, "begin 644 x.bin\n" + body, out_dir);
    ASSERT_EQ(want.result, got.result) << "round " << round;
    ASSERT_EQ(want.bytes, got.bytes) << "round " << round;
    if (got.result == UuResult::kSuccess) remove(got.decoded.temp_path.c_str());
  }
}

// Messages a mail road can produce, and what the decoder makes of each. "Cat" encodes as
// "#0V%T"; a 14-byte line ("Hello, world!!") starts with the dot.
TEST(UuDecode, MessageVariants) {
  const std::string fourteen = "Hello, world!!";
  struct Case {
    const char* what;
    std::string message;
    UuResult want;
    std::string bytes;
  };
  const std::string dot_line = ".2&5L;&\\L('=O<FQD(2$`";  // 21 characters
  const Case cases[] = {
      {"plain", "begin 644 cat.txt\n#0V%T\n`\nend\n", UuResult::kSuccess, "Cat"},
      {"CR LF lines", "begin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n", UuResult::kSuccess, "Cat"},
      {"END in capitals", "begin 644 cat.txt\n#0V%T\n`\nEND\n", UuResult::kSuccess, "Cat"},
      {"no zero line", "begin 644 cat.txt\n#0V%T\nend", UuResult::kSuccess, "Cat"},
      {"text before begin", "From: a@b\nbegin the story\n\nbegin 644 cat.txt\n#0V%T\nend\n",
       UuResult::kNoBegin, ""},
      {"blank lines after begin", "begin 644 cat.txt\n\n  \n#0V%T\nend\n", UuResult::kSuccess,
       "Cat"},
      {"trailing blanks", "begin 644 cat.txt\n#0V%T   \n`  \nend \n", UuResult::kSuccess, "Cat"},
      {"dot-stuffed line", "begin 644 h.txt\n." + dot_line + "\n`\nend\n", UuResult::kSuccess,
       fourteen},
      {"unstuffed dot line", "begin 644 h.txt\n" + dot_line + "\n`\nend\n", UuResult::kSuccess,
       fourteen},
      // An encoder that writes blanks for 0: "#0V%T" for "Cat" has none, but "!" + "  " +
      // "  " for one NUL byte lost its trailing blanks.
      {"lost trailing blanks", "begin 644 z.bin\n!\n`\nend\n", UuResult::kBadLine, ""},
      {"wrong length character", "begin 644 cat.txt\n$0V%T\n`\nend\n", UuResult::kBadLine, ""},
      {"cut mid-line", "begin 644 cat.txt\nM0V%T0V%T", UuResult::kBadLine, ""},
      {"signature before end", "begin 644 cat.txt\n#0V%T\n`\n-- \nJoe\nend\n",
       UuResult::kBadLine, ""},
      {"empty line before end", "begin 644 cat.txt\n#0V%T\n`\n\nend\n", UuResult::kBadLine, ""},
      {"no end", "begin 644 cat.txt\n#0V%T\n`\n", UuResult::kNoEnd, ""},
      {"text end byte", "begin 644 cat.txt\n#0V%T\n`\n\x1a" "end\n", UuResult::kNoEnd, ""},
      {"no begin", "Hello\nthere\n", UuResult::kNoBegin, ""},
      {"begin in capitals", "BEGIN 644 cat.txt\n#0V%T\nend\n", UuResult::kNoBegin, ""},
      {"base64 header", "begin-base64 644 cat.txt\nQ2F0\n====\n", UuResult::kNoBegin, ""},
      {"begin without name", "begin 644\n#0V%T\nend\n", UuResult::kNoBegin, ""},
  };
  TempDir dir;
  const std::string out_dir = dir / "out/";
  testing_support::make_dirs(out_dir);
  for (const Case& c : cases) {
    const Decode d = decode(dir, c.message, out_dir);
    EXPECT_EQ(c.want, d.result) << c.what;
    EXPECT_EQ(c.bytes, d.bytes) << c.what;
    if (c.want == UuResult::kSuccess) {
      remove(d.decoded.temp_path.c_str());
    }
    EXPECT_TRUE(list_dir(out_dir).empty()) << c.what << ": output left behind";
  }
}

TEST(UuDecode, ReceivedNameIsTheLastComponent) {
  struct Case {
    const char* header_name;
    const char* received;  // empty: refused
  };
  const Case cases[] = {
      {"C:\\DIR\\FILE.ZIP", "FILE.ZIP"},
      {"../../etc/passwd", "passwd"},
      {"A:REPORT.TXT", "REPORT.TXT"},
      {"My Report.Txt", "My Report.Txt"},
      {"dir/", ""},
      {"..", ""},
      {".", ""},
      {"C:\\DIR\\..", ""},
      {"C:", ""},
  };
  TempDir dir;
  const std::string out_dir = dir / "out/";
  testing_support::make_dirs(out_dir);
  for (const Case& c : cases) {
    const Decode d =
        decode(dir, std::string("begin 644 ") + c.header_name + "\n#0V%T\n`\nend\n", out_dir);
    EXPECT_EQ(c.header_name, d.decoded.header_name);
    EXPECT_EQ(c.received, d.decoded.received_name) << c.header_name;
    if (*c.received) {
      EXPECT_EQ(UuResult::kSuccess, d.result) << c.header_name;
      EXPECT_EQ("Cat", d.bytes);
      remove(d.decoded.temp_path.c_str());
    } else {
      EXPECT_EQ(UuResult::kCannotCreate, d.result) << c.header_name;
    }
    EXPECT_TRUE(list_dir(out_dir).empty()) << c.header_name;
  }
  EXPECT_EQ("", uu_received_name(std::string(300, 'x')));
  EXPECT_EQ("", uu_received_name(std::string("a\0b", 3)));
}

// A begin line is read like any line, in pieces of 1023 characters as a text read counts
// them (CR LF is one): one that fits is whole, one that does not was cut, and the name in
// its first piece ("d...d/ca") is not the sender's, so nothing is created.
TEST(UuDecode, BeginLineLongerThanAPieceIsRefused) {
  struct Case {
    size_t prefix;  // length of the directory part in front of "/cat.txt"
    const char* eol;
    const char* received;  // empty: refused
  };
  const Case cases[] = {
      {1004, "\n", "cat.txt"},    // 1022 characters and the line end: whole
      {1004, "\r\n", "cat.txt"},  // the same on disk with CR LF, 1024 bytes
      {1010, "\n", ""},           // 1028 characters: cut inside the name
      {1010, "\r\n", ""},
  };
  TempDir dir;
  const std::string out_dir = dir / "out/";
  testing_support::make_dirs(out_dir);
  for (const Case& c : cases) {
    const std::string header = "begin 644 " + std::string(c.prefix, 'd') + "/cat.txt";
    const Decode d =
        decode(dir, header + c.eol + "#0V%T" + c.eol + "`" + c.eol + "end" + c.eol, out_dir);
    EXPECT_EQ(c.received, d.decoded.received_name) << header.size() << c.eol;
    if (*c.received) {
      EXPECT_EQ(UuResult::kSuccess, d.result) << header.size();
      EXPECT_EQ("Cat", d.bytes);
      remove(d.decoded.temp_path.c_str());
    } else {
      EXPECT_EQ(UuResult::kCannotCreate, d.result) << header.size();
    }
    EXPECT_TRUE(list_dir(out_dir).empty()) << header.size();
  }
}

// The message itself, and any other file of the directory, survive a decode whose header names
// them: the bytes go to a fresh name only.
TEST(UuDecode, NeverReplacesAFileOfTheDirectory) {
  TempDir dir;
  const std::string message = "begin 644 MSG.TXT\n#0V%T\n`\nend\n";
  const std::string path = dir / "MSG.TXT";
  ASSERT_TRUE(write_file(path, message));
  ASSERT_TRUE(write_file(dir / "UUD00000.TMP", "someone else's"));
  FILE* in = fopen_retry(path, "r");
  ASSERT_TRUE(in != nullptr);
  find_begin("begin", in);
  UuDecoded decoded;
  EXPECT_EQ(UuResult::kSuccess, uu_decode_file(in, dir.path() + "/", &decoded));
  fclose(in);
  EXPECT_EQ(message, read_file(path));
  EXPECT_EQ("someone else's", read_file(dir / "UUD00000.TMP"));
  EXPECT_EQ(dir / "UUD00001.TMP", decoded.temp_path);
  EXPECT_EQ("Cat", read_file(decoded.temp_path));
}

TEST(UuDecode, MissingDirectoryCannotCreate) {
  TempDir dir;
  const Decode d = decode(dir, "begin 644 cat.txt\n#0V%T\nend\n", dir / "no/such/");
  EXPECT_EQ(UuResult::kCannotCreate, d.result);
  EXPECT_EQ("cat.txt", d.decoded.header_name);
}

TEST(FindBegin, StopsAtTheBeginLineOrTheEnd) {
  TempDir dir;
  const std::string path = dir / "m.txt";
  ASSERT_TRUE(write_file(path, "Subject: x\r\n\r\nBegin here\r\nbegin 644 a\r\n"));
  FILE* f = fopen_retry(path, "r");
  ASSERT_TRUE(f != nullptr);
  find_begin("begin", f);
  EXPECT_EQ(14, ftell(f));  // "Begin here": the word is compared without regard to case
  char line[64];
  ASSERT_TRUE(fgets(line, sizeof line, f));
  EXPECT_STREQ("Begin here\n", line);
  find_begin("begin 6", f);
  EXPECT_EQ(26, ftell(f));
  fgetc(f);
  find_begin("begin", f);
  EXPECT_EQ(39, ftell(f));  // none left: the end of the stream
  EXPECT_EQ(EOF, fgetc(f));
  fclose(f);
}

// Byte 0x1A ends a text, whether the message is read as text or (as the entry reads it) in
// binary: a begin line after it is never found, so the message counts as one without an
// encoded file, as its header lines after that byte are never read either.
TEST(FindBegin, TheTextEndsAtByte1A) {
  TempDir dir;
  const std::string path = dir / "m.txt";
  struct Case {
    const char* what;
    std::string text;
    long position;  // where find_begin leaves the stream
  };
  const Case cases[] = {
      {"begin after the text end", std::string("Subject: x\r\n\x1A\r\nbegin 644 a\r\n"), 12},
      {"text end inside a line", std::string("Subject: x\x1A begin\r\nbegin 644 a\r\n"), 10},
      {"begin line cut by it", std::string("x\r\nbegin 644 a\x1A\r\nM\r\n"), 3},
  };
  for (const Case& c : cases) {
    for (const bool binary : {false, true}) {
      ASSERT_TRUE(write_file(path, c.text));
      FILE* f = fopen_retry(path, "r");
      ASSERT_TRUE(f != nullptr);
      plat::set_stream_binary(f, binary);
      find_begin("begin", f);
      EXPECT_EQ(c.position, ftell(f)) << c.what << (binary ? " (binary)" : " (text)");
      fclose(f);
    }
  }
  // What the entry does next: no begin line, so no file and the message goes back to SPOOL.
  ASSERT_TRUE(write_file(path, cases[0].text));
  FILE* f = fopen_retry(path, "r");
  ASSERT_TRUE(f != nullptr);
  plat::set_stream_binary(f, true);
  find_begin("begin", f);
  UuDecoded decoded;
  EXPECT_EQ(UuResult::kNoBegin, uu_decode_file(f, dir.path() + "/", &decoded));
  fclose(f);
  EXPECT_EQ((std::vector<std::string>{"m.txt"}), list_dir(dir.path()));
}

}  // namespace
