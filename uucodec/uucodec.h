// uucodec's entry: the command line (encode or decode mode), start-up (program_dir, CONFIG.DAT),
// the decode mode's run order up to the decode result, and the exit codes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "uucodec/run.h"

inline constexpr char kUucodecBanner[] = "Orvanet (ORVN) UUEncode/UUDecode v5.00 (Build 10)";
inline constexpr int kExitDone = 2;
inline constexpr int kExitNotDone = 0;

int uucodec_main(int argc, char** argv);

// The file to encode or the message to decode, or null when it is none: only a regular file
// has an end that reading reaches. A FIFO would hold the open until some writer came (so it is
// opened without waiting and looked at first), a device such as /dev/zero never ends, and a
// directory holds no bytes (it would be mailed as an empty file).
FILE* open_job_input(const char* name);

// The directory part of the first command-line word, up to and including its last "\" or "/",
// as given; empty when it has none.
std::string program_dir_of(std::string_view first_word);

// Reads CONFIG.DAT from run.program_dir into run.config. 0 when read, 1 when not (after the
// "Unable to read" line on the console).
int read_config(UuRun& run);
