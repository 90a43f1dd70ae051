// A scratch directory for fuzz targets whose code under test works on files: made once per
// process in memory (/dev/shm, where the flushes of whole-file rewrites cost nothing; /tmp
// when there is none), emptied and removed when the process ends.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

namespace fuzz_support {

inline std::string& work_dir_path() {
  static std::string dir;
  return dir;
}

// The names in a directory, "." and ".." left out; empty when it cannot be read.
inline std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

inline void remove_work_dir() {
  const std::string& dir = work_dir_path();
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') unlink((dir + e->d_name).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

// The directory, ending in "/"; name tells whose it is.
inline const std::string& work_dir(const char* name) {
  std::string& dir = work_dir_path();
  if (dir.empty()) {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/";
    std::string pattern = std::string(base) + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    dir = pattern + "/";
    atexit(remove_work_dir);
  }
  return dir;
}

}  // namespace fuzz_support
