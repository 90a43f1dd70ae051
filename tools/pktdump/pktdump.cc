#include "tools/pktdump/pktdump.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>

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

}  // namespace

DumpResult dump_packet(std::string_view name, std::string_view packet) {
  DumpResult r;
  std::string& out = r.text;
  appendf(&out, "%.*s: %zu bytes\n", static_cast<int>(name.size()), name.data(), packet.size());
  size_t offset = 0;
  for (;;) {
    const Frame f = frame_record(packet, offset);
    if (f.status == Framing::kEnd) break;
    if (f.status == Framing::kShortHeader) {
      appendf(&out,
              "\n ! Damaged record at byte %zu: the header is cut short (%zu of %zu bytes).\n",
              offset, packet.size() - offset, kPacketHeaderSize);
      r.damaged = true;
      break;
    }
    if (f.status == Framing::kShortBody) {
      const char* label = main_type_label(f.header.main_type);
      appendf(&out,
              "\n ! Damaged record at byte %zu: type %u (%s), its body of %" PRIu32
              " bytes runs past the end of the file (%zu bytes there).\n",
              offset, f.header.main_type, label ? label : "unknown type", f.header.body_length,
              packet.size() - offset - kPacketHeaderSize);
      r.damaged = true;
      break;
    }
    ++r.records;
    dump_record(&out, r.records, offset, f.header,
                packet.substr(f.body_offset, f.header.body_length));
    offset = f.body_offset + f.header.body_length;
  }
  appendf(&out, "\n%.*s: %zu record%s%s\n", static_cast<int>(name.size()), name.data(), r.records,
          r.records == 1 ? "" : "s", r.damaged ? ", then a damaged tail" : "");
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
    std::string bytes;
    if (!plat::read_file(argv[i], &bytes)) {
      net_print(" ! pktdump: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    const DumpResult r = dump_packet(argv[i], bytes);
    net_print("%s", r.text.c_str());
    if (r.damaged) status = 1;
  }
  return status;
}
