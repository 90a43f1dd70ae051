// Putting a received file into a directory: never replacing what is there, never leaving a
// partial file under the final name, and finding the directory that a BBS record names (with
// the two path tests that takes, for paths spelled with "\" or "/" and maybe a drive).
#pragma once

#include <string>
#include <string_view>

enum class PlaceResult {
  kPlaced,  // the file is at the target and gone from its old name
  kExists,  // the target exists; nothing was changed
  kFailed,  // the target could not be written; the file is still at its old name
};

// True for a path from the root or with a drive ("/x", "\\x", "C:x").
bool is_absolute(std::string_view path);
// True when the path (resolved) names a directory.
bool is_directory(std::string_view path);

// Moves from to to without replacing: a rename where both lie on one file system, else a
// copy to a fresh name beside the target that is renamed into place, then the source goes.
[[nodiscard]] PlaceResult place_new(std::string_view from, std::string_view to);

// The directory a BBS record names (absolute, or relative to base), absolute and ending in a
// separator. A directory that does not exist keeps its text (joined to base when relative):
// it must never turn into base itself, or files meant for it would land there.
std::string absolute_dir(std::string_view path, std::string_view base);

// The part of a file name before its last dot and the extension from that dot on.
void split_name(std::string_view name, std::string* stem, std::string* extension);
