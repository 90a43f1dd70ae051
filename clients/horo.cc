#include "clients/horo.h"

#include <ctime>
#include <string>

#include "clients/say.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace {

// The server speaks first; the pause gives it time to, before the first look at the socket.
constexpr int kFirstPauseMs = 500;
constexpr size_t kTimeBytes = 4;

using clients::say;

// True once bytes are ready. A closed connection or a failed query ends the wait at once:
// nothing more can come, and waiting out the limit would only delay the answer.
bool wait_for_answer(int fd) {
  plat::Clock& clock = plat::clock();
  const int64_t deadline = clock.monotonic_ms() + kTimeAnswerWaitMs;
  for (;;) {
    const int64_t ready = plat::bytes_waiting(fd);
    if (ready > 0) return true;
    if (ready < 0) return false;
    const int64_t left = deadline - clock.monotonic_ms();
    if (left <= 0) return false;
    const plat::Readiness r = clock.wait_readable(fd, static_cast<int>(left));
    if (r == plat::Readiness::kClosed || r == plat::Readiness::kError) return false;
  }
}

// The calendar time the server sent, or 0. One receive: a time is four bytes or nothing.
int64_t receive_time(int fd, FILE* out) {
  say(out, "Sending request, waiting for response from remote server\n");
  plat::clock().sleep_ms(kFirstPauseMs);
  if (!wait_for_answer(fd)) return 0;
  uint8_t bytes[kTimeBytes];
  if (plat::sock_recv(fd, bytes, sizeof bytes) != static_cast<int64_t>(kTimeBytes)) return 0;
  // Shown as the bytes arrived, read little-endian with no conversion from network order;
  // the date and time lines show the converted value.
  const unsigned long as_arrived =
      static_cast<unsigned long>(bytes[0]) | static_cast<unsigned long>(bytes[1]) << 8 |
      static_cast<unsigned long>(bytes[2]) << 16 | static_cast<unsigned long>(bytes[3]) << 24;
  say(out, "lTime    = [%lu]\r\n", as_arrived);
  return time_from_wire(bytes);
}

}  // namespace

int64_t time_from_wire(const uint8_t bytes[4]) {
  const uint32_t since_1900 =
      static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
      static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
  // A 32-bit calendar time: the sum wraps, and the top half of the range lies before 1970.
  return static_cast<int32_t>(since_1900 + kTimeEpochShift);
}

int time_query(std::string_view server, FILE* out) {
  const std::string name(server);
  plat::ConnectError err = plat::ConnectError::kNone;
  const int fd = plat::tcp_connect(server, kTimePort, &err);
  switch (err) {
    case plat::ConnectError::kNone:
      break;
    case plat::ConnectError::kSocket:
      say(out, "ERROR: Unable to create socket\r\n\n");
      return 1;
    case plat::ConnectError::kResolve:
    case plat::ConnectError::kBadAddress:  // a port we cannot use: no address to connect to
      say(out, "\xFE Error : Cannot resolve host %s\r\n\n", name.c_str());
      return 1;
    case plat::ConnectError::kConnect:
      say(out, "\xFE Error : Unable to connect to %s\r\n\n", name.c_str());
      return 1;
  }
  const int64_t t = receive_time(fd, out);
  // Time 0 is shown too when nothing came: the epoch in local time, then the failure line.
  const struct tm local = plat::local_time(t);
  say(out, "Date: [mm/dd/yyyy] = [%d/%d/%d]\r\n", local.tm_mon + 1, local.tm_mday,
      local.tm_year + 1900);
  say(out, "Time: [hh:mi:ss] = [%d:%d:%d]\r\n", local.tm_hour, local.tm_min, local.tm_sec);
  plat::sock_close(fd);
  if (t == 0) {
    say(out, "Unable to get time\r\n");
    return 1;
  }
  return 0;
}

int horo_main(int argc, char** argv, FILE* out) {
  if (!plat::start_sockets()) return 1;
  if (argc != 2) {
    say(out, " Horo: Incorrect Command Line Arguments Specified\r\n\n");
    return 1;
  }
  return time_query(argv[1], out);
}
