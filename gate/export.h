// Export: the packet the network driver hands gate, walked record by record; each record for
// the Internet gateway is read, its author named, its text converted and its route decided
// (news article, mail, list mail), then handed to the composition in outbound.h.
#pragma once

#include <string>
#include <string_view>

#include "common/packet_format.h"
#include "gate/gate.h"
#include "gate/message.h"

// Exports the packet at packet_path and deletes it when done: 0. 1 when the export stopped
// early (the packet stays for the next run) or could not start; a missing packet does
// nothing. A packet with a record that could not be kept in DEAD.NET is renamed to a
// DAMAGED.nnn name instead, so the driver never hands it over again.
int export_packet(GateRun& run, const std::string& packet_path);

// Removes byte 0x03 with the byte after it, and every other byte outside 32 to 126 but TAB.
void stripcolors(std::string& text);

// The naming mode of the sub-board whose TOVEX subtype is subtype_text (SUBS.DAT, SUBS.XTR):
// 1 aliases, 2 forced anonymous, 0 real names, also when there is no such sub-board.
int find_anony(const std::string& subtype_text);

// Converts the message text (colour, pipe and centring codes, control lines) into
// message->converted_text, taking the last References control line into message->references.
// False when the converted text would not fit kConvertedCapacity (with its NUL).
bool convert_text(std::string_view text, OutMessage* message);

// What reading a record decided.
enum class RecordVerdict {
  kExport,  // message is filled in and routed
  kSkip,    // logged; nothing to write
  kDead,    // logged with a " ! " line; the record belongs in DEAD.NET
};
// Reads an exported record (main type 3, 7, 15 or 26; 5 given as 3) into *message: the pieces
// of its body, the author (through USER.LST for a local author), the reply and addressee lines,
// the converted text, and the route (list message, gated sub-board). Sets run.target_subtype.
RecordVerdict read_record(GateRun& run, const PacketHeader& header, std::string_view body,
                          OutMessage* message);

// The newsgroup of a news article's subtype from NEWS.RC, or from NEWS0.RC to NEWS9.RC when
// there is no NEWS.RC (there a rime. or prime. group takes RIME.TAG as signature). False, the
// export to stop, when NEWS.RC cannot be opened or no group file names the subtype.
bool find_newsgroup(const GateRun& run, OutMessage* message);
