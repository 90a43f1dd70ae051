#include "platform/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace plat {
namespace {

// A directory read within this long after its modification time may have missed a change
// made in the same timestamp tick (whole seconds on some file systems), so such a listing is
// only trusted for exact-name hits until a read comes after the window.
constexpr int64_t kRacyWindowNs = 1000000000;
// Beyond this many cached directories the cache starts over; a run touches only a handful.
constexpr size_t kMaxCachedDirs = 256;

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = fold(c);
  return out;
}

int64_t ns_of(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t real_now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ns_of(ts);
}

struct Listing {
  int64_t mtime_ns = 0;
  int64_t read_ns = 0;  // real time taken just before the read began
  std::unordered_set<std::string> exact;
  // Upper-cased name -> the spelling that sorts first among the names folding to it, so an
  // ambiguous lookup always picks the same file.
  std::unordered_map<std::string, std::string> by_fold;
};

struct DirKey {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirKey& o) const { return dev == o.dev && ino == o.ino; }
};
struct DirKeyHash {
  size_t operator()(const DirKey& k) const {
    return std::hash<uint64_t>()(static_cast<uint64_t>(k.ino) * 1000003u ^
                                 static_cast<uint64_t>(k.dev));
  }
};

std::unordered_map<DirKey, Listing, DirKeyHash> g_cache;

bool read_listing(const std::string& dir, int64_t mtime_ns, Listing* out) {
  Listing l;
  l.mtime_ns = mtime_ns;
  l.read_ns = real_now_ns();
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    auto [it, fresh] = l.by_fold.try_emplace(folded(name), name);
    if (!fresh && name < it->second) it->second = name;
    l.exact.insert(std::move(name));
  }
  closedir(d);
  *out = std::move(l);
  return true;
}

// The spelling on disk of name inside dir, or false when it is not there.
bool lookup(const std::string& dir, std::string_view name, std::string* spelled) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const DirKey key{st.st_dev, st.st_ino};
  const int64_t mtime_ns = ns_of(st.st_mtim);
  auto it = g_cache.find(key);
  bool fresh_read = false;
  if (it == g_cache.end() || it->second.mtime_ns != mtime_ns) {
    if (g_cache.size() >= kMaxCachedDirs) g_cache.clear();
    Listing l;
    if (!read_listing(dir, mtime_ns, &l)) return false;
    it = g_cache.insert_or_assign(key, std::move(l)).first;
    fresh_read = true;
  }
  const std::string want(name);
  if (it->second.exact.count(want)) {
    *spelled = want;
    return true;
  }
  const bool racy = !fresh_read && it->second.read_ns < it->second.mtime_ns + kRacyWindowNs;
  if (racy) {
    // The listing may be missing a change from the same tick: ask for the exact name, then
    // read the directory again.
    struct stat ex;
    if (fstatat(AT_FDCWD, (dir + "/" + want).c_str(), &ex, AT_SYMLINK_NOFOLLOW) == 0) {
      *spelled = want;
      return true;
    }
    Listing l;
    if (!read_listing(dir, mtime_ns, &l)) return false;
    it->second = std::move(l);
    if (it->second.exact.count(want)) {
      *spelled = want;
      return true;
    }
  }
  auto f = it->second.by_fold.find(folded(name));
  if (f == it->second.by_fold.end()) return false;
  *spelled = f->second;
  return true;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool has_drive(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

}  // namespace

std::string resolve(std::string_view dos_path) {
  std::string p;
  std::string_view rest = dos_path;
  if (has_drive(dos_path)) {
    const char var[] = {'O', 'R', 'V', 'N', '_', 'D', 'R', 'I', 'V', 'E', '_',
                        fold(dos_path[0]), '\0'};
    const char* root = getenv(var);
    p = (root && *root) ? root : "/";
    if (p.back() != '/') p += '/';
    rest = dos_path.substr(2);
  }
  for (char c : rest) p += (c == '\\') ? '/' : c;
  if (p.empty()) return p;

  const bool absolute = p[0] == '/';
  const bool trailing = p.size() > 1 && p.back() == '/';
  std::string out = absolute ? "/" : "";
  bool missing = false;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    if (i >= p.size()) break;
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string_view comp(p.data() + i, j - i);
    i = j;
    std::string spelled;
    if (!missing && comp != "." && comp != "..") {
      if (!lookup(out.empty() ? std::string(".") : out, comp, &spelled)) missing = true;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    if (spelled.empty())
      out.append(comp);
    else
      out += spelled;
  }
  if (trailing && !out.empty() && out.back() != '/') out += '/';
  return out;
}

bool exists(std::string_view dos_path) {
  const std::string p = resolve(dos_path);
  struct stat st;
  return !p.empty() && lstat(p.c_str(), &st) == 0;
}

std::string_view base_name(std::string_view path) {
  size_t start = has_drive(path) ? 2 : 0;
  for (size_t i = start; i < path.size(); ++i)
    if (is_sep(path[i])) start = i + 1;
  return path.substr(start);
}

bool ends_with_separator(std::string_view path) { return !path.empty() && is_sep(path.back()); }

void forget_directory_cache() { g_cache.clear(); }

}  // namespace plat
