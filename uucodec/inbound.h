// Decoded packets and failed decodes: the "NET: " line of a message, the network it names in
// NETWORKS.DAT, the inbound packet names P1-nnn.NET, CHECKNET for what the operator must look
// at, and SPOOL for messages that carry no encoded file.
#pragma once

#include <string>
#include <string_view>

#include "common/bbsdata_format.h"
#include "uucodec/codec.h"
#include "uucodec/route.h"
#include "uucodec/run.h"

// The network name a "NET: " line may give; the longest network name (15) fits, so the cut
// never changes which network a name matches.
inline constexpr size_t kNetLineNameCapacity = 23;

// The trimmed name of the first line that begins with "NET: " (any case), cut to
// kNetLineNameCapacity. False when there is none or the file cannot be opened.
bool find_net_line(std::string_view path, std::string* name);

// NETWORKS.DAT records in data_dir(); 0 when it cannot be opened.
long count_networks();

// Reads network number and makes it current: its directory, made absolute against
// run.program_dir and ending in a separator, becomes net_data (the log goes there from now
// on). False when the record cannot be read.
bool read_network(const UuRun& run, long number, NetRecord* net);

// True when the record's name is a prefix of wanted, without regard to case. A record without
// a name matches nothing.
bool network_matches(const NetRecord& net, std::string_view wanted);

// A packet message: a received .NET file in a message whose file name begins with PKT.
bool is_packet_message(std::string_view message_name, std::string_view received_name);

// "<dir>P1-nnn.NET": the first name from 000 up that does not exist.
std::string next_packet_name(std::string_view dir);
// output_dir + "SPOOL/UNK-nnnn.MSG": the first of 10000 names that does not exist, else the
// last one tried.
std::string next_spool_name(const UuRun& run);

// Moves source to output_dir's CHECKNET under name (the name and extension a numbered
// variant "<stem>.nnn" when taken). The source goes only when it arrived.
bool move_to_checknet(const UuRun& run, std::string_view source, std::string_view name);

// The road of a successfully decoded packet message; the message file is already gone.
[[nodiscard]] RouteResult route_packet(UuRun& run, const UuDecoded& decoded, bool has_net_line,
                                       const std::string& net_name);

// The roads of the failed decodes.
[[nodiscard]] RouteResult route_failed_decode(UuRun& run, UuResult result,
                                              const UuDecoded& decoded);

// A decoded file that could not be filed stays in input_dir: under its received name when
// that is free, else under its temporary name.
void keep_in_input_dir(const UuRun& run, const UuDecoded& decoded);
