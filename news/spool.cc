#include "news/spool.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "common/files.h"
#include "common/log.h"
#include "common/packet.h"
#include "common/strings.h"
#include "news/nntp.h"
#include "platform/clock.h"
#include "platform/dir.h"
#include "platform/file.h"

namespace {

constexpr char kSpinner[] = "||//--\\\\";
constexpr char kQuietSpinner[] = "\x1E\x10\x1F\x11";
constexpr char kKeySpinner[] = "..oOOOo.";
constexpr int kSpinnerEvery = 5;  // the spinner steps when more lines than this went by
constexpr char kContinuedNext[] = "\nContinued in next message...\n";
constexpr char kContinuedFrom[] = "\nContinued from previous message...\n";
constexpr int kBannerDashes = 79;
constexpr long kMaxBannerLines = 99998;

int echo_moreinfo(const NewsRun& run) { return run.settings.moreinfo ? 1 : 0; }

std::string spool_dir(const NewsRun& run) { return run.net_data + "SPOOL/"; }

std::string part_path(const NewsRun& run, int part) {
  return spool_dir(run) + "INPUT" + std::to_string(part) + ".MSG";
}

std::string uue_path(const NewsRun& run, size_t group_index) {
  return spool_dir(run) + "NEWS" + std::to_string(group_index) + ".UUE";
}

void cut(std::string* s, size_t n) {
  if (s->size() > n) s->resize(n);
}

// Bytes a text written in text mode takes on disk: every LF becomes CR LF.
size_t disk_size(std::string_view text) {
  size_t n = text.size();
  for (char c : text) n += c == '\n';
  return n;
}

// The spool file being written: one part of an ordinary group's article, or the UUE file.
struct SpoolFile {
  FILE* f = nullptr;
  bool ok = true;  // every write so far reached the stream

  void write(std::string_view text) {
    if (f != nullptr && !text.empty() && fwrite(text.data(), 1, text.size(), f) != text.size())
      ok = false;
  }
  // False when a write or the close failed (a full disk, a file size limit).
  bool close() {
    if (f == nullptr) return ok;
    if (fclose(f) != 0) ok = false;
    f = nullptr;
    return ok;
  }
};

// The state of one article's text while it comes in.
struct Receiver {
  NewsRun& run;
  size_t group_index;
  bool uue;
  SpoolFile file;
  int part = 1;
  size_t bytes = 0;       // text of this part, counted before CR LF
  size_t disk_bytes = 0;  // the same on disk
  const char* spinner = kSpinner;
  size_t spinner_length = 8;
  size_t spinner_at = 0;
  int lines = 0;
  bool first = true;
  bool failed = false;  // a spool write or a new part failed; reported
  bool too_long = false;  // the text ran past what one article may store
  size_t uue_bytes = 0;   // text of a UUE article so far, counted before CR LF
  KeyAction keys = KeyAction::kNone;

  std::string path() const {
    return uue ? uue_path(run, group_index) : part_path(run, part);
  }

  void put(std::string_view text) {
    file.write(text);
    disk_bytes += disk_size(text);
  }

  void tick() {
    bool any_key = false;
    keys = poll_keys(run, uue, true, keys, &any_key);
    if (any_key) {
      spinner = kKeySpinner;
      spinner_length = 8;
      spinner_at %= spinner_length;
    }
    if (lines++ > kSpinnerEvery) {
      net_print("\b\b%c]", spinner[spinner_at]);
      spinner_at = (spinner_at + 1) % spinner_length;
      lines = 0;
    }
  }

