#include "tools/pktdump/pktdump.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "common/log.h"
#include "common/packet.h"
#include "common/strings.h"
#include "platform/file.h"

namespace {

void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  out->append(format_text(format, args));
  va_end(args);
}

std::string escape_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string utc_text(uint32_t t) {
  const time_t when = static_cast<time_t>(t);
  struct tm tm_utc;
  if (gmtime_r(&when, &tm_utc) == nullptr) return "?";
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm_utc);
  return text;
}

// ended: the piece is followed by its terminator; without one it ran to the end of the body.
void piece_line(std::string* out, const char* label, std::string_view piece, bool reached,
                bool ended) {
  if (!reached) {
    appendf(out, "  %-9s (missing: the body ended before it)\n", label);
    return;
  }
  appendf(out, "  %-9s %s", label, escape_bytes(piece).c_str());
  if (!ended) out->append("   (no terminator: runs to the end of the body)");
  out->push_back('\n');
}

void dump_text(std::string* out, std::string_view text) {
  if (text.empty()) {
    out->append("  text      (empty)\n");
    return;
  }
  size_t lines = 0;
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string_view::npos; at += 2) ++lines;
  const bool open_end = text.size() < 2 || text.substr(text.size() - 2) != "\r\n";
  appendf(out, "  text      %zu bytes, %zu line%s%s\n", text.size(), lines + (open_end ? 1 : 0),
          lines + (open_end ? 1 : 0) == 1 ? "" : "s", open_end ? ", the last without CR LF" : "");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    out->append(line.empty() ? "    |" : "    | ");
    out->append(escape_bytes(line));
    // 0x04 and a digit start a line the BBS never shows.
    if (line.size() >= 2 && line[0] == '\x04' && line[1] >= '0' && line[1] <= '9') {
      out->append("   <- control line");
    }
    out->append("\n");
    start = last ? text.size() : end + 2;
  }
}

void dump_record(std::string* out, size_t number, size_t offset, const PacketHeader& h,
                 std::string_view body) {
  const char* label = main_type_label(h.main_type);
  appendf(out, "\nRecord %zu at byte %zu\n", number, offset);
  appendf(out, "  type      %u (%s)\n", h.main_type, label ? label : "unknown type");
  appendf(out, "  to        @%u user %u%s\n", h.to_system, h.to_user,
          h.to_system == kInternetSystem ? " (the Internet gateway)" : "");
  appendf(out, "  from      @%u user %u%s\n", h.from_system, h.from_user,
          h.from_system == kInternetSystem ? " (the Internet gateway)" : "");
  appendf(out, "  subtype   %u\n", h.subtype);
  appendf(out, "  time      %" PRIu32 " (%s)\n", h.timestamp, utc_text(h.timestamp).c_str());
  appendf(out, "  length    %" PRIu32 " bytes%s\n", h.body_length,
          h.body_length > kPacketBodyCapacity
              ? " (larger than the 32768-byte body buffer: gate moves it to DEAD.NET whole)"
              : "");
  if (h.reserved_1 != 0 || h.reserved_2 != 0) {
    appendf(out, "  reserved  %u %u (written 0 by the suite)\n", h.reserved_1, h.reserved_2);
  }

  if (body.empty()) {
    out->append("  (empty body)\n");
    return;
  }
  const PacketBody p = split_body(h.main_type, body);
  const std::string_view nul("\0", 1);
  // A piece is there when the pieces before it left bytes for it; the body is not empty, so
  // the first always is.
  size_t pos = 0;
  auto show = [&](const char* label, std::string_view piece, std::string_view terminator) {
    const bool reached = pos < body.size();
    pos = static_cast<size_t>(piece.data() + piece.size() - body.data());
    const bool ended = body.substr(pos, terminator.size()) == terminator;
    if (ended) pos += terminator.size();
    piece_line(out, label, piece, reached, ended);
  };
  if (has_target_name(h.main_type)) show("target", p.target_name, nul);
  show("title", p.title, nul);
  if (p.title.size() > kTitleCapacity) {
    appendf(out, "  %-9s (%zu characters: readers keep the first %zu)\n", "", p.title.size(),
            kTitleCapacity);
  }
  show("sender", p.sender_line, "\r\n");
  show("date", p.date_line, "\r\n");
  dump_text(out, p.message_text);
}

// Where a dump reads its packet: a file descriptor or bytes in memory. read fills buf with
// up to n bytes from the current position (fewer only at the end; -1 on an error), skip moves
// on n bytes unread.
struct PacketSource {
  std::function<int64_t(uint8_t* buf, size_t n)> read;
  std::function<bool(uint64_t n)> skip;
};

// The most of one body a dump reads and shows: twice the body buffer of the programs, so every
// record they handle is shown whole, and a huge record costs no more memory than this.
constexpr size_t kShownBodyBytes = 2 * kPacketBodyCapacity;

