// pktdump: a packet file shown record by record for a person: the header fields with the
// type's label, the body pieces, and the text line by line with every byte a terminal would
// not show plainly (control lines, colour codes, high bytes) written as \xHH and "\" as
// "\\". A damaged record is reported with its offset; nothing past it is guessed at.
#pragma once

#include <string>
#include <string_view>

struct DumpResult {
  std::string text;      // what pktdump prints for the packet
  size_t records = 0;    // whole records shown
  bool damaged = false;  // the packet ends in a cut header or a body past its end
};

// The readable form of one packet file's bytes; name is what the listing calls it.
DumpResult dump_packet(std::string_view name, std::string_view packet);

// pktdump FILE...: 0 when every file was read and whole, 1 otherwise, 2 without arguments.
int pktdump_main(int argc, char** argv);
