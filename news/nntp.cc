/*
 * Speaks the client side of NNTP over the line link held in NewsRun: a command goes out as one
 * line, the server's status line is read back, and its leading number picks the result given to
 * the caller. nntp_send blanks reply_line and reply_code, and the read after it fills them, so the
 * two must be used in that order. HEAD, BODY and the lists go on reading lines until "." or until
 * the link is lost. Lists and posting are split into steps, which the caller runs in turn: send,
 * judge the status, then move the lines.
 */
#include "news/nntp.h"

#include <cctype>
#include <cstdlib>

#include "common/log.h"
#include "news/config.h"
#include "news/run.h"

namespace {

// Capacities of the kept headers, in the order the names are tested.
constexpr size_t kPathCapacity = 1027;
constexpr size_t kHeaderCapacity = 255;
constexpr size_t kNewsgroupsCapacity = 4095;
constexpr size_t kReferencesCapacity = 1027;

constexpr char kNoSubject[] = "No Subject";

// Used as net_log's first argument, which decides whether the text is shown on screen; with
// moreinfo off it still reaches the log file.
int echo_moreinfo(const NewsRun& run) { return run.settings.moreinfo ? 1 : 0; }

// Sends one command and reads its status line, cut to capacity - 1 characters, into *status
// and its code into reply_code.
void command(NewsRun& run, std::string_view text, size_t capacity, std::string* status) {
  // This blanks reply_line, and the answer goes to *status instead, so a caller that wants it in
  // reply_line has to copy it there.
  nntp_send(run, text);
  sock_read_line(run.nntp.link, status, capacity);
  run.nntp.reply_code = parse_reply_code(*status);
}

// Reads the status line that answers a command into reply_line with its code.
void read_reply(NntpState& n) {
  sock_read_line(n.link, &n.reply_line, kReplyLineCapacity);
  n.reply_code = parse_reply_code(n.reply_line);
}

void status_command(NewsRun& run, std::string_view text) {
  nntp_send(run, text);
  read_reply(run.nntp);
}

// An unknown status on a connection that is gone is no answer at all: the caller must end
// the session, not go on to the next article.
ArticleResult gone_or_failed(const LineTransport& link) {
  return link.closed ? ArticleResult::kIncomplete : ArticleResult::kFailed;
}

void cut(std::string* s, size_t capacity) {
  if (s->size() > capacity) s->resize(capacity);
}

// The decimal numbers after the code, as the status line's "%lu" fields read them; fields
// that are not there come out 0, so a short 211 never leaves an earlier group's range behind.
void read_numbers(std::string_view line, uint32_t* out, size_t count) {
  // strtoul needs a terminated string, which a string_view does not promise.
  const std::string text(line);
  char* end = nullptr;
  strtoul(text.c_str(), &end, 10);  // the code itself
  size_t got = 0;
  if (end != text.c_str()) {
    // "211 120 300 419 alt.test" gives 120, 300 and 419. "211 7" gives 7, then stops at the end of
    // the text with got at 1, which leaves two fields to be zeroed.
    for (const char* p = end; got < count; ++got) {
      while (*p == ' ' || *p == '\t') ++p;
      if (!isdigit(static_cast<unsigned char>(*p)) && *p != '+' && *p != '-') break;
      const unsigned long v = strtoul(p, &end, 10);
      if (end == p) break;
      out[got] = static_cast<uint32_t>(v);
      p = end;
    }
  }
  for (size_t i = got; i < count; ++i) out[i] = 0;
}

// A header that comes twice keeps the later value, since assign replaces the earlier one; lines
// whose name is not in the table are dropped.
void keep_header(ArticleHeaders& h, std::string_view line) {
  struct Kept {
    const char* name;
    std::string ArticleHeaders::*field;
    size_t capacity;
  };
  static const Kept kKept[] = {
      {"Path:", &ArticleHeaders::path, kPathCapacity},
      {"From:", &ArticleHeaders::from, kHeaderCapacity},
      {"Subject:", &ArticleHeaders::subject, kHeaderCapacity},
      {"Reply-To:", &ArticleHeaders::reply_to, kHeaderCapacity},
      {"Newsgroups:", &ArticleHeaders::newsgroups, kNewsgroupsCapacity},
      {"Organization:", &ArticleHeaders::organization, kHeaderCapacity},
      {"Message-ID:", &ArticleHeaders::message_id, kHeaderCapacity},
      {"References:", &ArticleHeaders::references, kReferencesCapacity},
      {"Lines:", &ArticleHeaders::lines, kHeaderCapacity},
      {"Date:", &ArticleHeaders::date, kHeaderCapacity},
  };
  for (const Kept& k : kKept) {
    const std::string_view name(k.name);
    if (!key_matches(line, name)) continue;
    std::string_view value = line.substr(name.size());
    // Only spaces: a tab after the name is part of the value, as the server sent it.
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    std::string& field = h.*k.field;
    field.assign(value.substr(0, k.capacity));
    return;
  }
}

}  // namespace