// Dumps size bytes of packet from src, handing the text on to emit a record at a time, so
// a packet of any length is shown in bounded memory. False when src could not be read.
bool dump_source(std::string_view name, uint64_t size, const PacketSource& src,
                 const std::function<void(const std::string&)>& emit, DumpResult* r) {
  std::string out;
  appendf(&out, "%.*s: %" PRIu64 " bytes\n", static_cast<int>(name.size()), name.data(), size);
  std::vector<uint8_t> body;
  uint64_t offset = 0;
  while (offset < size) {
    const uint64_t left = size - offset;
    if (left < kPacketHeaderSize) {
      appendf(&out,
              "\n ! Damaged record at byte %" PRIu64 ": the header is cut short (%" PRIu64
              " of %zu bytes).\n",
              offset, left, kPacketHeaderSize);
      r->damaged = true;
      break;
    }
    uint8_t raw[kPacketHeaderSize];
    if (src.read(raw, sizeof raw) != static_cast<int64_t>(sizeof raw)) return false;
    const PacketHeader h = decode_header(raw);
    const uint64_t there = left - kPacketHeaderSize;
    if (there < h.body_length) {
      const char* label = main_type_label(h.main_type);
      appendf(&out,
              "\n ! Damaged record at byte %" PRIu64 ": type %u (%s), its body of %" PRIu32
              " bytes runs past the end of the file (%" PRIu64 " bytes there).\n",
              offset, h.main_type, label ? label : "unknown type", h.body_length, there);
      r->damaged = true;
      break;
    }
    const size_t shown = h.body_length < kShownBodyBytes ? h.body_length : kShownBodyBytes;
    body.resize(shown);
    if (src.read(body.data(), shown) != static_cast<int64_t>(shown)) return false;
    if (shown < h.body_length && !src.skip(h.body_length - shown)) return false;
    ++r->records;
    dump_record(&out, r->records, static_cast<size_t>(offset), h,
                std::string_view(reinterpret_cast<const char*>(body.data()), shown));
    if (shown < h.body_length) {
      appendf(&out, "  (the first %zu bytes of the body are shown, %" PRIu64 " are not)\n", shown,
              static_cast<uint64_t>(h.body_length) - shown);
    }
    emit(out);
    out.clear();
    offset += kPacketHeaderSize + static_cast<uint64_t>(h.body_length);
  }
  appendf(&out, "\n%.*s: %zu record%s%s\n", static_cast<int>(name.size()), name.data(), r->records,
          r->records == 1 ? "" : "s", r->damaged ? ", then a damaged tail" : "");
  emit(out);
  return true;
}

// Reads a whole count from fd, as a file's bytes arrive.
int64_t read_fd(int fd, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const int64_t r = plat::fd_read_mode(fd, buf + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(got);
}

// One file of the command line: 0 shown whole, 1 damaged or not shown.
int dump_file(const char* path) {
  const auto cannot = [path](const char* why) {
    net_print(" ! pktdump: cannot read %s%s\n", path, why);
    return 1;
  };
  // Opened without blocking, so a FIFO with no writer is refused at once instead of waiting;
  // only a regular file has the length the walk goes by (a device such as /dev/zero never ends).
  const int fd = plat::open_shared(path, O_RDONLY | O_NONBLOCK | plat::kBinary, plat::kPermRead,
                                   plat::Share::kDenyNone);
  if (fd < 0) return cannot("");
  const plat::FileInfo info = plat::fd_info(fd);
  if (!info.is_regular) {
    plat::close_fd(fd);
    return cannot(": not a regular file");
  }
  const PacketSource src = {
      [fd](uint8_t* buf, size_t n) { return read_fd(fd, buf, n); },
      [fd](uint64_t n) { return plat::seek_fd(fd, static_cast<int64_t>(n), SEEK_CUR) >= 0; }};
  DumpResult r;
  const bool read = dump_source(
      path, static_cast<uint64_t>(info.size), src,
      [](const std::string& text) { net_print("%s", text.c_str()); }, &r);
  plat::close_fd(fd);
  // A file that shrank or failed under the walk: what was shown stands, the rest is reported.
  if (!read) return cannot(": it ended or failed before its length");
  return r.damaged ? 1 : 0;
}

}  // namespace

DumpResult dump_packet(std::string_view name, std::string_view packet) {
  DumpResult r;
  size_t at = 0;
  const PacketSource src = {[&](uint8_t* buf, size_t n) {
                              const size_t take = n < packet.size() - at ? n : packet.size() - at;
                              if (take != 0) std::memcpy(buf, packet.data() + at, take);
                              at += take;
                              return static_cast<int64_t>(take);
                            },
                            [&](uint64_t n) {
                              if (n > packet.size() - at) return false;
                              at += static_cast<size_t>(n);
                              return true;
                            }};
  dump_source(
      name, packet.size(), src, [&r](const std::string& text) { r.text += text; }, &r);
  return r;
}

int pktdump_main(int argc, char** argv) {
  if (argc < 2) {
    net_print("usage: pktdump FILE...\nShows every record of each packet file.\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) net_print("\n");
    if (dump_file(argv[i]) != 0) status = 1;
  }
  return status;
}
