#include "news/newsrc.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/packet_format.h"
#include "common/strings.h"
#include "news/config.h"
#include "news/nntp.h"
#include "platform/clock.h"
#include "platform/dir.h"
#include "platform/file.h"

namespace {

std::string with_digit(const NewsRun& run, const char* stem, const char* extension) {
  std::string path = run.net_data + stem;
  if (run.host_digit != '\0') path += run.host_digit;
  return path + extension;
}

// The pieces of a line between white space, at most max of them. Any white space parts them,
// as trim takes any from the ends: a piece of white space alone (a vertical tab as the
// subtype) would be saved and then trimmed away by the next load.
std::vector<std::string> split_blanks(const std::string& line, size_t max) {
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

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Why a group line does not fit an entry; nullptr when it does (or is no group line at all).
const char* misfit(const std::string& raw, const std::vector<std::string>& pieces) {
  if (raw.size() > kGroupLineCapacity) return "longer than 119 characters";
  if (pieces.size() < 3) return nullptr;
  if (pieces[0].size() > kGroupNameCapacity) return "group name longer than 59 characters";
  if (pieces[2].size() > kGroupSubtypeCapacity) return "subtype longer than 7 characters";
  // A mistyped pointer would otherwise read as 0 and refetch the whole group, or the line
  // would vanish with the group's sub-board at the next save.
  if (!all_digits(pieces[1])) return "message pointer is not a number";
  if (strtoull(pieces[1].c_str(), nullptr, 10) > UINT32_MAX) {
    return "message pointer above 4294967295";
  }
  return nullptr;
}

void check_subscribers(const NewsRun& run) {
  for (const GroupEntry& entry : run.group_list.entries) {
    if (atoi(entry.group_subtype.c_str()) == 0) continue;
    const std::string path = run.net_data + "N" + entry.group_subtype + ".NET";
    if (!file_exists(path)) continue;
    bool listed = false;
    if (FILE* f = fopen_retry(path, "rt")) {
      std::string line;
      while (!listed && read_text_line(f, &line)) {
        if (line.size() > kSubscriberLineCapacity) line.resize(kSubscriberLineCapacity);
        listed = parse_decimal(line.c_str()) == kInternetSystem;
      }
      fclose(f);
    }
    if (!listed) {
      net_log(1, "\n \xFE @32767 not listed as a subscriber in N%s.NET!",
              entry.group_subtype.c_str());
    }
  }
}

void report_write_error(const std::string& path) {
  fprintf(stderr, "%s: %s\n", path.c_str(), strerror(errno));
}

int64_t file_mtime(const std::string& path) {
  const std::vector<plat::DirEntry> found = plat::find_files(path);
  return found.empty() ? 0 : found[0].mtime;
}

}  // namespace

std::string group_file_path(const NewsRun& run) { return with_digit(run, "NEWS", ".RC"); }
std::string group_backup_path(const NewsRun& run) { return with_digit(run, "NEWS", ".BAK"); }
std::string listing_file_path(const NewsRun& run) { return with_digit(run, "NEWSRC", ""); }

bool is_newsrc_entry(const GroupEntry& entry) {
  return equal_nocase(entry.group_name, "newsrc");
}

size_t load_group_list(NewsRun& run) {
  GroupList& list = run.group_list;
  list = GroupList{};
  const std::string path = group_file_path(run);
  if (count_lines(path) == 0) return 0;
  FILE* f = fopen_retry(path, "rt");
  if (f == nullptr) return 0;
  std::string raw;
  size_t line_number = 0;
  while (read_text_line(f, &raw)) {
    ++line_number;
    std::string line = raw;
    trim(line);
    if (line.empty()) continue;
    if (raw.size() <= kGroupLineCapacity && key_matches(line, "newsrc")) {
      list.entries.push_back(GroupEntry{"newsrc", 0, ""});
      continue;
    }
    const std::vector<std::string> pieces = split_blanks(line, 3);
    if (const char* why = misfit(raw, pieces)) {
      // Cutting would change which group or sub-board the line names; dropping it would lose
      // the operator's line. It stays in the file as it is and takes no part in the session.
      net_log(1, "\n ! Line %zu of %s does not fit a group entry (%s): kept as it is, not used.",
              line_number, path.c_str(), why);
      list.kept.push_back(KeptLine{list.entries.size(), raw});
      continue;
    }
    if (pieces.size() < 3) continue;
    GroupEntry entry;
    entry.group_name = pieces[0];
    entry.message_pointer = static_cast<uint32_t>(strtoul(pieces[1].c_str(), nullptr, 10));
    entry.group_subtype = pieces[2];
    for (char& c : entry.group_subtype) c = upper_ascii(c);
    list.entries.push_back(entry);
  }
  fclose(f);
  check_subscribers(run);
  return list.entries.size();
}

bool save_group_list(NewsRun& run, bool announce) {
  const GroupList& list = run.group_list;
  std::string content;
  size_t kept = 0;
  auto write_kept_before = [&](size_t index) {
    for (; kept < list.kept.size() && list.kept[kept].before_entry <= index; ++kept) {
      content += list.kept[kept].text;
      content += "\r\n";
    }
  };
  for (size_t i = 0; i < list.entries.size(); ++i) {
    write_kept_before(i);
    const GroupEntry& entry = list.entries[i];
    if (entry.group_name.empty() || is_newsrc_entry(entry)) continue;
    char pointer[16];
    snprintf(pointer, sizeof pointer, "%lu", static_cast<unsigned long>(entry.message_pointer));
    content += entry.group_name + " " + pointer + " " + entry.group_subtype + "\r\n";
  }
  write_kept_before(list.entries.size());

  const std::string path = group_file_path(run);
  if (!plat::replace_file(path, content)) {
    net_print("\n \xFE Unable to open %s!", path.c_str());
    return false;
  }
  if (announce && run.settings.moreinfo && !run.settings.quiet) {
    net_print("\n \xFE Updating message pointers..");
  }
  return true;
}

void backup_group_file(const NewsRun& run) {
  const std::string backup = group_backup_path(run);
  if (file_exists(backup)) plat::remove_file(backup);
  (void)copy_file_new(group_file_path(run), backup);
}

RefreshResult refresh_listing(NewsRun& run, bool force) {
  run.nntp.reply_line.clear();
  const int64_t now = plat::clock().now();
  const std::string path = listing_file_path(run);
  bool full = force;
  struct tm file_time {};
  if (!full) {
    FILE* f = fopen_retry(path, "rt");
    if (f == nullptr) {
      full = true;
    } else {
      fclose(f);
      const time_t file_seconds = static_cast<time_t>(file_mtime(path));
      const time_t now_seconds = static_cast<time_t>(now);
      struct tm today {};
      gmtime_r(&file_seconds, &file_time);
      gmtime_r(&now_seconds, &today);
      if (file_time.tm_mon == 11 && today.tm_mon == 0 && today.tm_mday == 1) {
        // A new year starts with the full listing. The old file is not deleted first: the
        // complete listing replaces it, and a listing that fails leaves it as it was.
        full = true;
      } else {
        net_log(1, "\n \xFE NEWSRC last updated %02u/%02u/%04u %.2u:%.2u:%.2u... ",
                static_cast<unsigned>(file_time.tm_mon + 1),
                static_cast<unsigned>(file_time.tm_mday),
                static_cast<unsigned>(file_time.tm_year + 1900),
                static_cast<unsigned>(file_time.tm_hour), static_cast<unsigned>(file_time.tm_min),
                static_cast<unsigned>(file_time.tm_sec));
        if (file_time.tm_mday == today.tm_mday && file_time.tm_mon == today.tm_mon &&
            file_time.tm_year == today.tm_year) {
          net_log(1, "no update required.");
          return RefreshResult::kNotNeeded;
        }
        net_log(1, "updating.");
        if (file_time.tm_mon != today.tm_mon || file_time.tm_mday == today.tm_mday) full = true;
      }
    }
  }

  // The listing is written only once it is complete; an existing file that cannot be written
  // is still found out before anything is asked of the server.
  if (file_exists(path)) {
    FILE* probe = fopen_retry(path, "at");
    if (probe == nullptr) {
      report_write_error(path);
      return RefreshResult::kOpenFailed;
    }
    fclose(probe);
  }

  if (full) {
    nntp_send(run, "LIST");
    net_print("\n \xFE Retrieving current newsgroup listing :           ");
  } else {
    char command[64];
    snprintf(command, sizeof command, "NEWGROUPS %.2u%.2u%.2u %.2u%.2u%.2u",
             static_cast<unsigned>((file_time.tm_year + 1900) % 100),
             static_cast<unsigned>(file_time.tm_mon + 1), static_cast<unsigned>(file_time.tm_mday),
             static_cast<unsigned>(file_time.tm_hour), static_cast<unsigned>(file_time.tm_min),
             static_cast<unsigned>(file_time.tm_sec));
    nntp_send(run, command);
    net_print("\n \xFE Refreshing NEWSRC newsgroup listing :           ");
  }

  switch (nntp_list_status(run)) {
    case ListStatus::kFollows:
      break;
    case ListStatus::kAuthRequired:
      return RefreshResult::kAuthRequired;
    case ListStatus::kFailed:
      return run.nntp.link.closed ? RefreshResult::kIncomplete : RefreshResult::kRefused;
  }

  std::string content;
  std::string previous = run.nntp.reply_line;
  unsigned long count = 0;
  int repeats = 0;
  for (;;) {
    std::string line;
    const ListLine got = nntp_list_line(run, &line);
    if (got == ListLine::kEnd) break;
    if (got == ListLine::kLost) {
      net_log(1, "\n ! The newsgroup list ended before its last line: %s left as it was.",
              path.c_str());
      return RefreshResult::kIncomplete;
    }
    trim(line);
    if (line == ".") break;
    if (line == previous) {
      if (++repeats > kListingRepeatLimit) {
        net_log(1, "Looping problem at %s", line.c_str());
        break;
      }
    } else {
      repeats = 0;
    }
    previous = line;
    if (line.size() >= kListingLineLimit) continue;
    if (++count % 25 == 0) net_print("\b\b\b\b\b\b\b%-7lu", count);
    const std::vector<std::string> pieces = split_blanks(line, 2);
    if (pieces.empty()) continue;
    const unsigned long last = pieces.size() > 1 ? strtoul(pieces[1].c_str(), nullptr, 10) : 0;
    char number[24];
    snprintf(number, sizeof number, " %lu\r\n", last);
    content += pieces[0] + number;
  }

  if (full) {
    net_print("\b\b\b\b\b\b\b%lu total groups.", count);
    if (!plat::replace_file(path, content)) {
      report_write_error(path);
      return RefreshResult::kOpenFailed;
    }
    return RefreshResult::kReceived;
  }
  if (count == 0) {
    net_log(1, "\b\b\b\b\b\b\bNo new groups.");
  } else {
    net_log(1, "\b\b\b\b\b\b\b%lu group%s added to NEWSRC.", count, count == 1 ? "" : "s");
  }
  const int fd = open_retry(path, O_RDWR | O_CREAT | kOpenBinary, kPermRead | kPermWrite);
  const std::string_view part(content);
  const bool appended = fd >= 0 && plat::append_record(fd, &part, 1);
  fd_close(fd);
  if (!appended) {
    report_write_error(path);
    return RefreshResult::kOpenFailed;
  }
  touch_file(path);
  return RefreshResult::kReceived;
}
