// DOS-style paths on Linux. Arguments and BBS files give paths with "\" or "/" and maybe a
// drive; resolve() turns them into a Linux path whose existing components are found without
// regard to case. Directory listings are cached by the directory's modification time, so a
// search for the first free name in a numbered series costs one directory read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// "\" becomes "/"; a leading drive "X:" becomes $ORVN_DRIVE_X (or "/" when unset); every
// component that exists is replaced by its spelling on disk (case-insensitive match, an exact
// match preferred); the first missing component and all after it are kept as spelled.
std::string resolve(std::string_view dos_path);

// True when the (resolved) path exists: a file, a directory or anything else.
bool exists(std::string_view dos_path);

// True when the text starts with a drive letter and its colon ("C:", "d:\\x").
bool has_drive(std::string_view path);

// The current directory as a Linux path, without a trailing "/" (but "/" itself); empty when
// it cannot be told (removed under us, or too deep).
std::string current_dir();
// Makes the resolved path the current directory; false with errno set when it cannot.
bool set_current_dir(std::string_view dos_path);

// The last component of a path (after the last "/", "\" or drive colon).
std::string_view base_name(std::string_view path);

// True when the text ends in "/" or "\".
bool ends_with_separator(std::string_view path);

// Forgets cached directory listings (tests that change files behind the cache's back within
// one second of the directory's modification time).
void forget_directory_cache();

// How many directory listings have been read so far (tests and benchmarks check that a
// numbered-series search reads its directory once).
uint64_t directory_reads();

}  // namespace plat
