// Directory search with DOS wildcards, in a stable order so runs are reproducible.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct DirEntry {
  std::string name;   // as spelled on disk
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
  bool is_dir = false;
};

// Entries of the directory of dos_pattern whose names match its last component: "*" and "?"
// as DOS has them, case-insensitive, a trailing ".*" also matching a name without a dot.
// "." and ".." are never returned. Sorted in natural order (case-insensitive, digit runs
// compared as numbers). A missing directory gives an empty list.
std::vector<DirEntry> find_files(std::string_view dos_pattern);

// The matcher on its own: does name match the DOS wildcard pattern?
bool wildcard_match(std::string_view pattern, std::string_view name);

// Makes the directory (the resolved path; its parent must exist) with mode 0777 less the
// umask. False with errno set when it cannot, EEXIST when the name is taken (by a directory or
// anything else: file_info tells which).
bool make_dir(std::string_view dos_path);
// Removes an empty directory; false with errno set when it cannot.
bool remove_dir(std::string_view dos_path);

// Natural order: a < b.
bool natural_less(std::string_view a, std::string_view b);

}  // namespace plat