uint16_t parse_reply_code(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
  if (i < line.size() && line[i] == '+') ++i;
  if (i >= line.size() || !isdigit(static_cast<unsigned char>(line[i]))) return 0;
  unsigned value = 0;
  // The mask after each digit keeps the value below 65536, so a long run of digits cannot
  // overflow: "70000" wraps to 70000 - 65536 = 4464.
  for (; i < line.size() && isdigit(static_cast<unsigned char>(line[i])); ++i)
    value = (value * 10 + static_cast<unsigned>(line[i] - '0')) & 0xFFFFu;
  return static_cast<uint16_t>(value);
}

void nntp_send(NewsRun& run, std::string_view text) {
  run.nntp.reply_line.clear();
  run.nntp.reply_code = 0;
  sock_send_line(run.nntp.link, text);
}

int nntp_connect(NewsRun& run) {
  NntpState& n = run.nntp;
  n.reply_line.clear();
  n.reply_code = 0;
  // Copied before connecting, so that both limits already hold while the greeting is read.
  n.link.drain_wait_ms = run.settings.drain_wait_ms;
  n.link.reply_limit_s = run.settings.reply_limit_s;
  if (transport_connect(n.link, run.host_name) < 0) return -1;
  return nntp_greeting(run);
}

int nntp_greeting(NewsRun& run) {
  NntpState& n = run.nntp;
  read_reply(n);
  // Logged before it is judged, so the server's own words are on record for a refusal too.
  net_log(1, "\n - NNTP> %s", n.reply_line.c_str());
  switch (n.reply_code) {
    case 200:
      // The space after \xFE also ends the hex escape; the C of "Connection" would otherwise be
      // read as another hex digit.
      net_log(echo_moreinfo(run), "\n \xFE Connection to %s accepted...", run.host_name.c_str());
      return n.link.fd;
    case 502:
      net_log(1, "\n \xFE Connection to %s refused... try again later.", run.host_name.c_str());
      break;
    case 503:
      net_log(1, "\n \xFE NNTP service unavailable. Connection to %s refused.",
              run.host_name.c_str());
      break;
    // A 201 ends here too, as does a server that hung up without a greeting, whose code is 0.
    default:
      net_log(1, "\n \xFE Unknown NNTP error. Connection to %s failed.", run.host_name.c_str());
      break;
  }
  // Nobody will use a refused connection; leaving it open would only hold the server's slot.
  transport_close(n.link);
  return -1;
}

bool nntp_authenticate(NewsRun& run) {
  NntpState& n = run.nntp;
  net_log(echo_moreinfo(run), "\n \xFE Server requested authentication information.");
  status_command(run, "authinfo user " + run.host_user);
  // Only 381 leads on to the password. Even a 281 at this point ends the exchange, with the
  // password unsent.
  if (n.reply_code != 381) {
    net_log(1, "\n \xFE Unknown AUTHINFO response %s.", n.reply_line.c_str());
    return false;
  }
  status_command(run, "authinfo pass " + run.host_password);
  if (n.reply_code == 281) {
    net_log(echo_moreinfo(run),
            "\n \xFE Authentication accepted.  Continuing news retrieval session.");
    return true;
  }
  net_log(1, "\n \xFE Authentication failed.  Aborting news session.");
  return false;
}

void nntp_slave(NewsRun& run) { status_command(run, "SLAVE"); }

int nntp_group(NewsRun& run, std::string_view name) {
  NntpState& n = run.nntp;
  status_command(run, "GROUP " + std::string(name));
  switch (n.reply_code) {
    case 211: {
      uint32_t numbers[3];
      read_numbers(n.reply_line, numbers, 3);
      n.group_count = numbers[0];
      n.group_low = numbers[1];
      n.group_high = numbers[2];
      return 1;
    }
    // From here down the group numbers stay those of the last 211, so they describe the named
    // group only after a result of 1.
    case 411:
      return 0;
    case 480:
      return -1;
    default:
      net_log(echo_moreinfo(run), "\n \xFE Unknown GROUP response : %s", n.reply_line.c_str());
      return 0;
  }
}

int nntp_next(NewsRun& run) {
  NntpState& n = run.nntp;
  status_command(run, "NEXT");
  if (n.reply_code == 223) {
    const std::string& line = n.reply_line;
    const size_t open = line.find('<');
    std::string id;
    if (open != std::string::npos) {
      const size_t close = line.find('>', open);
      id = line.substr(open, close == std::string::npos ? std::string::npos : close - open);
    }
    // Leaves room for the bracket added next: "<" and 300 letters are 301 characters, cut to 254,
    // and ">" makes 255. Without a "<" in the line the result is just ">".
    cut(&id, kMessageIdCapacity - 1);
    id += '>';
    n.next_message_id = id;
    return 1;
  }
  // The normal end of a group, so it is not logged. Other codes are logged but give the same 0,
  // and next_message_id keeps its old value either way.
  if (n.reply_code == 421) return 0;
  net_log(echo_moreinfo(run), "\n \xFE Unknown NEXT error : %s", n.reply_line.c_str());
  return 0;
}