  // Ends this part and starts the next. False (reported) when the next cannot be created.
  bool next_part() {
    if (part >= kMaxArticleParts) {
      too_long = true;
      return false;
    }
    put(kContinuedNext);
    if (!file.close()) return write_failed();
    ++part;
    const std::string path = part_path(run, part);
    if (file_exists(path)) plat::remove_file(path);
    file.f = fopen_retry(path, "wt");
    if (file.f == nullptr) {
      net_log(echo_moreinfo(run), "\n \xFE Unable to create %s", path.c_str());
      failed = true;
      return false;
    }
    file.ok = true;
    if (run.settings.moreinfo && !run.settings.quiet) {
      backspace_line();
      net_print("\r \xFE Breaking into %d%s part [ ]", part, ordinal_suffix(part));
    }
    bytes = 0;
    disk_bytes = 0;
    put(kContinuedFrom);
    bytes = sizeof kContinuedFrom - 1;
    return true;
  }

  bool write_failed() {
    net_log(1, "\n ! Unable to write to %s: the article is not stored.", path().c_str());
    failed = true;
    return false;
  }

  bool line(std::string_view received) {
    if (first) {
      first = false;
      tick();
    }
    // The server doubled a leading dot so the line could not pass for the end of the text;
    // the article's own line has one (a uuencoded line may well begin with a dot).
    if (received.size() >= 2 && received[0] == '.' && received[1] == '.') received.remove_prefix(1);
    std::string text(received);
    strip_unprintable(text);
    if (!text.empty()) {
      // A part must fit its record whole: short lines grow more on disk (CR LF) than the
      // split count sees, and a part cut at the record limit would lose its tail.
      if (!uue && bytes > sizeof kContinuedFrom - 1 &&
          disk_bytes + text.size() + 2 + disk_size(kContinuedNext) > kPartRecordBytes) {
        if (!next_part()) return false;
      }
      text += '\n';
      if (uue && (uue_bytes += text.size()) > kMaxUueArticleBytes) {
        too_long = true;
        return false;
      }
      put(text);
      bytes += text.size();
      if (!file.ok) return write_failed();
      if (!uue && bytes > kPartSplitBytes && !next_part()) return false;
    }
    tick();
    return true;
  }
};

void write_uue_banner(Receiver& r, uint32_t number, const TidyHeaders& tidy) {
  const NewsRun& run = r.run;
  const ArticleHeaders& h = run.nntp.headers;
  std::string banner(kBannerDashes, '-');
  banner += "\nArt  : " + std::to_string(number) + "\n";
  char* end = nullptr;
  const long lines = strtol(h.lines.c_str(), &end, 10);
  if (!h.lines.empty() && lines >= 1 && lines <= kMaxBannerLines) {
    banner += "Lines: " + h.lines + "\n";
  } else {
    banner += "Lines: Unknown\n";
  }
  banner += "Group: " + run.group_list.entries[r.group_index].group_name + "\n";
  banner += "Date : " + (h.date.empty() ? std::string("Unknown") : h.date) + "\n";
  banner += "From : " + (tidy.sender.empty() ? std::string("Unknown") : tidy.sender) + "\n";
  banner += tidy.subject.empty() ? std::string("Subj : Unknown\n") : "Subj : " + tidy.subject + "\n\n";
  r.put(banner);
}

void write_control_lines(Receiver& r, const TidyHeaders& tidy) {
  const ArticleHeaders& h = r.run.nntp.headers;
  if (!tidy.sender.empty()) r.put("\x04" "0RReply-To: " + tidy.sender + "\n");
  if (!h.message_id.empty()) r.put("\x04" "0RMessage-ID: " + h.message_id + "\n");
  if (!h.references.empty()) r.put("\x04" "0RReferences: " + h.references + "\n");
}

// The record of part k of the article, appended whole or not at all.
bool append_part(NewsRun& run, int fd, size_t group_index, int k, const TidyHeaders& tidy,
                 const std::string& packet_path) {
  const GroupEntry& group = run.group_list.entries[group_index];
  const long number = parse_decimal(group.group_subtype.c_str());
  const bool numbered = number != 0;
  const uint16_t main_type = numbered ? kMainPostToSubHost : kMainNewPost;
  // The parts of one article follow each other on the run's record clock; all of them carry
  // the date of the first when the article has none.
  const uint32_t first_stamp = static_cast<uint32_t>(run.start_time + run.records_written + 1);
  const std::string date =
      run.nntp.headers.date.empty() ? ctime_text(first_stamp) : run.nntp.headers.date;
  std::string text;
  const std::string path = part_path(run, k);
  if (!plat::read_file(path, &text)) {
    net_log(1, "\n ! Unable to read %s: the article is not stored.", path.c_str());
    return false;
  }
  if (text.size() > kPartRecordBytes) {
    net_log(echo_moreinfo(run), "\n \xFE Truncating %lu bytes from input file",
            static_cast<unsigned long>(text.size() - kPartRecordBytes));
    text.resize(kPartRecordBytes);
  }
  std::string title = tidy.subject;
  if (k > 1) {
    title = std::to_string(k) + ordinal_suffix(k) + " " + tidy.display_title;
    cut(&title, kPartTitleCut);
  }
  const std::string message = run.nntp.next_message_id + text;
  PacketBody pieces;
  if (!numbered) pieces.target_name = group.group_subtype;
  pieces.title = title;
  pieces.sender_line = tidy.sender;
  pieces.date_line = date;
  pieces.message_text = message;
  PacketHeader header;
  header.to_system = run.local_system;
  header.from_system = kInternetSystem;
  header.main_type = main_type;
  header.subtype = numbered ? static_cast<uint16_t>(number) : 0;
  header.timestamp = first_stamp + static_cast<uint32_t>(k - 1);
  if (!append_record_fd(fd, header, build_body(main_type, pieces))) {
    net_log(1, "\n ! Unable to write to %s: the session stops.", packet_path.c_str());
    return false;
  }
  return true;
}

// Appends one record for each part, one part in memory at a time. The article goes in whole
// or the packet keeps its old length: a full disk in its third part takes back the first two.
bool append_article(NewsRun& run, const std::string& packet_path, size_t group_index, int parts,
                    const TidyHeaders& tidy, bool* packet_full) {
  const int fd = open_retry(packet_path, O_RDWR | O_CREAT | kOpenBinary, kPermRead | kPermWrite);
  if (fd < 0) {
    net_log(echo_moreinfo(run), "\n \xFE Unable to create %s!", packet_path.c_str());
    return false;
  }
  int64_t size = 0;
  const bool ok = [&] {
    plat::CutBack guard(fd);
    if (!guard.ready()) return false;
    for (int k = 1; k <= parts; ++k) {
      if (!append_part(run, fd, group_index, k, tidy, packet_path)) return false;
    }
    guard.keep();
    size = fd_seek(fd, 0, SEEK_END);
    return true;
  }();
  fd_close(fd);
  if (!ok) return false;
  run.records_written += static_cast<uint32_t>(parts);
  *packet_full = size > static_cast<int64_t>(kPacketChangeBytes);
  return true;
}
// The parts from 2 on of the article just handled. INPUT1.MSG stays for the next article to
// empty: a file made anew for every article costs the file system far more than the article.
void remove_later_parts(const NewsRun& run, int parts) {
  for (int k = 2; k <= parts; ++k) plat::remove_file(part_path(run, k));
}

}  // namespace

