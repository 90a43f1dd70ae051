// What happens to a message after its decode: packets routed to their network's data directory
// (or CHECKNET), transfers filed into a BBS file directory with their listing entry, failed
// decodes moved to CHECKNET or back to SPOOL. The entry (uucodec.cc) calls these in its order.
#pragma once

#include <cstddef>
#include <cstdio>

#include "uucodec/codec.h"
#include "uucodec/run.h"

// The transfer fields keep at most this much of their header line's value (a longer text is
// cut there): the 58 characters of description the listing entry uses, and the 39 characters
// the originating system has always held (the entry's wider field is padded).
inline constexpr size_t kTransferDescriptionCapacity = 58;
inline constexpr size_t kOriginSystemCapacity = 39;

// Reads the transfer header lines (Description:, FDL Type:, Originating System:) from the
// message's current position into run's transfer fields. The entry rewinds the stream after.
void parse_transfer_header(UuRun& run, FILE* message);

enum class RouteResult {
  kDone,     // the job was done: a packet placed, or any outcome of a file transfer (exit 2)
  kNotDone,  // every decode failure, a packet that cannot be placed (exit 0)
};

// Acts on the decode result. The message stream is closed; decoded.temp_path (on kSuccess) is
// the decoded file in run.input_dir under a fresh name, decoded.received_name the name to file
// it under, decoded.header_name the begin line's name for the "Cannot open" report. Must leave
// nothing under the temporary name it does not mean to keep, and never replace an existing
// file. The entry changes back to run.program_dir afterwards in any case.
[[nodiscard]] RouteResult decode_outcome(UuRun& run, UuResult result, const UuDecoded& decoded);
