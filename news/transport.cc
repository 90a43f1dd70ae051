#include "news/transport.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace {

constexpr char kSkippingText[] = "\n *DEBUG* Skipping read since buffer mostly full \n";
constexpr char kSleepingText[] = "\n *DEBUG* Sleeping since no \\n is in the buffer \n";
constexpr char kBailingText[] = "\n *DEBUG* Bailing on waiting... it's been 5 seconds...\n";
constexpr char kDrainOverText[] =
    "\n ! The server sent %zu bytes in %lld seconds that nothing had asked for: the "
    "connection is taken as lost.";
constexpr char kReplyOverText[] =
    "\n ! The server's reply took more than %d seconds (REPLYLIMIT): the connection is "
    "taken as lost.";

void ensure_buffer(LineTransport& t) {
  if (!t.pending) t.pending = std::make_unique<char[]>(kPendingBufferSize);
}

void empty_pending(LineTransport& t) {
  t.pending_start = 0;
  t.pending_length = 0;
}

// Data is there to receive only when the count query works and says so; a closed
// connection is never asked again.
bool data_waiting(const LineTransport& t) {
  return !t.closed && t.fd >= 0 && plat::bytes_waiting(t.fd) > 0;
}

const char* find_lf(const LineTransport& t) {
  return static_cast<const char*>(
      memchr(t.pending.get() + t.pending_start, '\n', t.pending_length));
}

// Receives at most want bytes behind what is pending. False when nothing fits.
bool receive_more(LineTransport& t, size_t want) {
  if (t.pending_start > 0) {
    memmove(t.pending.get(), t.pending.get() + t.pending_start, t.pending_length);
    t.pending_start = 0;
  }
  // One byte stays free: the buffer is NUL-terminated text in its full size.
  const size_t room = kPendingBufferSize - 1 - t.pending_length;
  want = std::min(want, room);
  if (want == 0) return false;
  const int64_t n = plat::sock_recv(t.fd, t.pending.get() + t.pending_length, want);
  if (n <= 0) {
    t.closed = true;
    return true;
  }
  t.pending_length += static_cast<size_t>(n);
  return true;
}

void take_line(LineTransport& t, std::string* line, size_t capacity) {
  const char* begin = t.pending.get() + t.pending_start;
  size_t text = t.pending_length;
  size_t used = t.pending_length;
  if (const char* lf = find_lf(t)) {
    text = static_cast<size_t>(lf - begin);
    used = text + 1;
    if (text > 0 && begin[text - 1] == '\r') --text;
  }
  line->assign(begin, std::min(text, capacity - 1));
  t.pending_start += used;
  t.pending_length -= used;
  if (t.pending_length == 0) empty_pending(t);
}

}  // namespace

bool start_sockets() { return plat::start_sockets(); }

int transport_connect(LineTransport& t, std::string_view host) {
  transport_close(t);
  plat::ConnectError err = plat::ConnectError::kNone;
  const int fd = plat::tcp_connect(host, kNntpPort, &err);
  const std::string shown(host);
  switch (err) {
    case plat::ConnectError::kNone:
      break;
    case plat::ConnectError::kSocket:
      return -1;
    case plat::ConnectError::kResolve:
    case plat::ConnectError::kBadAddress:  // a port that is no port names no host either
      net_log(1, "\n \xFE Error : Cannot resolve host %s", shown.c_str());
      return -1;
    case plat::ConnectError::kConnect:
      net_log(1, "\n \xFE Error : Unable to connect to %s", shown.c_str());
      return -1;
  }
  if (fd < 0) return -1;
  ensure_buffer(t);
  t.fd = fd;
  t.closed = false;
  t.last_end = LineEnd::kLineEnd;
  t.reply_deadline_ms = -1;
  return fd;
}

void transport_close(LineTransport& t) {
  if (t.fd >= 0) plat::sock_close(t.fd);
  t.fd = -1;
  t.closed = false;
  t.reply_deadline_ms = -1;
  empty_pending(t);
}