void strip_unprintable(std::string& text) {
  size_t out = 0;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 0x20 && u <= 0x7E) || c == '\t' || c == '\n') text[out++] = c;
  }
  text.resize(out);
}

const char* ordinal_suffix(long n) {
  if (n < 0) n = -n;
  const long tens = n % 100, ones = n % 10;
  if ((tens >= 10 && tens <= 19) || ones > 3) return "th";
  static const char* const kSuffix[] = {"th", "st", "nd", "rd"};
  return kSuffix[ones];
}

TidyHeaders tidy_headers(const ArticleHeaders& h) {
  TidyHeaders t;
  t.subject = h.subject;
  if (!t.subject.empty()) {
    cut(&t.subject, kSubjectCut);
    strip_unprintable(t.subject);
  }
  t.display_title = t.subject.substr(0, kDisplayTitleCut);
  t.sender = h.reply_to.empty() ? std::string("Unknown") : h.reply_to.substr(0, kSenderCut);
  return t;
}

std::string ctime_text(int64_t t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const struct tm tm = plat::local_time(t);
  char text[64];
  snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[tm.tm_wday % 7],
           kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
           tm.tm_year + 1900);
  return std::string(text).substr(0, kCtimeLength);
}

void remove_spool_parts(const NewsRun& run) {
  for (const plat::DirEntry& e : plat::find_files(spool_dir(run) + "INPUT*.MSG")) {
    if (!e.is_dir) plat::remove_file(spool_dir(run) + e.name);
  }
}