ArticleResult fetch_head(NewsRun& run, uint32_t number) {
  NntpState& n = run.nntp;
  // Without this, a header missing from the article would show the previous article's value.
  n.headers = ArticleHeaders{};
  std::string line;
  command(run, "HEAD " + std::to_string(number), kHeadLineCapacity, &line);
  n.reply_line = line.substr(0, kReplyLineCapacity - 1);
  switch (n.reply_code) {
    case 221:
      break;
    case 423:
      if (!run.settings.quiet) net_print("%-53.53s", "Expired article.");
      return ArticleResult::kUnavailable;
    default:
      net_log(echo_moreinfo(run), "\n \xFE Unknown chead error : %s", line.c_str());
      return gone_or_failed(n.link);
  }
  for (;;) {
    sock_read_line(n.link, &line, kHeadLineCapacity);
    // Tested before the line is used, so that a header broken off by a lost connection is not
    // stored.
    if (reply_lost(n.link, line)) return ArticleResult::kIncomplete;
    if (line == ".") break;
    // The name counts towards this cut: after "Path:" at most 1020 characters are left, so the
    // path's own limit of 1027 does not come into play.
    cut(&line, kHeadLineCut);
    keep_header(n.headers, line);
  }
  // Waits until all lines are in, because From may follow Reply-To or come more than once.
  if (n.headers.reply_to.empty()) n.headers.reply_to = n.headers.from;
  if (n.headers.subject.empty()) n.headers.subject = kNoSubject;
  return ArticleResult::kDone;
}

ArticleResult fetch_body(NewsRun& run, uint32_t number, const BodyLineSink& on_line,
                         const std::function<bool()>& on_text) {
  NntpState& n = run.nntp;
  std::string line;
  command(run, "BODY " + std::to_string(number), kBodyLineCapacity, &line);
  n.reply_line = line.substr(0, kReplyLineCapacity - 1);
  switch (n.reply_code) {
    case 222:
      break;
    case 423:
      return ArticleResult::kUnavailable;
    default:
      net_log(echo_moreinfo(run), "\n \xFE Unknown BODY error : %s", line.c_str());
      return gone_or_failed(n.link);
  }
  if (on_text && !on_text()) return ArticleResult::kFailed;
  for (;;) {
    sock_read_line(n.link, &line, kBodyLineCapacity);
    if (reply_lost(n.link, line)) return ArticleResult::kIncomplete;
    if (line == ".") return ArticleResult::kDone;
    // The sink gets a view of line, which the next read overwrites, so it must copy what it wants
    // to keep.
    if (!on_line(line)) return ArticleResult::kFailed;
  }
}

ListStatus nntp_list_status(NewsRun& run) {
  NntpState& n = run.nntp;
  read_reply(n);
  // 215 answers LIST and 231 answers NEWGROUPS; either is accepted whichever command was sent.
  if (n.reply_code == 215 || n.reply_code == 231) return ListStatus::kFollows;
  if (n.reply_code == 480) return ListStatus::kAuthRequired;
  net_log(echo_moreinfo(run), "\n \xFE Unknown saveactive error : %s", n.reply_line.c_str());
  return ListStatus::kFailed;
}

ListLine nntp_list_line(NewsRun& run, std::string* line) {
  sock_read_line(run.nntp.link, line, kReplyLineCapacity);
  // Comes before the look at the text, so that half a line is not handed over as a list entry.
  if (reply_lost(run.nntp.link, *line)) return ListLine::kLost;
  return *line == "." ? ListLine::kEnd : ListLine::kLine;
}

PostStart nntp_post_start(NewsRun& run) {
  NntpState& n = run.nntp;
  status_command(run, "POST");
  // Any status that begins with 3 will do. The test for empty covers a server that gave no answer.
  if (!n.reply_line.empty() && n.reply_line[0] == '3') return PostStart::kGoAhead;
  return n.reply_code == 440 ? PostStart::kNotAllowed : PostStart::kFailed;
}

void nntp_post_line(NewsRun& run, std::string_view line) {
  if (!line.empty() && line.front() == '.') {
    // A lone "." in the text goes out as ".." and so cannot end the article early. The real end
    // mark must go through nntp_send, which doubles nothing.
    sock_send_line(run.nntp.link, "." + std::string(line));
    return;
  }
  sock_send_line(run.nntp.link, line);
}

PostEnd nntp_post_reply(NewsRun& run) {
  NntpState& n = run.nntp;
  read_reply(n);
  if (!n.reply_line.empty() && n.reply_line[0] == '2') return PostEnd::kAccepted;
  return n.reply_code == 441 ? PostEnd::kRefused : PostEnd::kFailed;
}

void nntp_quit(NewsRun& run) {
  // Sent past nntp_send, so reply_line and reply_code still hold the last answer.
  sock_send_line(run.nntp.link, "QUIT");
  transport_close(run.nntp.link);
}
