#include "news/newsrc.h"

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
#include "platform/file.h"
#include "platform/replacing_file.h"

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
  // What follows the subtype would be lost at the save: a second group glued on, a comment.
  if (pieces.size() > 3) return "more than three pieces";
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

// A bare CR ends a line as LF does (the text read has turned CR LF into LF already): a group
// glued to the one before by a CR alone is a line of its own, not the tail of that line.
std::vector<std::string> split_at_bare_cr(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', start)) {
    lines.push_back(text.substr(start, cr - start));
    start = cr + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// A file without a line feed is empty, unless its lines end in bare CRs.
bool holds_bare_cr(const std::string& path) {
  FILE* f = fopen_retry(path, "rb");
  if (f == nullptr) return false;
  int c;
  while ((c = getc(f)) != EOF && c != '\r') {
  }
  fclose(f);
  return c == '\r';
}

// One line of the group file: an entry, the "newsrc" command, a line kept as it is (with its
// " ! " line), or nothing (empty, or fewer than three pieces).
void load_group_line(GroupList& list, const std::string& path, size_t line_number,
                     const std::string& raw) {
  std::string line = raw;
  trim(line);
  if (line.empty()) return;
  if (raw.size() <= kGroupLineCapacity && key_matches(line, "newsrc")) {
    list.entries.push_back(GroupEntry{"newsrc", 0, ""});
    return;
  }
  const std::vector<std::string> pieces = split_blanks(line, 4);
  if (const char* why = misfit(raw, pieces)) {
    // Cutting would change which group or sub-board the line names; dropping it would lose
    // the operator's line. It stays in the file as it is and takes no part in the session.
    net_log(1, "\n ! Line %zu of %s does not fit a group entry (%s): kept as it is, not used.",
            line_number, path.c_str(), why);
    list.kept.push_back(KeptLine{list.entries.size(), raw});
    return;
  }
  if (pieces.size() < 3) return;
  GroupEntry entry;
  entry.group_name = pieces[0];
  entry.message_pointer = static_cast<uint32_t>(strtoul(pieces[1].c_str(), nullptr, 10));
  entry.group_subtype = pieces[2];
  for (char& c : entry.group_subtype) c = upper_ascii(c);
  list.entries.push_back(entry);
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

// The path and the system's reason, on standard error, as the C library's perror puts them.
void report_write_error(const std::string& path, int error) {
  net_error("%s: %s\n", path.c_str(), strerror(error));
}

// How the listing is refreshed, as its file's date decides, and that date.
enum class ListingMode { kNone, kFull, kNewGroups };
struct ListingPlan {
  ListingMode mode = ListingMode::kFull;
  struct tm file_time {};
};

// Decide: a full listing when forced, when there is none, in a new month or a new year; the
// new groups since the file's time within the month; nothing when it is from today.
ListingPlan decide_listing(const std::string& path, bool force, int64_t now) {
  ListingPlan plan;
  if (force) return plan;
  FILE* f = fopen_retry(path, "rt");
  if (f == nullptr) return plan;
  fclose(f);
  const time_t file_seconds = static_cast<time_t>(plat::file_info(path).mtime);
  const time_t now_seconds = static_cast<time_t>(now);
  struct tm& file_time = plan.file_time;
  struct tm today {};
  gmtime_r(&file_seconds, &file_time);
  gmtime_r(&now_seconds, &today);
  if (file_time.tm_mon == 11 && today.tm_mon == 0 && today.tm_mday == 1) {
    // A new year starts with the full listing. The old file is not deleted first: the
    // complete listing replaces it, and a listing that fails leaves it as it was.
    return plan;
  }
  net_log(1, "\n \xFE NEWSRC last updated %02u/%02u/%04u %.2u:%.2u:%.2u... ",
          static_cast<unsigned>(file_time.tm_mon + 1), static_cast<unsigned>(file_time.tm_mday),
          static_cast<unsigned>(file_time.tm_year + 1900), static_cast<unsigned>(file_time.tm_hour),
          static_cast<unsigned>(file_time.tm_min), static_cast<unsigned>(file_time.tm_sec));
  if (file_time.tm_mday == today.tm_mday && file_time.tm_mon == today.tm_mon &&
      file_time.tm_year == today.tm_year) {
    net_log(1, "no update required.");
    plan.mode = ListingMode::kNone;
    return plan;
  }
  net_log(1, "updating.");
  const bool full = file_time.tm_mon != today.tm_mon || file_time.tm_mday == today.tm_mday;
  plan.mode = full ? ListingMode::kFull : ListingMode::kNewGroups;
  return plan;
}

// Send: LIST, or NEWGROUPS with the file's date and time.
void send_listing_command(NewsRun& run, const ListingPlan& plan) {
  if (plan.mode == ListingMode::kFull) {
    nntp_send(run, "LIST");
    net_print("\n \xFE Retrieving current newsgroup listing :           ");
    return;
  }
  const struct tm& t = plan.file_time;
  char command[64];
  snprintf(command, sizeof command, "NEWGROUPS %.2u%.2u%.2u %.2u%.2u%.2u",
           static_cast<unsigned>((t.tm_year + 1900) % 100), static_cast<unsigned>(t.tm_mon + 1),
           static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
           static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec));
  nntp_send(run, command);
  net_print("\n \xFE Refreshing NEWSRC newsgroup listing :           ");
}

enum class ListRead {
  kComplete,     // the "." line came
  kLost,         // the connection closed, went silent or ran out of time first
  kLooping,      // one line came more than kListingRepeatLimit times in a row
  kTooLong,      // the lines written passed the byte limit
  kWriteFailed,  // the temporary file could not take a line
};

// Read: the lines up to ".", each as "name last" into out as it comes, so memory stays the
// same however long the list is, and the disk it takes is bounded by byte_limit. *count is
// the number of lines taken.
ListRead read_listing(NewsRun& run, plat::ReplacingFile& out, size_t byte_limit,
                      unsigned long* count) {
  std::string previous = run.nntp.reply_line;
  std::string line;
  int repeats = 0;
  size_t written = 0;
  for (;;) {
    const ListLine got = nntp_list_line(run, &line);
    if (got == ListLine::kEnd) return ListRead::kComplete;
    if (got == ListLine::kLost) return ListRead::kLost;
    trim(line);
    if (line == ".") return ListRead::kComplete;
    if (line == previous) {
      if (++repeats > kListingRepeatLimit) {
        net_log(1, "Looping problem at %s", line.c_str());
        return ListRead::kLooping;
      }
    } else {
      repeats = 0;
    }
    previous = line;
    if (line.size() >= kListingLineLimit) continue;
    if (++*count % 25 == 0) net_print("\b\b\b\b\b\b\b%-7lu", *count);
    const std::vector<std::string> pieces = split_blanks(line, 2);
    if (pieces.empty()) continue;
    const unsigned long last = pieces.size() > 1 ? strtoul(pieces[1].c_str(), nullptr, 10) : 0;
    char number[24];
    const int number_length = snprintf(number, sizeof number, " %lu\r\n", last);
    written += pieces[0].size() + static_cast<size_t>(number_length);
    if (written > byte_limit) return ListRead::kTooLong;
    if (!out.write(pieces[0]) || !out.write(number)) return ListRead::kWriteFailed;
  }
}

// Store: the complete list replaces the listing (new groups: the old listing and the new
// lines); the file's time then says when it was refreshed.
RefreshResult store_listing(const ListingPlan& plan, const std::string& path,
                            unsigned long count, plat::ReplacingFile& out) {
  if (plan.mode == ListingMode::kFull) {
    net_print("\b\b\b\b\b\b\b%lu total groups.", count);
  } else if (count == 0) {
    net_log(1, "\b\b\b\b\b\b\bNo new groups.");
  } else {
    net_log(1, "\b\b\b\b\b\b\b%lu group%s added to NEWSRC.", count, count == 1 ? "" : "s");
  }
  if (!out.commit()) {
    report_write_error(path, out.error());
    return RefreshResult::kOpenFailed;
  }
  if (plan.mode == ListingMode::kNewGroups) touch_file(path);
  return RefreshResult::kReceived;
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
  if (count_lines(path) == 0 && !holds_bare_cr(path)) return 0;
  FILE* f = fopen_retry(path, "rt");
  if (f == nullptr) return 0;
  std::string text;
  size_t line_number = 0;
  while (read_text_line(f, &text)) {
    for (const std::string& raw : split_at_bare_cr(text)) {
      ++line_number;
      load_group_line(list, path, line_number, raw);
    }
  }
  fclose(f);
  check_subscribers(run);
  return list.entries.size();
}

bool save_group_list(NewsRun& run, bool announce, plat::Durability durability) {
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
  if (!plat::replace_file(path, content, durability)) {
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

RefreshResult refresh_listing(NewsRun& run, bool force, size_t byte_limit) {
  run.nntp.reply_line.clear();
  const std::string path = listing_file_path(run);
  const ListingPlan plan = decide_listing(path, force, plat::clock().now());
  if (plan.mode == ListingMode::kNone) return RefreshResult::kNotNeeded;

  // Whatever cannot be written is found out before anything is asked of the server: an
  // existing listing that cannot be replaced, a temporary file that cannot be made.
  if (file_exists(path)) {
    FILE* probe = fopen_retry(path, "at");
    if (probe == nullptr) {
      report_write_error(path, errno);
      return RefreshResult::kOpenFailed;
    }
    fclose(probe);
  }
  plat::ReplacingFile out(path);
  if (plan.mode == ListingMode::kNewGroups) (void)out.write_file_of(path);
  if (!out.ok()) {
    report_write_error(path, out.error());
    return RefreshResult::kOpenFailed;
  }

  send_listing_command(run, plan);
  switch (nntp_list_status(run)) {
    case ListStatus::kFollows:
      break;
    case ListStatus::kAuthRequired:
      return RefreshResult::kAuthRequired;
    case ListStatus::kFailed:
      return run.nntp.link.closed ? RefreshResult::kIncomplete : RefreshResult::kRefused;
  }
  unsigned long count = 0;
  switch (read_listing(run, out, byte_limit, &count)) {
    case ListRead::kComplete:
      break;
    case ListRead::kLost:
      net_log(1, "\n ! The newsgroup list ended before its last line: %s left as it was.",
              path.c_str());
      return RefreshResult::kIncomplete;
    case ListRead::kTooLong:
      // The rest would come without end as well: the connection is given up, as at REPLYLIMIT.
      run.nntp.link.closed = true;
      net_log(1, "\n ! The newsgroup list is longer than %zu bytes: %s left as it was.", byte_limit,
              path.c_str());
      return RefreshResult::kIncomplete;
    case ListRead::kLooping:
      net_log(1, "\n ! The newsgroup list repeats itself: %s left as it was.", path.c_str());
      return RefreshResult::kLooping;
    case ListRead::kWriteFailed:
      report_write_error(path, out.error());
      return RefreshResult::kOpenFailed;
  }
  return store_listing(plan, path, count, out);
}
