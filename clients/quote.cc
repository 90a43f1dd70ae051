#include "clients/quote.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "clients/say.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/socket.h"

namespace {

// The server speaks first and may take a moment to compose; let its text pile up before the
// first look.
constexpr int kFillPauseMs = 1500;
// Looks for the first bytes: one a second, thirty in all.
constexpr int kAnswerPolls = 30;
constexpr int kAnswerPollMs = 1000;
// After each chunk, looks for more: 31 looks half a second apart, 15 seconds at most.
constexpr int kMorePolls = 31;
constexpr int kMorePollMs = 500;
// The BBS colour code: byte 3 and a colour digit.
constexpr char kColourCode = 3;

using clients::say;

// True when bytes are ready within the polls. A connection closed without a word ends the
// polls at once: nothing can come any more.
bool wait_for_quote(int fd, FILE* out) {
  for (int poll = 0; poll < kAnswerPolls; ++poll) {
    if (plat::bytes_waiting(fd) > 0) return true;
    say(out, ".");
    const plat::Readiness r = plat::clock().wait_readable(fd, kAnswerPollMs);
    if (r == plat::Readiness::kClosed || r == plat::Readiness::kError) return false;
  }
  return false;
}

// Gives the server up to 15 seconds to send its next chunk; returns early when it does, or
// when it has closed the connection.
void wait_for_more(int fd) {
  for (int poll = 1; poll <= kMorePolls; ++poll) {
    if (plat::bytes_waiting(fd) != 0 || poll == kMorePolls) return;
    const plat::Readiness r = plat::clock().wait_readable(fd, kMorePollMs);
    if (r == plat::Readiness::kClosed || r == plat::Readiness::kError) return;
  }
}

// Collects chunks while the server keeps sending, up to capacity characters. The text is a
// string: what follows a NUL byte within a chunk is lost.
size_t receive_all(int fd, std::string* text, size_t capacity) {
  text->clear();
  char chunk[kQuoteChunkSize];
  for (;;) {
    if (plat::bytes_waiting(fd) <= 0 || text->size() >= capacity) return text->size();
    const int64_t n = plat::sock_recv(fd, chunk, sizeof chunk);
    if (n <= 0) return text->size();
    size_t len = strnlen(chunk, static_cast<size_t>(n));
    // Cut to what is left rather than drop the chunk: a server that sends more than the
    // buffer holds in one go would otherwise leave nothing at all.
    len = std::min(len, capacity - text->size());
    text->append(chunk, len);
    if (text->size() >= capacity) return text->size();
    wait_for_more(fd);
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const int64_t n = plat::fd_write_mode(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Title line and quotation, in binary mode, the file shared with anyone. A file that cannot
// be opened is skipped without a word; one that cannot be written whole is emptied again, so
// the BBS never shows a cut quotation.
void write_quote_file(std::string_view path, const std::string& text) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | plat::kBinary;
  constexpr int kPerm = plat::kPermRead | plat::kPermWrite;
  const int fd = plat::open_shared(path, kFlags, kPerm, plat::Share::kDenyNone);
  if (fd < 0) return;
  char title[32];
  snprintf(title, sizeof title, "%c1Quote of the Day%c0\r\n", kColourCode, kColourCode);
  const bool whole = write_all(fd, title) && write_all(fd, text);
  plat::close_fd(fd);
  if (!whole) {
    const int again =
        plat::open_shared(path, O_WRONLY | O_TRUNC | plat::kBinary, kPerm, plat::Share::kDenyNone);
    if (again >= 0) plat::close_fd(again);
  }
}

}  // namespace

bool quote_query(std::string_view server, std::string_view output_path, FILE* out, FILE* err) {
  const std::string name(server);
  plat::ConnectError error = plat::ConnectError::kNone;
  const int fd = plat::tcp_connect(server, kQuotePort, &error);
  switch (error) {
    case plat::ConnectError::kNone:
      break;
    case plat::ConnectError::kSocket:
      say(out, "ERROR: Unable to create socket\n");
      return false;
    case plat::ConnectError::kResolve:
    case plat::ConnectError::kBadAddress:  // a port we cannot use: no address to connect to
      say(out, "\xFE Error : Cannot resolve host %s\n", name.c_str());
      return false;
    case plat::ConnectError::kConnect:
      say(out, "\n \xFE Error : Unable to connect to %s\n", name.c_str());
      return false;
  }
  say(out, "Connected to host [%s]\n", name.c_str());
  say(out, "Waiting for buffer to fill...\n");
  plat::clock().sleep_ms(kFillPauseMs);
  say(out, "Sending request, waiting for response from remote server\n");
  if (!wait_for_quote(fd, out)) {
    plat::sock_close(fd);
    say(out, "\n ** FAILURE, Response not received.\n");
    return false;
  }
  std::string text;
  receive_all(fd, &text, kQuoteMaxLength);
  say(err, "\n%s", text.c_str());
  if (!text.empty() && !output_path.empty()) write_quote_file(output_path, text);
  plat::sock_close(fd);
  say(out, "\n ** SUCCESS\n");
  return true;
}

int quote_main(int argc, char** argv, FILE* out, FILE* err) {
  // A file size limit must cut the quotation file like a full disk does, so that it is
  // emptied again, instead of ending the run with a cut quotation left for the BBS to show.
  plat::ignore_file_size_signal();
  if (argc < 3) return 1;
  if (!plat::start_sockets()) return 1;
  return quote_query(argv[1], argv[2], out, err) ? 0 : 1;
}
