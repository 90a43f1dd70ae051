#include "gate/outbound.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <set>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/packet.h"
#include "common/strings.h"
#include "gate/export.h"
#include "gate/focus.h"
#include "gate/identity.h"
#include "gate/names.h"
#include "platform/clock.h"
#include "platform/dir.h"
#include "platform/file.h"

namespace {

constexpr unsigned char kLineBreak = 0xE3;
constexpr size_t kDateCapacity = 79;
// Numbered tag files I<list>.T0 to I<list>.T98 at most.
constexpr int kMaxTagFiles = 99;
// Temporary names tried before a new file is given up as one that cannot be opened.
constexpr int kTempNameAttempts = 100;
// Signature files are read this many characters at a time.
constexpr size_t kSignatureLineCapacity = 119;

std::string upper(std::string text) {
  for (char& c : text) c = upper_ascii(c);
  return text;
}

// A text that goes into a printf pattern as itself.
std::string escape_percent(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// The converted text as it goes out: every 0xE3 is a line break.
std::string text_out(const std::string& converted) {
  std::string out = converted;
  for (char& c : out)
    if (static_cast<unsigned char>(c) == kLineBreak) c = '\n';
  return out;
}

// A new file under a temporary name in net_data, which no reader of MQUEUE or OUTBOUND scans.
struct TempFile {
  std::string path;
  int fd = -1;

  bool open() {
    // The name is this run's own and new: net_data, which changes with every file, is not
    // listed again to find it. One left by an earlier run that was killed under the same
    // process id is passed over, never taken or removed.
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      path = temp_name(net_data());
      fd = plat::open_shared_as_spelled(path, O_RDWR | O_CREAT | O_EXCL | kOpenBinary,
                                        kPermRead | kPermWrite, plat::Share::kExclusive);
      if (fd >= 0) return true;
      if (errno != EEXIST) break;
    }
    path.clear();
    return false;
  }
  // Writes content whole and closes; false (the file removed) when it could not.
  bool finish(const std::string& content) {
    // A new file that is removed when the write stops short needs no cut back to a length:
    // one write, with a file size limit failing it like a full disk.
    bool ok;
    {
      plat::FileSizeSignalHeld held;
      ok = fd_write(fd, content.data(), content.size()) == static_cast<int64_t>(content.size());
    }
    fd = fd_close(fd);
    if (!ok) discard();
    return ok;
  }
  void discard() {
    if (fd >= 0) fd = fd_close(fd);
    if (!path.empty()) plat::remove_file(path);
    path.clear();
  }
  ~TempFile() { discard(); }
};

// The signature (or the Origin line) that ends a message.
std::string ending(const GateRun& run, OutMessage& m) {
  const std::string& text_dir = run.bbs_config.text_dir;
  const std::string base = text_dir + "I" + run.target_subtype;
  if (file_exists(base + ".TAG")) m.signature_file = base + ".TAG";
  int k = 0;
  while (k < kMaxTagFiles && file_exists(base + ".T" + std::to_string(k))) ++k;
  std::mt19937_64 random(static_cast<uint64_t>(run.run_clock));
  if (k >= 1) {
    const std::string numbered =
        base + ".T" + std::to_string(std::uniform_int_distribution<int>(0, k - 1)(random));
    if (file_exists(numbered)) m.signature_file = numbered;
  }
  if (m.signature_file.empty()) {
    return format_string("\n\nOrigin: %s * %s\n\n", run.bbs_config.system_name.c_str(),
                       run.bbs_config.system_info.c_str());
  }
  FILE* f = fopen_regular(m.signature_file, "rt");
  if (f == nullptr) {
    net_log(1, "\n \xFE Error reading %s.", m.signature_file.c_str());
    return "\n\n";
  }
  std::string out = "\n\n";
  char line[kSignatureLineCapacity + 1];
  while (fgets(line, sizeof line, f) != nullptr) {
    const size_t end = strcspn(line, "\r\n");
    for (size_t i = 0; i < end; ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (c < 32 || c > 126) line[i] = ' ';
    }
    out += line;
  }
  fclose(f);
  out += "\n\n";
  return out;
}

// The members of a list: the lines of its list file, as read. False when the file cannot be
// opened or is empty.
bool read_members(const std::string& path, std::vector<std::string>* lines) {
  FILE* f = fopen_regular(path, "rt");
  if (f == nullptr) return false;
  std::string line;
  bool any = false;
  while (read_text_line(f, &line)) {
    any = true;
    lines->push_back(line);
  }
  fclose(f);
  return any;
}

}  // namespace

