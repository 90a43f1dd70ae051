/*
 * Journals message pointers between saves of the group file. The session appends a line through
 * note_progress after storing an article, and take_progress replays the lines before the next walk
 * over the groups. forget_progress must follow a successful save, since until then these lines may
 * be the only record of the new pointers.
 */
#include "news/progress.h"

#include <cstdlib>
#include <string_view>

#include "common/files.h"
#include "common/log.h"
#include "news/newsrc.h"
#include "platform/file.h"

std::string progress_path(const NewsRun& run) {
  std::string path = group_file_path(run);
  path.replace(path.size() - 3, 3, ".PTR");  // NEWS<d>.RC -> NEWS<d>.PTR
  return path;
}

bool note_progress(const NewsRun& run, size_t index) {
  const GroupEntry& g = run.group_list.entries[index];
  const std::string line = std::to_string(index) + " " + std::to_string(g.message_pointer) + " " +
                           g.group_name + "\r\n";
  const int fd = open_retry(progress_path(run), O_RDWR | O_CREAT | kOpenBinary,
                            kPermRead | kPermWrite);
  if (fd < 0) return false;
  // A line is whole or not there: a reader never takes a torn one.
  const std::string_view part(line);
  const bool ok = plat::append_record(fd, &part, 1);
  fd_close(fd);
  return ok;
}

size_t take_progress(NewsRun& run) {
  std::string text;
  // A file that can't be read counts as nothing noted.
  if (!plat::read_file(progress_path(run), &text)) return 0;
  std::vector<GroupEntry>& entries = run.group_list.entries;
  size_t raised = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // no line end: not a whole line
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    char* rest = nullptr;
    const unsigned long index = strtoul(line.c_str(), &rest, 10);
    const unsigned long pointer = strtoul(rest, &rest, 10);
    // For "1 3 alt.b", rest stops at the space after 3, so rest + 1 is the name compared with
    // entry 1.
    if (*rest != ' ' || index >= entries.size() || entries[index].group_name != rest + 1) continue;
    uint32_t& current = entries[index].message_pointer;
    // With 5 in the list, noted 7 and then 8 both count; a noted 3 is ignored.
    if (pointer > current && pointer <= UINT32_MAX) {
      current = static_cast<uint32_t>(pointer);
      ++raised;
    }
  }
  return raised;
}

void forget_progress(const NewsRun& run) {
  const std::string path = progress_path(run);
  if (file_exists(path)) plat::remove_file(path);
}
