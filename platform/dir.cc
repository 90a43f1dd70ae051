#include "platform/dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/path.h"

namespace plat {
namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Iterative matcher with one backtrack point for the last "*": linear enough for names,
// and no recursion a hostile pattern could blow up.
bool match_plain(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0;
  size_t star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || fold(p[pi]) == fold(s[si]))) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (match_plain(pattern, name)) return true;
  // "NAME.*" also finds "NAME": the dot and an empty extension, as DOS saw a name without one.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return match_plain(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

bool natural_less(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      while (je < b.size() && is_digit(b[je])) ++je;
      size_t is = i, js = j;  // skip leading zeros
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      const size_t la = ie - is, lb = je - js;
      if (la != lb) return la < lb;
      const int c = a.substr(is, la).compare(b.substr(js, lb));
      if (c != 0) return c < 0;
      i = ie;
      j = je;
      continue;
    }
    const char ca = fold(a[i]), cb = fold(b[j]);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
    ++i;
    ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  // Equal under folding and numbers: fall back to the bytes, so the order is total and
  // the same on every run ("007" vs "7", "a" vs "A").
  return a < b;
}

std::vector<DirEntry> find_files(std::string_view dos_pattern) {
  std::vector<DirEntry> out;
  const std::string_view pattern = base_name(dos_pattern);
  if (pattern.empty()) return out;
  const std::string_view dir_part = dos_pattern.substr(0, dos_pattern.size() - pattern.size());
  std::string dir = dir_part.empty() ? std::string() : resolve(dir_part);
  if (dir.empty()) dir = ".";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  const int dfd = dirfd(d);
  while (struct dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!wildcard_match(pattern, name)) continue;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, 0) != 0) continue;  // vanished, or a dangling link
    DirEntry entry;
    entry.name = std::string(name);
    entry.size = static_cast<int64_t>(st.st_size);
    entry.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
    entry.is_dir = S_ISDIR(st.st_mode);
    out.push_back(std::move(entry));
  }
  closedir(d);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& x, const DirEntry& y) { return natural_less(x.name, y.name); });
  return out;
}

namespace {

// The call on the resolved path; an empty path is a missing one.
template <typename Call>
bool on_resolved(std::string_view dos_path, Call call) {
  const std::string path = resolve(dos_path);
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  return call(path.c_str()) == 0;
}

}  // namespace

bool make_dir(std::string_view dos_path) {
  return on_resolved(dos_path, [](const char* path) { return mkdir(path, 0777); });
}

bool remove_dir(std::string_view dos_path) { return on_resolved(dos_path, rmdir); }

}  // namespace plat
