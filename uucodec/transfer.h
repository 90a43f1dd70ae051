// Filing a received file transfer: the BBS file directory its FDL number stands for (DIRS.DAT,
// else FDLFTS.CFG in the arrival network's directory, else the operator's directory 0), the
// file moved there without replacing anything, and its listing entry; CHECKNET when it
// cannot be placed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bbsdata_format.h"
#include "uucodec/codec.h"
#include "uucodec/route.h"
#include "uucodec/run.h"

// DIRS.DAT is read in chunks of at most this many bytes.
inline constexpr size_t kBlockIoChunk = 61440;
// The operator's directory, where files without a known destination go.
inline constexpr size_t kSysopDirectory = 0;

inline constexpr char kNoDescription[] = "[No Description Found]";
inline constexpr char kNoRequestOrigin[] = "Tovex Transfer";

// Reads (write 0) or writes count items of size bytes in chunks, stopping at the first chunk
// that moves less than asked; the bytes moved.
long block_io(int fd, void* buffer, size_t size, size_t count, int write);

// Zeroed memory of size bytes (0 taken as 1), or null after the "Insufficient memory" line.
void* alloc_zeroed(long size);

// Loads at most config.max_dirs DIRS.DAT records; none when the file cannot be read or its
// length is not the records read times the record size.
std::vector<DirRecord> load_directories(const UuRun& run);

// The directory the transfer fields ask for: for an FDL number the first record of that
// dir_type (other than 0), else the FDLFTS.CFG line for the number; for none the
// NOREQUEST_DIR line (after setting the no-request description and origin); else 0.
size_t choose_directory(UuRun& run, const std::vector<DirRecord>& dirs);

// The whole road of a decoded file that is no packet; the message file is already gone.
[[nodiscard]] RouteResult receive_transfer(UuRun& run, const UuDecoded& decoded);
