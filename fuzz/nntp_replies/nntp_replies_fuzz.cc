// news's command layer against a server that answers each command with arbitrary bytes,
// possibly in two pieces with a pause between, possibly closing after. Each record of the
// input is one command (greeting, AUTHINFO, SLAVE, GROUP, NEXT, HEAD, BODY, LIST, the listing
// refresh, POST) with its reply. Checked for each: the exact command text sent; a result that
// agrees with the reply code; kept texts within their capacities and taken from what the
// server sent (nothing invented, nothing stale from an earlier command); GROUP's numbers as
// the reply gives them; a multi-line reply handed over line by line up to "." when it came
// whole; a listing file that is replaced only by a complete listing; a password that never
// reaches the console or the log.
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "fuzz/check.h"
#include "fuzz/scripted_peer.h"
#include "fuzz/work_dir.h"
#include "news/newsrc.h"
#include "news/nntp.h"
#include "news/run.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "tests/support/stdout_capture.h"

namespace {

using fuzz_support::ScriptedPeer;

const std::string& work_dir() { return fuzz_support::work_dir("nntp-replies-fuzz"); }

constexpr int64_t kStart = 1773997200;  // 2026-03-20 09:00 UTC
constexpr int64_t kPauses[4] = {0, 1500, 30000, 70000};
constexpr int64_t kNoBailPause = 60000;  // a pause shorter than the reader's minute
constexpr uint32_t kStale = 4294967281u;
constexpr char kUser[] = "fuzzuser";
constexpr char kPassword[] = "Pw7qPw7qSecret";
constexpr char kOldListing[] = "old.group 1\r\n";

enum Op { kGreeting, kAuth, kSlave, kGroup, kNext, kHead, kBody, kList, kRefresh, kPost, kOps };

// The lines of a reply as the reader hands them over, for a reply that came whole: after the
// status line, up to the line ".", each cut to capacity - 1. False when there is no "." line.
bool reply_lines(const std::string& reply, size_t capacity, std::vector<std::string>* lines) {
  lines->clear();
  size_t at = reply.find('\n');
  if (at == std::string::npos) return false;
  ++at;
  for (;;) {
    const size_t lf = reply.find('\n', at);
    if (lf == std::string::npos) return false;
    std::string line = reply.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line.resize(std::min(line.size(), capacity - 1));
    at = lf + 1;
    if (line == ".") return true;
    lines->push_back(line);
  }
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

struct Session {
  plat::VirtualClock clock{kStart};
  plat::ScopedClock scoped{&clock};
  std::unique_ptr<ScriptedPeer> peer;
  NewsRun run;
  bool secret_sent = false;  // the server itself sent the password text

  Session() {
    run.net_data = work_dir();
    run.host_name = "news.example";
    run.host_user = kUser;
    run.host_password = kPassword;
    clock.on_advance = [this](int64_t now) {
      if (peer) peer->pump(now);
    };
    connect();
  }
  ~Session() {
    clock.on_advance = nullptr;
    transport_close(run.nntp.link);
  }

  void connect() {
    transport_close(run.nntp.link);
    peer = std::make_unique<ScriptedPeer>();
    run.nntp.link.fd = peer->client_fd();
    peer->release_client();  // transport_close closes it
    run.nntp.link.closed = false;
  }

  int64_t now() { return clock.monotonic_ms(); }
  bool from_server(const std::string& s) const {
    return s.empty() || peer->written().find(s) != std::string::npos;
  }
};

void check_state(const Session& s) {
  const NntpState& n = s.run.nntp;
  FUZZ_CHECK(n.reply_line.size() < kReplyLineCapacity);
  FUZZ_CHECK(n.next_message_id.size() <= kMessageIdCapacity);
  FUZZ_CHECK(n.link.pending_length < kPendingBufferSize);
  const ArticleHeaders& h = n.headers;
  FUZZ_CHECK(h.path.size() <= 1027 && h.references.size() <= 1027);
  FUZZ_CHECK(h.newsgroups.size() <= 4095);
  for (const std::string* v : {&h.from, &h.subject, &h.reply_to, &h.organization, &h.message_id,
                               &h.lines, &h.date}) {
    FUZZ_CHECK(v->size() <= 255);
  }
}

void run_op(Session& s, Op op, const std::string& reply, int64_t pause, size_t split,
            bool close_after, bool force) {
  NewsRun& run = s.run;
  NntpState& n = run.nntp;
  ScriptedPeer& peer = *s.peer;
  const std::string first = reply.substr(0, split), rest = reply.substr(split);
  peer.clear_replies();
  const size_t received_before = peer.received().size();
  // A reply comes whole when no pause is long enough for the reader to give up on it.
  const bool whole = !close_after && pause < kNoBailPause;
  std::string expected_sent;

  switch (op) {
    case kGreeting: {
      peer.write_at(s.now(), first);
      peer.write_at(s.now() + pause, rest);
      if (close_after) peer.close_at(s.now() + pause);
      peer.pump(s.now());
      const int r = nntp_greeting(run);
      FUZZ_CHECK((r >= 0) == (n.reply_code == 200));
      FUZZ_CHECK(r == -1 || r == n.link.fd);
      if (r < 0) FUZZ_CHECK(n.link.fd == -1);
      FUZZ_CHECK(n.reply_code == parse_reply_code(n.reply_line) && s.from_server(n.reply_line));
      break;
    }
    case kAuth: {
      // The first line of the reply answers the user name, the rest the password.
      const size_t lf = reply.find('\n');
      const std::string to_user = lf == std::string::npos ? reply : reply.substr(0, lf + 1);
      const std::string to_pass = lf == std::string::npos ? "" : reply.substr(lf + 1);
      peer.queue_reply(to_user, 0, "", false);
      peer.queue_reply(to_pass.substr(0, split), pause, to_pass.substr(std::min(split, to_pass.size())),
                       close_after);
      const bool ok = nntp_authenticate(run);
      expected_sent = std::string("authinfo user ") + kUser + "\r\n";
      const uint16_t user_code = parse_reply_code(to_user);
      if (user_code == 381) expected_sent += std::string("authinfo pass ") + kPassword + "\r\n";
      FUZZ_CHECK(ok == (user_code == 381 && n.reply_code == 281));
      break;
    }
    case kSlave:
      peer.queue_reply(first, pause, rest, close_after);
      nntp_slave(run);
      expected_sent = "SLAVE\r\n";
      FUZZ_CHECK(n.reply_code == parse_reply_code(n.reply_line));
      break;
    case kGroup: {
      peer.queue_reply(first, pause, rest, close_after);
      n.group_count = n.group_low = n.group_high = kStale;
      const int r = nntp_group(run, "alt.test");
      expected_sent = "GROUP alt.test\r\n";
      FUZZ_CHECK(n.reply_code == parse_reply_code(n.reply_line));
      FUZZ_CHECK(r == (n.reply_code == 211 ? 1 : n.reply_code == 480 ? -1 : 0));
      if (r != 1) {
        FUZZ_CHECK(n.group_count == kStale && n.group_low == kStale && n.group_high == kStale);
      } else if (!s.from_server(std::to_string(kStale))) {
        FUZZ_CHECK(n.group_count != kStale && n.group_low != kStale && n.group_high != kStale);
      }
      unsigned code = 0;
      unsigned long count = 0, low = 0, high = 0;
      char tail = 0;
      // Three plain numbers after the code read as they are written.
      if (r == 1 && sscanf(n.reply_line.c_str(), "%3u %9lu %9lu %9lu%c", &code, &count, &low,
                           &high, &tail) >= 4 &&
          (tail == 0 || tail == ' ') && n.reply_line.compare(0, 4, "211 ") == 0) {
        const std::string numbers = n.reply_line.substr(4);
        size_t a = 0;
        bool plain = true;
        for (int k = 0; k < 3 && plain; ++k) {
          const size_t b = numbers.find_first_not_of("0123456789", a);
          const std::string piece = numbers.substr(a, b - a);
          plain = all_digits(piece) && piece.size() <= 9 &&
                  (k == 2 ? (b == std::string::npos || numbers[b] == ' ') : (b != std::string::npos && numbers[b] == ' '));
          a = b == std::string::npos ? b : b + 1;
        }
        if (plain) {
          FUZZ_CHECK(n.group_count == count && n.group_low == low && n.group_high == high);
        }
      }
      break;
    }
    case kNext: {
      peer.queue_reply(first, pause, rest, close_after);
      n.next_message_id = "<earlier@example>";
      const int r = nntp_next(run);
      expected_sent = "NEXT\r\n";
      FUZZ_CHECK(r == (n.reply_code == 223 ? 1 : 0));
      const std::string& id = n.next_message_id;
      if (r == 0) {
        FUZZ_CHECK(id == "<earlier@example>");
      } else {
        FUZZ_CHECK(!id.empty() && id.back() == '>');
        FUZZ_CHECK(n.reply_line.find(id.substr(0, id.size() - 1)) != std::string::npos);
        FUZZ_CHECK((n.reply_line.find('<') == std::string::npos) == (id == ">"));
      }
      break;
    }
    case kHead: {
      peer.queue_reply(first, pause, rest, close_after);
      n.headers.organization = "stale organization";
      const ArticleResult r = fetch_head(run, 42);
      expected_sent = "HEAD 42\r\n";
      const ArticleHeaders& h = n.headers;
      FUZZ_CHECK(h.organization != "stale organization" || s.from_server(h.organization));
      if (r == ArticleResult::kDone) {
        FUZZ_CHECK(n.reply_code == 221);
        FUZZ_CHECK(h.subject == "No Subject" || s.from_server(h.subject));
        FUZZ_CHECK(h.reply_to == h.from || s.from_server(h.reply_to));
        FUZZ_CHECK(!h.subject.empty());
        for (const std::string* v : {&h.path, &h.from, &h.newsgroups, &h.organization,
                                     &h.message_id, &h.references, &h.lines, &h.date}) {
          FUZZ_CHECK(s.from_server(*v) && v->find('\n') == std::string::npos);
        }
      }
      if (r == ArticleResult::kUnavailable) FUZZ_CHECK(n.reply_code == 423);
      std::vector<std::string> lines;
      if (whole && parse_reply_code(reply) == 221 && reply_lines(reply, kHeadLineCapacity, &lines)) {
        FUZZ_CHECK(r == ArticleResult::kDone);
      }
      break;
    }
    case kBody: {
      peer.queue_reply(first, pause, rest, close_after);
      // With force, the sink cannot store a second line: the reading stops there, failed.
      std::vector<std::string> got;
      const ArticleResult r = fetch_body(run, 42, [&got, force](std::string_view line) {
        got.emplace_back(line);
        return !force || got.size() < 2;
      });
      if (force) {
        FUZZ_CHECK(got.size() <= 2);
        FUZZ_CHECK((got.size() == 2) == (r == ArticleResult::kFailed && n.reply_code == 222));
      }
      expected_sent = "BODY 42\r\n";
      for (const std::string& line : got) {
        FUZZ_CHECK(line.size() < kBodyLineCapacity && s.from_server(line));
        FUZZ_CHECK(line.find('\n') == std::string::npos);
      }
      FUZZ_CHECK(r != ArticleResult::kDone || n.reply_code == 222);
      FUZZ_CHECK(r != ArticleResult::kUnavailable || n.reply_code == 423);
      std::vector<std::string> want;
      if (whole && parse_reply_code(reply.substr(0, kBodyLineCapacity - 1)) == 222 &&
          reply.find('\n') < kBodyLineCapacity && reply_lines(reply, kBodyLineCapacity, &want)) {
        if (!force) FUZZ_CHECK(r == ArticleResult::kDone && got == want);
        if (force && want.size() >= 2) FUZZ_CHECK(got.size() == 2 && got[0] == want[0] && got[1] == want[1]);
      }
      break;
    }
    case kList: {
      peer.queue_reply(first, pause, rest, close_after);
      nntp_send(run, "LIST");
      const ListStatus status = nntp_list_status(run);
      expected_sent = "LIST\r\n";
      FUZZ_CHECK((status == ListStatus::kFollows) == (n.reply_code == 215 || n.reply_code == 231));
      FUZZ_CHECK((status == ListStatus::kAuthRequired) == (n.reply_code == 480));
      if (status != ListStatus::kFollows) break;
      std::vector<std::string> got;
      ListLine l = ListLine::kLine;
      for (size_t k = 0; k < 100000; ++k) {
        std::string line;
        l = nntp_list_line(run, &line);
        if (l != ListLine::kLine) break;
        FUZZ_CHECK(line.size() < kReplyLineCapacity && s.from_server(line));
        got.push_back(line);
      }
      FUZZ_CHECK(l != ListLine::kLine);
      std::vector<std::string> want;
      if (whole && reply.find('\n') < kReplyLineCapacity &&
          reply_lines(reply, kReplyLineCapacity, &want)) {
        FUZZ_CHECK(l == ListLine::kEnd && got == want);
      }
      break;
    }
    case kRefresh: {
      peer.queue_reply(first, pause, rest, close_after);
      const std::string path = listing_file_path(run);
      FUZZ_CHECK(plat::replace_file(path, kOldListing));
      // Five days old: new groups since then, unless forced.
      const time_t old = static_cast<time_t>(kStart - 5 * 86400);
      struct utimbuf times {old, old};
      FUZZ_CHECK(utime(path.c_str(), &times) == 0);
      const RefreshResult r = refresh_listing(run, force);
      expected_sent = force ? "LIST\r\n" : "NEWGROUPS 260315 090000\r\n";
      std::string after;
      FUZZ_CHECK(plat::read_file(path, &after));
      unlink(path.c_str());
      if (r != RefreshResult::kReceived) {
        FUZZ_CHECK(after == kOldListing);  // a failed refresh leaves the listing as it was
        FUZZ_CHECK(r != RefreshResult::kAuthRequired || n.reply_code == 480);
        break;
      }
      FUZZ_CHECK(n.reply_code == 215 || n.reply_code == 231);
      std::string added = after;
      if (!force) {
        FUZZ_CHECK(after.compare(0, strlen(kOldListing), kOldListing) == 0);
        added = after.substr(strlen(kOldListing));
      }
      // Every line written is a group name and a number.
      for (size_t at = 0; at < added.size();) {
        const size_t end = added.find("\r\n", at);
        FUZZ_CHECK(end != std::string::npos);
        const std::string line = added.substr(at, end - at);
        const size_t blank = line.find(' ');
        FUZZ_CHECK(blank != std::string::npos && blank > 0 && blank < kListingLineLimit);
        FUZZ_CHECK(s.from_server(line.substr(0, blank)));
        FUZZ_CHECK(all_digits(line.substr(blank + 1)));
        at = end + 2;
      }
      break;
    }
    case kPost: {
      // The status line answers POST, the article's lines get nothing, the rest answers ".".
      const size_t lf = reply.find('\n');
      const std::string to_post = lf == std::string::npos ? reply : reply.substr(0, lf + 1);
      const std::string to_end = lf == std::string::npos ? "" : reply.substr(lf + 1);
      peer.queue_reply(to_post, 0, "", false);
      peer.queue_reply("", 0, "", false);
      peer.queue_reply("", 0, "", false);
      peer.queue_reply(to_end, pause, "", close_after);
      const PostStart start = nntp_post_start(run);
      expected_sent = "POST\r\n";
      FUZZ_CHECK((start == PostStart::kGoAhead) == (!n.reply_line.empty() && n.reply_line[0] == '3'));
      if (start != PostStart::kGoAhead) break;
      nntp_post_line(run, ".dot");
      nntp_post_line(run, "plain");
      nntp_send(run, ".");
      const PostEnd end = nntp_post_reply(run);
      expected_sent += "..dot\r\nplain\r\n.\r\n";
      FUZZ_CHECK((end == PostEnd::kAccepted) == (!n.reply_line.empty() && n.reply_line[0] == '2'));
      FUZZ_CHECK(end != PostEnd::kRefused || n.reply_code == 441);
      break;
    }
    case kOps:
      break;
  }
  check_state(s);
  // The late rest of a reply the reader gave up on must not become the next command's
  // reply: it arrives now and the next command's drain throws it away.
  for (int k = 0; k < 200 && !peer.idle(); ++k) s.clock.advance_ms(1000);
  peer.pump(s.now());
  const std::string sent = peer.received().substr(received_before);
  if (op != kGreeting && sent != expected_sent) {
    fprintf(stderr, "command %d sent \"%s\", not \"%s\"\n", static_cast<int>(op), sent.c_str(),
            expected_sent.c_str());
  }
  FUZZ_CHECK(op == kGreeting || sent == expected_sent);
  if (peer.written().find(kPassword) != std::string::npos) s.secret_sent = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  set_net_data(work_dir());
  std::string shown;
  bool secret_sent = false;
  {
    Session s;
    s.run.settings.quiet = data[0] & 1;
    s.run.settings.moreinfo = !(data[0] & 2);
    s.run.nntp.link.drain_wait_ms = (data[0] & 4) ? kDefaultDrainWaitMs : 0;
    StdoutCapture out;
    size_t i = 1;
    while (i + 3 <= size) {
      const uint8_t code = data[i], len = data[i + 1], split_byte = data[i + 2];
      i += 3;
      const size_t take = std::min<size_t>(len, size - i);
      const std::string reply(reinterpret_cast<const char*>(data) + i, take);
      i += take;
      const Op op = static_cast<Op>((code & 15) % kOps);
      const int64_t pause = kPauses[(code >> 4) & 3];
      const bool close_after = code & 0x40;
      const bool force = code & 0x80;
      const size_t split = reply.size() * split_byte / 256;
      // A server that closed, or refused the greeting, is followed by a fresh connection.
      if (s.run.nntp.link.fd < 0 || s.run.nntp.link.closed || s.peer->closed()) s.connect();
      run_op(s, op, reply, pause, split, close_after, force);
    }
    shown = out.take();
    secret_sent = s.secret_sent;
  }
  std::string logged;
  (void)plat::read_file(work_dir() + "NEWS.LOG", &logged);
  unlink((work_dir() + "NEWS.LOG").c_str());
  if (!secret_sent) {
    FUZZ_CHECK(shown.find(kPassword) == std::string::npos);
    FUZZ_CHECK(logged.find(kPassword) == std::string::npos);
  }
  return 0;
}
