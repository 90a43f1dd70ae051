#include "platform/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace plat {
namespace {

// A directory changed twice within one tick of the file system's clock keeps the same
// modification time, so a listing read within a tick of that time may miss the second change.
// Such a listing is trusted for names it holds, a name it lacks is checked on disk, and the
// first lookup after the tick reads the directory again. File systems that keep nanoseconds
// stamp with the kernel's coarse clock (a few milliseconds); those that keep whole seconds (or
// two, as FAT does) get the long window.
constexpr int64_t kFineTickNs = 50 * 1000000LL;
constexpr int64_t kCoarseTickNs = 3 * 1000000000LL;
// Beyond this many cached directories (or resolved prefixes) the cache starts over; a run
// touches only a handful.
constexpr size_t kMaxCachedDirs = 256;
constexpr size_t kMaxCachedPrefixes = 1024;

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
  int64_t settled_ns = 0;  // from this real time on, a new read gives a listing to trust
  bool racy = false;       // read before settled_ns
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

// Both caches are made on first use and never destroyed, so a lookup from a static
// initialiser or an exit handler still works.
std::unordered_map<DirKey, Listing, DirKeyHash>& listings() {
  static auto* cache = new std::unordered_map<DirKey, Listing, DirKeyHash>;
  return *cache;
}
// Absolute directory texts, as given -> their spelling on disk, for directories whose every
// component was found. A hit is checked with one stat of the result.
std::unordered_map<std::string, std::string>& prefixes() {
  static auto* cache = new std::unordered_map<std::string, std::string>;
  return *cache;
}

uint64_t g_reads = 0;

bool read_listing(const std::string& dir, int64_t mtime_ns, Listing* out) {
  ++g_reads;
  Listing l;
  l.mtime_ns = mtime_ns;
  const bool whole_seconds = mtime_ns % 1000000000 == 0;
  l.settled_ns = mtime_ns + (whole_seconds ? kCoarseTickNs : kFineTickNs);
  l.racy = real_now_ns() < l.settled_ns;  // taken before the read begins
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

enum class Found { kNo, kYes, kUnsure };

// The spelling on disk of name inside dir. kUnsure: the name was found in a listing that may
// be out of date (the caller checks on disk when it matters).
Found lookup(const std::string& dir, std::string_view name, std::string* spelled,
             const struct stat* known = nullptr) {
  struct stat st;
  if (known != nullptr)
    st = *known;
  else if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Found::kNo;
  const DirKey key{st.st_dev, st.st_ino};
  const int64_t mtime_ns = ns_of(st.st_mtim);
  auto it = listings().find(key);
  if (it == listings().end() || it->second.mtime_ns != mtime_ns ||
      (it->second.racy && real_now_ns() >= it->second.settled_ns)) {
    if (listings().size() >= kMaxCachedDirs) listings().clear();
    Listing l;
    if (!read_listing(dir, mtime_ns, &l)) return Found::kNo;
    it = listings().insert_or_assign(key, std::move(l)).first;
  }
  const std::string want(name);
  if (it->second.exact.count(want)) {
    *spelled = want;
    return it->second.racy ? Found::kUnsure : Found::kYes;
  }
  if (it->second.racy) {
    // The name may have come since the read: as spelled it is one stat to find; in another
    // case only a new read shows it. A search for the first free name misses once, so this
    // costs at most one more read per search.
    struct stat ex;
    if (fstatat(AT_FDCWD, (dir + "/" + want).c_str(), &ex, AT_SYMLINK_NOFOLLOW) == 0) {
      *spelled = want;
      return Found::kYes;
    }
    Listing again;
    if (!read_listing(dir, mtime_ns, &again)) return Found::kNo;
    it->second = std::move(again);
  }
  const Listing& l = it->second;
  auto f = l.by_fold.find(folded(name));
  if (f == l.by_fold.end()) return Found::kNo;
  *spelled = f->second;
  return l.racy ? Found::kUnsure : Found::kYes;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

// The Linux form of a DOS path before any lookup: drive mapped, "\" made "/".
std::string linux_form(std::string_view dos_path) {
  std::string p;
  std::string_view rest = dos_path;
  if (has_drive(dos_path)) {
    const char var[] = {'O', 'R', 'V', 'N', '_', 'D', 'R', 'I', 'V', 'E', '_', fold(dos_path[0]),
                        '\0'};
    const char* root = getenv(var);
    p = (root && *root) ? root : "/";
    if (p.back() != '/') p += '/';
    rest = dos_path.substr(2);
  }
  for (char c : rest) p += (c == '\\') ? '/' : c;
  return p;
}

struct Resolved {
  std::string path;
  bool all_found = true;  // every component exists (as far as the listings say)
  bool sure = true;       // ... and no listing was in its unsure window
};

// Appends the components of p from offset from to r->path. dir_stat, when given, is a fresh
// stat of r->path, spared for the first lookup.
// Directories on the way are looked for as spelled first: one stat, and a busy parent (a
// shared temp directory) is not listed again on every change. The last component goes
// through the listing, so a series of names costs one read of its directory. leaf: whether
// p's last component is the name asked for (false when p is itself a directory on the way).
void resolve_components(const std::string& p, size_t from, Resolved* r, bool leaf,
                        const struct stat* dir_stat = nullptr) {
  std::string& out = r->path;
  size_t i = from;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    if (i >= p.size()) break;
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string_view comp(p.data() + i, j - i);
    i = j;
    std::string spelled;
    if (comp == "." || comp == "..") r->sure = false;  // the system walks those, not the cache
    const bool on_the_way = !leaf || p.find_first_not_of('/', j) != std::string::npos;
    if (r->all_found && comp != "." && comp != ".." && on_the_way) {
      struct stat st;
      const std::string here = (out.empty() ? std::string(".") : out) + "/" + std::string(comp);
      if (stat(here.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) spelled = std::string(comp);
    }
    if (r->all_found && comp != "." && comp != ".." && spelled.empty()) {
      const Found f = lookup(out.empty() ? std::string(".") : out, comp, &spelled, dir_stat);
      if (f == Found::kNo) r->all_found = false;
      if (f == Found::kUnsure) r->sure = false;
    }
    dir_stat = nullptr;
    if (!out.empty() && out.back() != '/') out += '/';
    if (spelled.empty())
      out.append(comp);
    else
      out += spelled;
  }
}

Resolved resolve_full(std::string_view dos_path) {
  Resolved r;
  const std::string p = linux_form(dos_path);
  if (p.empty()) {
    r.all_found = false;
    return r;
  }
  const bool trailing = p.size() > 1 && p.back() == '/';
  if (trailing) r.sure = false;  // "name/" exists only as a directory: the system decides
  size_t from = 0;
  // An absolute directory resolved before is taken as it was when it still exists: the
  // numbered-series search then costs a stat of the directory, not of every ancestor.
  const size_t last = p.find_last_not_of('/') == std::string::npos
                          ? std::string::npos
                          : p.rfind('/', p.find_last_not_of('/'));
  if (p[0] == '/' && last != std::string::npos && last > 0) {
    const std::string dir = p.substr(0, last);
    auto hit = prefixes().find(dir);
    struct stat st;
    if (hit != prefixes().end() && stat(hit->second.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      r.path = hit->second;
      resolve_components(p, last, &r, true, &st);
      if (trailing && r.path.back() != '/') r.path += '/';
      return r;
    }
    r.path = "/";
    resolve_components(dir, 0, &r, false);
    // Cached even when a listing was unsure: a hit is checked with a stat of the result.
    if (r.all_found) {
      if (prefixes().size() >= kMaxCachedPrefixes) prefixes().clear();
      prefixes()[dir] = r.path;
    }
    from = last;
  } else if (p[0] == '/') {
    r.path = "/";
  }
  resolve_components(p, from, &r, true);
  if (trailing && !r.path.empty() && r.path.back() != '/') r.path += '/';
  return r;
}

}  // namespace

bool has_drive(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

std::string resolve(std::string_view dos_path) { return resolve_full(dos_path).path; }

bool exists(std::string_view dos_path) {
  const Resolved r = resolve_full(dos_path);
  if (r.path.empty() || !r.all_found) return false;
  // A listing read just now is the directory as it is; only an unsure one is asked again.
  if (r.sure && r.path != "." && r.path != "/") return true;
  struct stat st;
  return lstat(r.path.c_str(), &st) == 0;
}

std::string_view base_name(std::string_view path) {
  size_t start = has_drive(path) ? 2 : 0;
  for (size_t i = start; i < path.size(); ++i)
    if (is_sep(path[i])) start = i + 1;
  return path.substr(start);
}

bool ends_with_separator(std::string_view path) { return !path.empty() && is_sep(path.back()); }

std::string current_dir() {
  std::string dir;
  if (char* cwd = getcwd(nullptr, 0)) {
    dir = cwd;
    free(cwd);
  }
  return dir;
}

bool set_current_dir(std::string_view dos_path) {
  const std::string path = resolve(dos_path);
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  return chdir(path.c_str()) == 0;
}

uint64_t directory_reads() { return g_reads; }

void forget_directory_cache() {
  listings().clear();
  prefixes().clear();
}

}  // namespace plat
