// Packets rendered as exact, readable text for comparing with expected files: every header
// field but the time, and every body byte (control bytes, CR and NUL escaped, a break after
// each LF), so a difference of one byte shows as one line of a diff. The times are returned
// apart: they depend on when the run started.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace news_test {

struct PacketText {
  std::string text;
  std::vector<uint32_t> times;  // one per record, in order
  bool whole = true;            // false when the packet ends in a partial record
};

PacketText render_packet(const std::string& bytes);

// Every P0-*.NET (or, with temp set, P0-*.<instance>) file of dir, in name order, rendered one
// after another with its name.
PacketText render_packets(const std::string& dir, bool temp = false);

}  // namespace news_test