std::string Outbox::name_of(const std::string& dir, const std::string& pattern, int number) const {
  char name[300];
  snprintf(name, sizeof name, pattern.c_str(), number);
  return dir + name;
}

std::string Outbox::key(const std::string& dir, const std::string& pattern) {
  // Names differing in case are one name to the BBS: TEST.1 and test.1 are one series.
  return upper(dir + '\0' + pattern);
}

std::string Outbox::next_name(const std::string& dir, const std::string& pattern) {
  const std::string key = Outbox::key(dir, pattern);
  auto it = next_.find(key);
  if (it == next_.end()) {
    std::set<std::string> taken;
    for (const plat::DirEntry& e : plat::find_files(dir + "*")) taken.insert(upper(e.name));
    int n = 1;
    char name[300];
    for (;; ++n) {
      snprintf(name, sizeof name, pattern.c_str(), n);
      if (!taken.count(upper(name))) break;
    }
    it = next_.emplace(key, n).first;
  }
  return name_of(dir, pattern, it->second);
}

std::string Outbox::publish(const std::string& temp_path, const std::string& dir,
                            const std::string& pattern) {
  next_name(dir, pattern);
  int& next = next_[key(dir, pattern)];
  for (;;) {
    const std::string path = name_of(dir, pattern, next);
    if (plat::rename_new_as_spelled(temp_path, path)) {
      ++next;
      return path;
    }
    if (errno != EEXIST) {
      plat::remove_file(temp_path);
      return "";
    }
    ++next;  // taken by another process since the folder was read
  }
}

std::string date_text(int64_t t) {
  const struct tm local = plat::local_time(t);
  char text[kDateCapacity + 1];
  if (strftime(text, sizeof text, "%a, %d %b 20%y %H:%M:%S %Z", &local) == 0) text[0] = '\0';
  return text;
}

