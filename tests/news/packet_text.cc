/*
 * Turns packet bytes into text that can be compared line by line. One function walks a packet
 * record by record, each pass setting the offset for the next, and adds a header line and an
 * escaped body; the other joins its results for the matching files of a directory. Timestamps
 * travel beside the text in the same order, and one partial record marks the joined result as not
 * whole.
 */
#include "tests/news/packet_text.h"

#include <cstdio>

#include "common/packet.h"
#include "platform/dir.h"
#include "tests/support/support.h"

namespace news_test {

PacketText render_packet(const std::string& bytes) {
  PacketText out;
  size_t offset = 0;
  for (;;) {
    const Frame f = frame_record(bytes, offset);
    if (f.status == Framing::kEnd) break;
    if (f.status != Framing::kRecord) {
      out.whole = false;
      out.text += "(partial record)\n";
      break;
    }
    const PacketHeader& h = f.header;
    char line[200];
    snprintf(line, sizeof line,
             "record: to @%u user %u, from @%u user %u, type %u, subtype %u, reserved %u %u, "
             "%u bytes\n",
             h.to_system, h.to_user, h.from_system, h.from_user, h.main_type, h.subtype,
             h.reserved_1, h.reserved_2, h.body_length);
    out.text += line;
    out.times.push_back(h.timestamp);
    std::string body = "  ";
    for (size_t i = 0; i < h.body_length; ++i) {
      const unsigned char c = static_cast<unsigned char>(bytes[f.body_offset + i]);
      if (c == '\n') {
        body += "\\n\n  ";
      } else if (c == '\r') {
        body += "\\r";
      } else if (c == '\\') {
        // Doubling the backslash keeps a body that holds the two characters \r apart from one that
        // holds a real CR.
        body += "\\\\";
      } else if (c < 0x20 || c >= 0x7F) {
        snprintf(line, sizeof line, "\\x%02X", c);
        body += line;
      } else {
        body += static_cast<char>(c);
      }
    }
    out.text += body + "\n";
    offset = f.body_offset + h.body_length;
  }
  return out;
}

PacketText render_packets(const std::string& dir, bool temp) {
  PacketText all;
  for (const plat::DirEntry& e : plat::find_files(dir + (temp ? "P0-*.0*" : "P0-*.NET"))) {
    const PacketText one = render_packet(testing_support::read_file(dir + e.name));
    all.text += "== " + e.name + "\n" + one.text;
    all.times.insert(all.times.end(), one.times.begin(), one.times.end());
    all.whole = all.whole && one.whole;
  }
  return all;
}

}  // namespace news_test
