// The line transport under the NNTP commands: one TCP connection, the pending buffer of bytes
// received but not yet returned as lines, the drain before every line sent, and the bounded
// wait of the line reader (61 counted waits of a second each, cut short by a line end or a
// close, never by a mere piece of a line), and the two bounds a server that never stops
// sending meets: the drain's budget and the time limit of a reply. Waiting goes through
// plat::clock(), so tests run a minute of silence on a virtual clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

inline constexpr size_t kPendingBufferSize = 65536;   // bytes, NUL included
inline constexpr size_t kDrainChunk = 8192;           // bytes per receive while draining
inline constexpr int kReadWaitLimit = 60;             // the reader gives up past 60: 61 waits
inline constexpr int kReadWaitMs = 1000;              // one counted wait
inline constexpr int kDefaultDrainWaitMs = 500;       // DRAINWAIT when NET.INI has none
inline constexpr int kDrainPollMs = 100;              // pause between drain reads, at most
inline constexpr uint16_t kNntpPort = 119;

// A drain that has thrown away more than this many bytes, or has gone on reading for longer
// than this (its first pause not counted), ends as a lost connection: stray bytes are a few
// lines left of an earlier reply, and a server that keeps sending faster than they are thrown
// away would otherwise keep the next command from ever going out.
inline constexpr size_t kDrainByteBudget = size_t{8} << 20;  // 8 MiB
inline constexpr int kDrainTimeBudgetMs = 30000;
// REPLYLIMIT: the seconds from a command to the last line of its reply. A server that sends a
// listing or an article without end, or one byte now and then, ends as a lost connection then.
// Six hours by default: a live server is never cut off, and the listing of a large one (500,000
// groups, about 27 MB) takes nearly five hours over a 14.4k modem (1.6 KB/s).
inline constexpr int kDefaultReplyLimitS = 21600;
inline constexpr int kMaxReplyLimitS = 86400;

// Capacities the callers pass to sock_read_line (the line gets at most capacity - 1 bytes).
inline constexpr size_t kStatusLineCapacity = 1025;
inline constexpr size_t kHeadLineCapacity = 4095;
inline constexpr size_t kBodyLineCapacity = 4096;

// How the last sock_read_line call ended.
enum class LineEnd {
  kLineEnd,     // a line with its CR LF or LF
  kBufferFull,  // the pending buffer was nearly full; a line or everything pending returned
  kBailed,      // 61 waits without a line end; what was pending (possibly nothing) returned
  kClosed,      // the connection is closed (or receiving failed) and no line end came
};

// One connection and the reader's state. One per run; reused for each server.
struct LineTransport {
  int fd = -1;
  // Set once the peer has closed or a receive or send failed: no wait is made on the
  // connection after that, and reads return what is pending, then empty lines at once.
  bool closed = false;
  int drain_wait_ms = kDefaultDrainWaitMs;  // DRAINWAIT; the pause before each line sent
  int reply_limit_s = kDefaultReplyLimitS;  // REPLYLIMIT
  // Monotonic ms by which the reply to the last line sent must be read; -1: none (greeting).
  int64_t reply_deadline_ms = -1;
  LineEnd last_end = LineEnd::kLineEnd;
  // Bytes received, not yet returned: pending[pending_start, pending_start + pending_length).
  // Lines are taken from the front by moving pending_start, so a long listing is not copied
  // down once per line. Allocated on first use.
  std::unique_ptr<char[]> pending;
  size_t pending_start = 0;
  size_t pending_length = 0;
};

// True when sockets could be started (always, here; the caller keeps its failure branch).
bool start_sockets();

// Connects to host ("name", "1.2.3.4", either with ":port"; port 119 by default). Logs
// "Cannot resolve host" or "Unable to connect to" on failure. On success t is reset (pending
// emptied, closed cleared) and holds the socket, which is returned; -1 otherwise.
int transport_connect(LineTransport& t, std::string_view host);

// Closes the socket (if any) and forgets it; pending is emptied.
void transport_close(LineTransport& t);

// Pauses DRAINWAIT ms, throws away every byte the server has sent and nobody has read
// (pausing min(100, DRAINWAIT) ms between reads), then empties the pending buffer. Past the
// drain budget it logs a " ! " line and marks the connection closed.
void drain_socket(LineTransport& t);

// drain_socket, then the text and CR LF; the reply's time limit starts then. Returns text
// length + 2, whatever the sends did (a failed send marks the connection closed).
size_t sock_send_line(LineTransport& t, std::string_view text);

// The next line, without its line end, cut to capacity - 1 bytes (capacity >= 1). Returns the
// length of *line. t.last_end tells how the read ended. Shows the *DEBUG* texts. Once the
// reply's time limit has passed it logs a " ! " line, drops what is pending and marks the
// connection closed: the read ends as kClosed with an empty line.
size_t sock_read_line(LineTransport& t, std::string* line, size_t capacity);

// True when the last read ended because the connection is gone, or because the server sent
// nothing at all for 61 waits: a multi-line reply that has not reached "." is then incomplete.
bool reply_lost(const LineTransport& t, std::string_view line);