ComposeResult compose_message(GateRun& run, OutMessage& m, Outbox& outbox) {
  set_focus("export()");
  const bool news = m.is_news();
  const bool list = m.list_message;
  const bool digest = list && run.digest;
  const bool single = !news && !list;  // mail to one recipient, kept in SENT too
  const std::string& pop = run.pop_name;
  const std::string& domain = run.gateway_domain;
  const std::string& list_name = run.target_subtype;

  // 1. The output file.
  std::string dir, pattern, out_path, sent_dir, sent_path;
  bool new_file = true;
  if (digest) {
    out_path = in_net_data("MQUEUE\\DIGEST\\") + list_name + "." + std::to_string(run.digest_day);
    new_file = !file_exists(out_path);
  } else if (!news) {
    dir = in_net_data("MQUEUE\\");
    pattern = kMqueuePattern;
    out_path = outbox.next_name(dir, pattern);
    if (single) {
      sent_dir = in_net_data("SENT\\");
      sent_path = outbox.next_name(sent_dir, kSentPattern);
    }
  } else {
    dir = in_net_data("OUTBOUND\\");
    pattern = escape_percent(m.subtype_text) + ".%d";
    out_path = outbox.next_name(dir, pattern);
  }
  net_log(1, "\n \xFE Creating: %s", out_path.c_str());

  // 2. Who it is from, as the log shows it.
  if (m.from_system != run.own_system)
    net_log(1, "\n \xFE From    : %s", m.author.c_str());
  else if (!run.user_mail)
    net_log(1, "\n \xFE From    : <%s@%s>", pop.c_str(), domain.c_str());
  else if (!m.author_address.empty() && !m.gated)
    net_log(1, "\n \xFE From    : \"%s\" <%s>", m.author.c_str(), m.author_address.c_str());
  else
    net_log(1, "\n \xFE From    : \"%s\" <%s@%s>", m.author.c_str(), pop.c_str(), domain.c_str());

  if (news) {
    if (!find_newsgroup(run, &m)) return ComposeResult::kStop;
    set_focus("export()");
    net_log(1, "\n \xFE Post to : %s", m.newsgroup.c_str());
  } else if (list) {
    net_log(1, "\n \xFE Sent to : %s Mailing List", list_name.c_str());
  } else {
    net_log(1, "\n \xFE Rcpt to : %s", m.recipient.c_str());
  }
  {
    std::string title;
    for (size_t i = 0; i < m.title.size(); ++i) {
      if (m.title[i] == '\x03') {
        ++i;
        continue;
      }
      title += m.title[i];
    }
    m.title = title;
  }
  net_log(1, "\n \xFE Subject : %s", m.title.c_str());

  std::vector<std::string> members;
  const std::string list_file = in_net_data("M") + list_name + ".NET";
  if (list && !read_members(list_file, &members)) {
    net_log(1, "\n \xFE Mailing list %s has no subscribers.", list_name.c_str());
    return ComposeResult::kSkipped;
  }

  // 3. The files: a new one under a temporary name, or the day's digest to append to.
  TempFile out, sent;
  int digest_fd = -1;
  if (new_file) {
    if (!out.open()) {
      net_log(1, "\n \xFE Unable to open output file %s", out_path.c_str());
      return ComposeResult::kStop;
    }
  } else {
    digest_fd = open_retry(out_path, O_RDWR | O_CREAT | O_APPEND | kOpenBinary,
                           kPermRead | kPermWrite);
    if (digest_fd < 0) {
      net_log(1, "\n \xFE Unable to open output file %s", out_path.c_str());
      return ComposeResult::kStop;
    }
  }
  if (single && !sent.open()) sent.discard();  // no copy then

  const std::string date = date_text(plat::clock().now());
  ++run.run_clock;

  // 4. The From line.
  std::string from;
  if (m.from_system == kInternetSystem || m.rime_group) {
    m.author = upper(m.author);
    from = "From: " + m.author + "\n";
  } else if (m.from_system != run.own_system) {
    from = format_string("From: \"%s\" <%s@%s>\n", m.author.c_str(), pop.c_str(), domain.c_str());
  } else if (run.spam_control && news && !m.author_address.empty() && !m.gated) {
    from = format_string("From: \"%s\" <%s.NOSPAM>\n", m.author.c_str(), m.author_address.c_str());
  } else if (run.spam_control && news && run.spam_address.empty()) {
    from = format_string("From: \"%s\" <%s@dont.spam.%s>\n", m.author.c_str(), pop.c_str(),
                       domain.c_str());
  } else if (run.spam_control && news) {
    from = format_string("From: \"%s\" <%s>\n", m.author.c_str(), run.spam_address.c_str());
  } else if (!run.user_mail) {
    from = format_string("From: <%s@%s>\n", pop.c_str(), domain.c_str());
  } else if (m.author_address.empty() || m.gated) {
    from = format_string("From: \"%s\" <%s@%s>\n", m.author.c_str(), pop.c_str(), domain.c_str());
  } else {
    from = format_string("From: \"%s\" <%s>\n", m.author.c_str(), m.author_address.c_str());
  }
  const std::string subject = "Subject: " + m.title + "\n";
  const std::string to = "To: " + m.recipient + "\n";
  const std::string date_line = "Date: " + date + "\n";
  const bool responding =
      m.main_type != 2 && m.main_type != 7 && m.recipient.compare(0, 3, "ALL") != 0;
  const std::string responding_line = responding ? "Responding to: " + m.recipient + "\n" : "";
  auto list_reply = [&](const char* key) {
    if (!m.list_reply_address.empty())
      return format_string("%s: \"%s\" <%s>\n", key, list_name.c_str(), m.list_reply_address.c_str());
    return format_string("%s: \"%s\" <%s@%s>\n", key, list_name.c_str(), pop.c_str(),
                       domain.c_str());
  };

  // 5. The message, built whole before any of it is written.
  std::vector<std::string> to_members;
  for (const std::string& line : members)
    if (line.find('@') != std::string::npos) to_members.push_back("To: " + line + "\n");
  auto build = [&](bool whole) {
    std::string h;
    if (!whole) h += "\n\n---- Next Message ----\n\n";
    if (whole) {
      h += digest ? format_string("From: \"%s Mailing List\" <%s@%s>\n", list_name.c_str(),
                                pop.c_str(), domain.c_str())
                  : from;
      h += format_string("Message-ID: <%" PRIx64 "-%s@%s>\n", static_cast<uint64_t>(run.run_clock),
                       pop.c_str(), suite_domain(run).c_str());
      if (list) {
        for (const std::string& member : to_members) h += member;
        h += list_reply("Reply-To");
      }
    }
    if (!news && !list) h += to;
    if (news && !m.references.empty()) h += "References: " + m.references + "\n";
    if (news) h += "Newsgroups: " + m.newsgroup + "\n";
    if (whole) {
      h += digest ? format_string("Subject: %s Daily Digest, Day %d\n", list_name.c_str(),
                                run.digest_day)
                  : subject;
      h += "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n"
           "Content-Transfer-Encoding: 7bit\n";
    }
    h += date_line;
    if (whole && m.main_type != 7) {
      if (m.naming_mode == 2) {
        h += "Path: anonymous!" + suite_domain(run) + "\nOrganization: NAVO BBS\n";
      } else {
        h += format_string("Path: %s!%s\n", pop.c_str(), domain.c_str());
        h += format_string("Organization: %s * %s\n", run.bbs_config.system_name.c_str(),
                         run.bbs_config.system_info.c_str());
      }
    }
    if (whole && list) {
      h += list_reply("X-Reply-To");
      h += "Source: " + list_name + " Mail List\n";
    }
    if ((news && m.naming_mode != 2) || (!m.author_address.empty() && m.gated)) {
      if (!m.author_address.empty())
        h += format_string("Reply-to: \"%s\" <%s>\n", m.author.c_str(), m.author_address.c_str());
      else if (!run.reply_to.empty())
        h += format_string("Reply-to: \"%s\" <%s>\n", m.author.c_str(), run.reply_to.c_str());
      else
        h += format_string("Reply-to: \"%s\" <%s@%s>\n", m.author.c_str(), pop.c_str(),
                         domain.c_str());
    }
    if (whole) h += format_string("Version: Orvanet %s\n\n", kGateVersion);
    if (digest) h += subject + "From: " + m.author + "\n\n";
    h += responding_line;
    h += text_out(m.converted_text);
    return h;
  };

  // A further section of a digest writes no To line: the day's file has its members already.
  if (list && new_file && to_members.empty()) {
    net_log(1, "\n \xFE Error processing mailing list %s.", list_name.c_str());
    if (digest_fd >= 0) fd_close(digest_fd);
    return ComposeResult::kStop;  // the begun file goes with out and sent
  }
  const std::string tail = digest ? std::string("\n\n") : ending(run, m);
  set_focus("export()");

  if (!new_file) {
    const std::string content = build(false) + tail;
    const std::string_view part(content);
    const bool ok = plat::append_record(digest_fd, &part, 1);
    fd_close(digest_fd);
    if (!ok) {
      net_log(1, "\n ! Unable to write output file %s", out_path.c_str());
      return ComposeResult::kStop;
    }
    return ComposeResult::kWritten;
  }

  if (!out.finish(build(true) + tail)) {
    net_log(1, "\n ! Unable to write output file %s", out_path.c_str());
    return ComposeResult::kStop;
  }
  if (digest) {
    if (!plat::rename_new(out.path, out_path)) {
      const int error = errno;
      out.discard();
      if (error == EEXIST) {
        // Another run began the day's digest meanwhile: this message joins it.
        const std::string content = build(false) + tail;
        const std::string_view part(content);
        const int fd = open_retry(out_path, O_RDWR | O_APPEND | kOpenBinary, kPermRead | kPermWrite);
        const bool ok = fd >= 0 && plat::append_record(fd, &part, 1);
        fd_close(fd);
        if (ok) return ComposeResult::kWritten;
      }
      // Its folder is missing or refuses the file: to the operator it could not be opened.
      net_log(1, "\n \xFE Unable to open output file %s", out_path.c_str());
      return ComposeResult::kStop;
    }
    out.path.clear();
    return ComposeResult::kWritten;
  }
  const std::string published = outbox.publish(out.path, dir, pattern);
  out.path.clear();
  if (published.empty()) {
    // Its folder is missing or refuses the file: to the operator the file could not be opened.
    net_log(1, "\n \xFE Unable to open output file %s", out_path.c_str());
    return ComposeResult::kStop;
  }
  if (single && sent.fd >= 0) {
    std::string copy = from + to + subject + date_line + responding_line + text_out(m.converted_text);
    if (sent.finish(copy)) {
      outbox.publish(sent.path, sent_dir, kSentPattern);
      sent.path.clear();
    }
  }
  return ComposeResult::kWritten;
}