StoreOutcome store_article(NewsRun& run, const std::string& packet_path, size_t group_index,
                           uint32_t number, bool uue_group) {
  StoreOutcome out;
  const bool quiet = run.settings.quiet, moreinfo = run.settings.moreinfo;
  const TidyHeaders tidy = tidy_headers(run.nntp.headers);
  if (!quiet) net_print("%-48.48s", tidy.display_title.c_str());

  const std::string path = uue_group ? uue_path(run, group_index) : part_path(run, 1);
  Receiver r{run, group_index, uue_group, {}};
  if (quiet) {
    r.spinner = kQuietSpinner;
    r.spinner_length = 4;
  }
  r.file.f = fopen_retry(path, uue_group ? "at" : "wt");
  if (r.file.f == nullptr) {
    net_log(echo_moreinfo(run), "\n \xFE Unable to write to [%s], error = [%d].", path.c_str(),
            errno);
    out.result = StoreResult::kFailed;
    return out;
  }
  // A UUE file gets its old length back when the article does not come whole. (The parts of an
  // ordinary group are removed instead.)
  std::optional<plat::CutBack> uue_guard;
  if (uue_group) uue_guard.emplace(fileno(r.file.f));

  const auto text_follows = [&] {
    if (quiet) net_print("[-]");
    r.put("\n");
    if (uue_group) {
      if (moreinfo && !quiet) {
        net_print("\n \xFE NEWS%d.UUE - [Esc], [Space], [Tab], ] = +10, } = +100, + = User "
                  "Input [-]",
                  static_cast<int>(group_index));
      }
      write_uue_banner(r, number, tidy);
    } else {
      write_control_lines(r, tidy);
      if (moreinfo && !quiet) {
        net_print("\n \xFE Receiving message - [Esc] Abort - [Space] Skip Group - [Tab] Catch "
                  "Up [-]");
      }
    }
    return r.file.ok || r.write_failed();
  };
  const ArticleResult body =
      fetch_body(run, number, [&](std::string_view line) { return r.line(line); }, text_follows);
  out.keys = r.keys;
  const bool closed = r.file.close();
  if (body == ArticleResult::kDone && !closed) r.write_failed();

  if (body == ArticleResult::kDone && !r.failed) {
    net_print(quiet ? "\b\b\xFE]" : "\b\bX]");
    if (quiet) net_print("\b\b\b");
    if (uue_group) {
      uue_guard->keep();
      out.result = StoreResult::kStored;
      return out;
    }
    out.result = append_article(run, packet_path, group_index, r.part, tidy, &out.packet_full)
                     ? StoreResult::kStored
                     : StoreResult::kFailed;
    remove_later_parts(run, r.part);
    return out;
  }
  if (quiet) net_print("\b\b\b");
  // Nothing of an article that did not come whole stays behind: its further parts go now,
  // INPUT1.MSG is emptied by the next article or removed at the session's end.
  if (!uue_group) remove_later_parts(run, r.part);
  if (r.too_long) {
    out.result = StoreResult::kTooLong;
  } else if (r.failed) {
    out.result = StoreResult::kFailed;
  } else if (body == ArticleResult::kIncomplete) {
    out.result = StoreResult::kLost;
  } else {
    out.result = StoreResult::kNotTaken;
  }
  return out;
}
