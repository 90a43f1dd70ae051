// Arbitrary bytes as a group file (NEWS.RC, or NEWS1.RC when the first byte is odd), loaded
// and saved as a session does. The save loses no line that looks like a group: a line that
// fits an entry comes back as "name pointer SUBTYPE", one that does not (too long, a name or
// subtype over its capacity, a pointer over 32 bits) comes back byte for byte, in the order of
// the file; it invents no line; entries fit their fields; and a second load and save of the
// saved file changes nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/strings.h"
#include "fuzz/check.h"
#include "fuzz/text_lines.h"
#include "fuzz/work_dir.h"
#include "news/newsrc.h"
#include "platform/file.h"
#include "tests/support/stdout_capture.h"

namespace {

const std::string& work_dir() { return fuzz_support::work_dir("newsrc-fuzz"); }

std::vector<std::string> pieces_of(const std::string& line, size_t max) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (pieces.size() < max) {
    while (at < line.size() && is_white(line[at])) ++at;
    if (at == line.size()) break;
    const size_t start = at;
    while (at < line.size() && !is_white(line[at])) ++at;
    pieces.push_back(line.substr(start, at - start));
  }
  return pieces;
}

bool digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The saved file's lines: each ends in CR LF.
std::vector<std::string> saved_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// How a group line comes back from a save when it fits an entry.
std::string rewritten(const std::string& raw) {
  std::string line = raw;
  trim(line);
  const std::vector<std::string> p = pieces_of(line, 3);
  std::string subtype = p[2];
  for (char& c : subtype) c = upper_ascii(c);
  return p[0] + " " + std::to_string(strtoull(p[1].c_str(), nullptr, 10)) + " " + subtype;
}

// Does the line name a group (three pieces, a decimal pointer) or is it too long for one?
// (White space alone is an empty line, however long.)
bool must_come_back(const std::string& raw) {
  std::string line = raw;
  trim(line);
  if (line.empty()) return false;
  if (raw.size() > kGroupLineCapacity) return true;
  if (starts_nocase(line, "newsrc")) return false;
  const std::vector<std::string> p = pieces_of(line, 3);
  return p.size() == 3 && digits(p[1]);
}

struct Loaded {
  size_t count = 0;
  GroupList list;
  std::string saved;
  bool saved_ok = false;
};

Loaded load_and_save(NewsRun& run, const std::string& content) {
  const std::string path = group_file_path(run);
  FUZZ_CHECK(plat::replace_file(path, content));
  Loaded out;
  {
    StdoutCapture quiet;
    out.count = load_group_list(run);
    out.list = run.group_list;
    // A session saves only a list it has groups of; with none the run ends unsaved.
    if (out.count > 0) out.saved_ok = save_group_list(run, true);
  }
  if (out.saved_ok) FUZZ_CHECK(plat::read_file(path, &out.saved));
  unlink(path.c_str());
  unlink((work_dir() + "NEWS.LOG").c_str());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& dir = work_dir();
  set_net_data(dir);
  NewsRun run;
  run.net_data = dir;
  run.host_digit = (data[0] & 1) ? '1' : '\0';
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Loaded first = load_and_save(run, content);
  FUZZ_CHECK(first.count == first.list.entries.size());
  for (const GroupEntry& e : first.list.entries) {
    if (is_newsrc_entry(e)) {
      FUZZ_CHECK(e.message_pointer == 0 && e.group_subtype.empty());
      continue;
    }
    FUZZ_CHECK(!e.group_name.empty() && e.group_name.size() <= kGroupNameCapacity);
    FUZZ_CHECK(!e.group_subtype.empty() && e.group_subtype.size() <= kGroupSubtypeCapacity);
    for (char c : e.group_name + e.group_subtype) FUZZ_CHECK(!is_white(c) && c != '\n');
    for (char c : e.group_subtype) FUZZ_CHECK(c < 'a' || c > 'z');
  }
  for (const KeptLine& k : first.list.kept) FUZZ_CHECK(k.before_entry <= first.list.entries.size());
  if (!first.saved_ok) return 0;

  // Every saved line stands for an input line, in order; every group line is among them.
  const std::vector<std::string> in = fuzz_support::text_lines(content);
  const std::vector<std::string> out = saved_lines(first.saved);
  size_t o = 0;
  for (const std::string& raw : in) {
    const bool needed = must_come_back(raw);
    if (o < out.size()) {
      if (out[o] == raw) {
        ++o;
        continue;
      }
      std::string line = raw;
      trim(line);
      const std::vector<std::string> p = pieces_of(line, 3);
      if (p.size() == 3 && digits(p[1]) && out[o] == rewritten(raw)) {
        ++o;
        continue;
      }
    }
    FUZZ_CHECK(!needed);  // a group line, or a line too long to be one, was lost
  }
  FUZZ_CHECK(o == out.size());  // a saved line that stands for no input line

  // The saved file is a fixed point: loading and saving it again gives the same bytes. (Only
  // the "newsrc" command is not written back; a file of nothing else is loaded with no groups.)
  const Loaded second = load_and_save(run, first.saved);
  if (second.count > 0) {
    FUZZ_CHECK(second.saved_ok && second.saved == first.saved);
  } else {
    for (const GroupEntry& e : first.list.entries) FUZZ_CHECK(is_newsrc_entry(e));
  }
  FUZZ_CHECK(second.list.kept.size() == first.list.kept.size());
  for (size_t i = 0; i < first.list.kept.size(); ++i) {
    FUZZ_CHECK(second.list.kept[i].text == first.list.kept[i].text);
  }
  return 0;
}