void drain_socket(LineTransport& t) {
  // A connection known to be gone has nothing left to drain: its pause would be time lost.
  const int wait = t.closed || t.fd < 0 ? 0 : std::max(0, t.drain_wait_ms);
  if (wait > 0) plat::clock().sleep_ms(wait);
  char scratch[kDrainChunk];
  size_t thrown = 0;
  const int64_t began = plat::clock().monotonic_ms();
  while (data_waiting(t)) {
    const int64_t n = plat::sock_recv(t.fd, scratch, sizeof scratch);
    if (n <= 0) {
      t.closed = true;
      break;
    }
    thrown += static_cast<size_t>(n);
    const int64_t spent = plat::clock().monotonic_ms() - began;
    if (thrown > kDrainByteBudget || spent > kDrainTimeBudgetMs) {
      net_log(1, kDrainOverText, thrown, static_cast<long long>(spent / 1000));
      t.closed = true;
      break;
    }
    if (wait > 0) plat::clock().sleep_ms(std::min(kDrainPollMs, wait));
  }
  empty_pending(t);
}

size_t sock_send_line(LineTransport& t, std::string_view text) {
  drain_socket(t);
  t.reply_deadline_ms =
      plat::clock().monotonic_ms() + int64_t{std::max(1, t.reply_limit_s)} * 1000;
  if (t.fd >= 0 && !t.closed) {
    // Text and line end go out in one send: the server sees the same bytes as from two, but a
    // lone CR LF behind a command would wait for the server's delayed acknowledgement.
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text).append("\r\n");
    // A failure means the peer is gone; the reply then awaited must not be waited for.
    if (plat::sock_send(t.fd, line.data(), line.size()) < static_cast<int64_t>(line.size()))
      t.closed = true;
  }
  return text.size() + 2;
}

size_t sock_read_line(LineTransport& t, std::string* line, size_t capacity) {
  ensure_buffer(t);
  if (capacity == 0) capacity = 1;
  int waits = 0;
  int64_t wait_end = -1;  // monotonic ms at which the wait under way is over; -1: none
  for (;;) {
    if (t.reply_deadline_ms >= 0 && !t.closed &&
        plat::clock().monotonic_ms() >= t.reply_deadline_ms) {
      // Whatever came is part of a reply that is not whole: none of it may be used.
      net_log(1, kReplyOverText, t.reply_limit_s);
      t.closed = true;
      empty_pending(t);
      t.last_end = LineEnd::kClosed;
      break;
    }
    const bool available = data_waiting(t);
    if (t.pending_length > 0 && t.pending_length + capacity > kPendingBufferSize) {
      net_print("%s", kSkippingText);
      t.last_end = find_lf(t) ? LineEnd::kLineEnd : LineEnd::kBufferFull;
      break;
    }
    if (available) {
      if (receive_more(t, capacity - 1)) continue;
      // Only with capacity 1 and a full buffer: nothing can be taken in, hand over a line.
      t.last_end = find_lf(t) ? LineEnd::kLineEnd : LineEnd::kBufferFull;
      break;
    }
    if (t.pending_length > 0 && find_lf(t)) {
      t.last_end = LineEnd::kLineEnd;
      break;
    }
    if (t.closed || t.fd < 0) {
      t.closed = true;
      t.last_end = LineEnd::kClosed;
      break;
    }
    // One counted wait is one whole second, as the sleep it stands for: bytes that come during
    // it are taken in at once, and the wait goes on for the rest of its second. Counting every
    // arrival instead would cut a line sent in many small pieces long before the minute is up.
    const int64_t now = plat::clock().monotonic_ms();
    if (wait_end < 0) {
      if (t.pending_length > 0) net_print("%s", kSleepingText);
      wait_end = now + kReadWaitMs;
    }
    int64_t until = wait_end;
    if (t.reply_deadline_ms >= 0) until = std::min(until, t.reply_deadline_ms);
    const plat::Readiness r =
        plat::clock().wait_readable(t.fd, static_cast<int>(std::max<int64_t>(0, until - now)));
    if (r == plat::Readiness::kClosed || r == plat::Readiness::kError) {
      // Whatever came before the close is still received and handed out by the loop.
      if (plat::bytes_waiting(t.fd) <= 0) t.closed = true;
      continue;
    }
    if (r == plat::Readiness::kReadable && data_waiting(t) &&
        plat::clock().monotonic_ms() < wait_end)
      continue;
    wait_end = -1;
    if (++waits > kReadWaitLimit) {
      net_print("%s", kBailingText);
      t.last_end = LineEnd::kBailed;
      break;
    }
  }
  take_line(t, line, capacity);
  return line->size();
}

bool reply_lost(const LineTransport& t, std::string_view line) {
  if (t.last_end == LineEnd::kClosed) return true;
  return t.last_end == LineEnd::kBailed && line.empty();
}
