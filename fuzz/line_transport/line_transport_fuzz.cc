// The news line reader against a server that sends arbitrary bytes in arbitrary pieces at
// arbitrary (virtual) times, with reads of every capacity and commands (each draining first)
// in between. Every byte the server sent is accounted for: each read takes the bytes from
// where the last one stopped up to its line end (or, without one, what was pending), and hands
// over exactly them without the line end, cut to the capacity; a command throws away what was
// unread. Nothing else is lost or invented, the pending buffer keeps its size, no read waits
// more than its 61 seconds, a read gives up only after all of them, and a closed connection
// is the only one that reads as closed.
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/log.h"
#include "fuzz/check.h"
#include "fuzz/scripted_peer.h"
#include "fuzz/work_dir.h"
#include "news/transport.h"
#include "platform/clock.h"
#include "tests/support/stdout_capture.h"

namespace {

constexpr int64_t kDelays[8] = {0, 1, 100, 999, 1000, 2500, 30000, 70000};
constexpr size_t kCapacities[8] = {0, 1, 2, 80, kStatusLineCapacity, kHeadLineCapacity,
                                   kBodyLineCapacity, 70000};
constexpr int64_t kReadLimitMs = (kReadWaitLimit + 1) * kReadWaitMs;
// Bytes one input may have the server send: room for a pending buffer filled twice over,
// while a fill of line ends (one read each) stays quick.
constexpr size_t kMaxPlanned = 1 << 17;

size_t socket_waiting(int fd) {
  int n = 0;
  FUZZ_CHECK(ioctl(fd, FIONREAD, &n) == 0 && n >= 0);
  return static_cast<size_t>(n);
}

struct Reader {
  LineTransport& t;
  fuzz_support::ScriptedPeer& peer;
  plat::VirtualClock& clock;
  size_t pos = 0;  // bytes of the server's stream the reader is done with

  // Where the reader stands in the stream now: what was written, less what is still in the
  // socket or pending.
  size_t position() const {
    return peer.written().size() - socket_waiting(t.fd) - t.pending_length;
  }

  void read(size_t capacity) {
    const int64_t start = clock.monotonic_ms();
    std::string line;
    const size_t n = sock_read_line(t, &line, capacity);
    const int64_t elapsed = clock.monotonic_ms() - start;
    const size_t cut = (capacity == 0 ? 1 : capacity) - 1;
    FUZZ_CHECK(n == line.size() && line.size() <= cut);
    FUZZ_CHECK(t.pending_length < kPendingBufferSize);
    const size_t now = position();
    FUZZ_CHECK(now >= pos);
    const std::string segment = peer.written().substr(pos, now - pos);
    pos = now;
    if (t.last_end == LineEnd::kLineEnd) {
      FUZZ_CHECK(!segment.empty() && segment.back() == '\n');
      FUZZ_CHECK(segment.find('\n') == segment.size() - 1);
      std::string text = segment.substr(0, segment.size() - 1);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      FUZZ_CHECK(line == text.substr(0, cut));
    } else {
      FUZZ_CHECK(segment.find('\n') == std::string::npos);
      FUZZ_CHECK(line == segment.substr(0, cut));
    }
    FUZZ_CHECK(elapsed >= 0 && elapsed <= kReadLimitMs);
    if (t.last_end == LineEnd::kBailed) FUZZ_CHECK(elapsed == kReadLimitMs);
    if (t.last_end == LineEnd::kClosed) FUZZ_CHECK(peer.closed() && socket_waiting(t.fd) == 0);
    if (t.closed) FUZZ_CHECK(peer.closed());
  }

  void command() {
    sock_send_line(t, "COMMAND");
    FUZZ_CHECK(t.pending_length == 0);
    if (!t.closed) FUZZ_CHECK(socket_waiting(t.fd) == 0);
    pos = position();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  set_net_data(fuzz_support::work_dir("line-transport-fuzz"));
  plat::VirtualClock clock(0);
  plat::ScopedClock scoped(&clock);
  fuzz_support::ScriptedPeer peer;
  clock.on_advance = [&peer](int64_t now) { peer.pump(now); };

  LineTransport t;
  t.fd = peer.client_fd();
  t.drain_wait_ms = (data[0] & 3) == 0 ? 0 : (data[0] & 3) == 1 ? 100 : kDefaultDrainWaitMs;
  Reader reader{t, peer, clock};

  // The server's script and the reader's steps are taken from the same records.
  enum { kChunk, kFill, kRead, kCommand, kClose };
  struct Step {
    bool read;
    size_t capacity;
  };
  std::vector<Step> steps;
  int64_t at = 0;
  size_t planned = 0;
  size_t i = 1;
  while (i < size) {
    const uint8_t b = data[i++];
    const int kind = (b & 7) < 2 ? kChunk : (b & 7) == 2 ? kFill : (b & 7) == 5 ? kCommand
                     : (b & 7) == 6 ? kClose : kRead;
    const int64_t delay = kDelays[(b >> 3) & 7];
    if (kind == kChunk) {
      const size_t len = i < size ? data[i++] : 0;
      const size_t take = std::min(len, size - i);
      at += delay;
      peer.write_at(at, std::string(reinterpret_cast<const char*>(data) + i, take));
      planned += take;
      i += take;
    } else if (kind == kFill) {
      // Runs of one byte, so that a few input bytes can fill the pending buffer.
      const size_t count = i < size ? (data[i++] + 1u) * 512u : 512u;
      const char fill = i < size ? static_cast<char>(data[i++]) : 'x';
      if (planned + count > kMaxPlanned) continue;
      at += delay;
      peer.write_at(at, std::string(count, fill));
      planned += count;
    } else if (kind == kClose) {
      at += delay;
      peer.close_at(at);
    } else {
      steps.push_back(Step{kind == kRead, kCapacities[(b >> 3) & 7]});
    }
  }

  {
    StdoutCapture quiet;  // the *DEBUG* texts
    peer.pump(0);
    for (const Step& step : steps) {
      if (step.read) {
        reader.read(step.capacity);
      } else {
        reader.command();
      }
    }
    // Then the rest of the script and the close, read until everything is taken: each read
    // takes a byte at least, or waits its minute.
    peer.close_at(at);
    const size_t limit = planned + static_cast<size_t>(at / kReadLimitMs) + 16;
    for (size_t rounds = 0; rounds < limit; ++rounds) {
      reader.read(kBodyLineCapacity);
      if (t.last_end == LineEnd::kClosed && t.pending_length == 0) break;
    }
    FUZZ_CHECK(peer.closed() && t.last_end == LineEnd::kClosed);
    FUZZ_CHECK(reader.pos == peer.written().size());
  }
  return 0;
}
