#include "tools/make-bbs/installation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <utility>

#include "common/packet_format.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/path.h"

namespace {

// The sample's messages carry fixed times, so every installation is byte for byte the same:
// 2000-01-01 00:00:01 UTC and the seconds after it.
constexpr uint32_t kSampleTime = 946684801;

// Text files shared with the BBS are DOS text.
std::string dos_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// The ctime form of a time in UTC, without its line end ("Sat Jan  1 00:00:01 2000").
std::string ctime_text(uint32_t t) {
  const time_t when = static_cast<time_t>(t);
  struct tm tm_utc;
  gmtime_r(&when, &tm_utc);
  char text[32];
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm_utc);
  return text;
}

// Writes an installation and remembers what it made, so a failure can take all of it back.
class Writer {
 public:
  Writer(std::string root, std::vector<std::string>* written, std::string* error)
      : root_(std::move(root)), written_(written), error_(error) {}

  bool dir(const std::string& relative) {
    if (!plat::make_dir(root_ + relative)) {
      if (errno == EEXIST && plat::file_info(root_ + relative).is_dir) return true;
      return fail(relative);
    }
    written_->push_back(relative);
    return true;
  }

  // A new file; an existing one is never overwritten.
  bool file(const std::string& relative, std::string_view content) {
    const std::string path = root_ + relative;
    FILE* f = std::fopen(path.c_str(), "wbx");
    if (f == nullptr) return fail(relative);
    written_->push_back(relative);
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    if (std::fclose(f) != 0 || !ok) return fail(relative);
    return true;
  }

  // Takes back everything made, newest first.
  void undo() {
    for (auto it = written_->rbegin(); it != written_->rend(); ++it) {
      const std::string path = root_ + *it;
      if (!plat::remove_file(path)) plat::remove_dir(path);
    }
    written_->clear();
  }

  bool fail(const std::string& relative) {
    if (error_->empty()) *error_ = "cannot write " + root_ + relative + ": " + std::strerror(errno);
    return false;
  }

 private:
  std::string root_;
  std::vector<std::string>* written_;
  std::string* error_;
};

template <size_t N>
std::string_view record_bytes(const uint8_t (&raw)[N]) {
  return std::string_view(reinterpret_cast<const char*>(raw), N);
}

bool is_number(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A directory as a BBS file stores it: relative to the BBS main directory in DOS form, or the
// absolute Linux path; both end in a separator.
struct DirText {
  std::string text;
  bool fits;
};
DirText dir_text(const InstallationPlan& plan, const std::string& absolute,
                 const std::string& relative, size_t width) {
  const std::string& text = plan.absolute_paths ? absolute : relative;
  return {text, text.size() < width};
}

}  // namespace

std::vector<InstallUser> default_users() {
  return {
      {"SYSOP", "Sam Sysop", 0},
      {"ALICE", "Alice Archer", 0},
      {"BOB SMITH", "Bob Smith", 0},
      {"GONE USER", "Gone User", kUserStatusDeleted},
  };
}

std::vector<InstallSub> default_subs() {
  return {
      {"General", "", "", 0x01, 500},
      {"Test Newsgroup", "TEST", "alt.test", 0x01, 500},
      {"Misc Test (numeric)", "1201", "misc.test", 0x01, 500},
      {"Chatter Mailing List", "CHATTER", "", 0x01, 500},
      {"Anonymous Corner", "ANON", "alt.anonymous", 0x04, 200},
      {"Binaries", "0BIN", "alt.binaries.test", 0x01, 100},
      {"Vendor News List", "VENDOR", "", 0x00, 300},
  };
}

std::vector<InstallFileDir> default_file_dirs() {
  return {
      {"Sysop Uploads", "SYSOP", "sysop", 0},
      {"General Files", "GENERAL", "general", 1},
      {"Text Files", "TEXTS", "texts", 2},
  };
}

std::vector<InstallList> default_lists() {
  return {{"CHATTER", {"Carol Member <carol@example.org>", "dave@example.net"}}};
}

std::vector<Archiver> default_archivers() {
  Archiver zip;
  zip.arc_extension = "ZIP";
  zip.arc_command_2 = "zip -q -j %1 %2";
  zip.arc_command_1 = "unzip -o -qq -C %1 %2";
  zip.arc_command_0 = "unzip -l %1";
  return {zip};
}

std::vector<SampleRecord> default_sample_packet(const InstallationPlan& plan) {
  std::vector<SampleRecord> records;
  auto add = [&](uint16_t from_user, uint16_t main_type, const char* target, const char* title,
                 const char* sender, const char* text) {
    SampleRecord r;
    r.header.to_system = kInternetSystem;
    r.header.from_system = plan.system_number;
    r.header.from_user = from_user;
    r.header.main_type = main_type;
    r.header.timestamp = kSampleTime + static_cast<uint32_t>(records.size());
    r.pieces.target_name = target;
    r.pieces.title = title;
    r.pieces.sender_line = sender;
    r.pieces.date_line = "";
    r.pieces.message_text = text;
    records.push_back(r);
  };
  add(2, kMainEmailByName, "friend@example.com", "Hello from the BBS", "ALICE #2",
      "Hi there,\r\n\r\nthis mail left the sample BBS through the gateway.\r\n\r\nAlice\r\n");
  add(3, kMainNewPost, "TEST", "First post to alt.test", "BOB SMITH #3",
      "A post on the Test Newsgroup sub-board.\r\n"
      "It has \x03"
      "5colour\x03"
      "0 in it.\r\n");
  add(2, kMainNewPost, "CHATTER", "Hello, list", "ALICE #2",
      "Hello to everyone on the chatter list.\r\n");
  return records;
}

namespace {

// What the writers of the single files share: the plan with its defaults filled in, where
// everything goes, and the directory texts the BBS files store.
struct Layout {
  const InstallationPlan& plan;
  const Installation& out;
  std::string net;  // net_data relative to the root, with its "/"
  DirText data_dir, text_dir, net_dir;
  std::vector<InstallUser> users;
  std::vector<InstallSub> subs;
  std::vector<InstallFileDir> file_dirs;
  std::vector<InstallList> lists;
  std::vector<Archiver> archivers;
  std::vector<SampleRecord> packet;
};

// An absolute root, so the paths handed back (and stored with absolute_paths) hold from any
// directory: the programs run from the BBS main directory, not from where make-bbs ran.
bool absolute_root(std::string_view dir, std::string* root, std::string* error) {
  *root = std::string(dir);
  if (root->empty() || (*root)[0] != '/') {
    const std::string cwd = plat::current_dir();
    if (cwd.empty()) {
      *error = std::string("cannot tell the current directory: ") + std::strerror(errno);
      return false;
    }
    *root = cwd + (root->empty() ? "" : "/" + *root);
  }
  if (root->back() != '/') *root += '/';
  return true;
}

// The plan's names and counts, and an installation that is not there yet.
bool check_plan(const InstallationPlan& plan, const Installation& out, std::string* error) {
  if (plan.net_dir_name.empty() || plan.net_dir_name == "bbs" ||
      plan.net_dir_name.find('/') != std::string::npos) {
    *error = "the net_data folder must be a plain name other than bbs";
    return false;
  }
  // The sample packet is a file of net_data: a name with a separator would put it elsewhere.
  if (plan.packet_name.empty() || plan.packet_name == "." || plan.packet_name == ".." ||
      plan.packet_name.find_first_of("/\\") != std::string::npos) {
    *error = "the sample packet must be a plain file name";
    return false;
  }
  if (plan.archivers.size() > kArchiverCount) {
    *error = "at most 4 archivers";
    return false;
  }
  for (const std::string* taken : {&out.bbs_dir, &out.net_data}) {
    if (plat::link_info(*taken).exists) {
      *error = *taken + " exists already; make-bbs writes only new installations";
      return false;
    }
  }
  return true;
}

// Creating the root itself (and its parents) is not taken back on failure: it may have held
// other things before.
void make_root(const std::string& root) {
  std::string partial;
  for (size_t i = 0; i < root.size(); ++i) {
    partial += root[i];
    if (root[i] == '/' && partial.size() > 1) (void)plat::make_dir(partial);
  }
}

bool write_folders(Writer& w, const Layout& l) {
  bool ok = w.dir("bbs/") && w.dir("bbs/data/") && w.dir("bbs/text/") && w.dir("bbs/files/");
  for (size_t i = 0; ok && i < l.file_dirs.size(); ++i)
    ok = w.dir("bbs/files/" + l.file_dirs[i].folder + "/");
  for (const char* sub :
       {"", "SPOOL/", "INBOUND/", "OUTBOUND/", "MQUEUE/", "MQUEUE/DIGEST/", "SENT/", "CHECKNET/"}) {
    ok = ok && w.dir(l.net + sub);
  }
  return ok;
}

bool write_config(Writer& w, const Layout& l) {
  BbsConfig config;
  config.text_dir = l.text_dir.text;
  config.data_dir = l.data_dir.text;
  config.system_name = l.plan.system_name;
  config.system_info = l.plan.system_info;
  for (size_t i = 0; i < l.archivers.size(); ++i) config.archivers[i] = l.archivers[i];
  config.max_dirs = l.plan.max_dirs;
  uint8_t raw[kBbsConfigSize] = {};
  encode_bbs_config(config, raw);
  return w.file("bbs/CONFIG.DAT", record_bytes(raw));
}

// USER.LST: record 0 is no user.
bool write_users(Writer& w, const Layout& l) {
  std::string bytes(kUserRecordSize, '\0');
  for (const InstallUser& u : l.users) {
    uint8_t raw[kUserRecordSize] = {};
    encode_user_record({u.name, u.real_name, u.status}, raw);
    bytes += record_bytes(raw);
  }
  return w.file("bbs/data/USER.LST", bytes);
}

// SUBS.DAT and SUBS.XTR
bool write_subs(Writer& w, const Layout& l) {
  std::string bytes;
  std::vector<std::string> xtr;
  for (size_t i = 0; i < l.subs.size(); ++i) {
    const InstallSub& sub = l.subs[i];
    uint8_t raw[kSubRecordSize] = {};
    encode_sub_record({sub.name, sub.naming, sub.max_msgs}, raw);
    bytes += record_bytes(raw);
    if (!sub.subtype.empty()) {
      xtr.push_back("!" + std::to_string(i));
      xtr.push_back("$" + l.plan.network_name + " " + sub.subtype + " 0");
    }
  }
  return w.file("bbs/data/SUBS.DAT", bytes) && w.file("bbs/data/SUBS.XTR", dos_lines(xtr));
}

// NETWORKS.DAT: the one network the gateway serves.
bool write_networks(Writer& w, const Layout& l) {
  uint8_t raw[kNetRecordSize] = {};
  encode_net_record({l.plan.network_name, l.net_dir.text}, raw);
  return w.file("bbs/data/NETWORKS.DAT", record_bytes(raw));
}

bool write_file_dirs(Writer& w, const Layout& l, std::string* error) {
  std::string bytes;
  for (const InstallFileDir& d : l.file_dirs) {
    const DirText path = dir_text(l.plan, l.out.bbs_dir + "files/" + d.folder + "/",
                                  "FILES\\" + d.folder + "\\", kDirPathField.width);
    if (!path.fits || d.file_name.size() >= kDirFileNameField.width) {
      *error = "file directory " + d.name + ": its path or listing name is too long";
      return false;
    }
    uint8_t raw[kDirRecordSize] = {};
    encode_dir_record({d.name, d.file_name, path.text, d.type}, raw);
    bytes += record_bytes(raw);
  }
  return w.file("bbs/data/DIRS.DAT", bytes);
}

bool write_maillist_text(Writer& w, const Layout& l) {
  std::vector<std::string> maillist = {"Mailing lists of " + l.plan.system_name + ":", ""};
  for (const InstallList& list : l.lists) maillist.push_back("  " + list.name);
  return w.file("bbs/text/MAILLIST.TXT", dos_lines(maillist));
}

bool write_net_ini(Writer& w, const Layout& l) {
  const InstallationPlan& plan = l.plan;
  const std::vector<std::string> ini = {
      "; NET.INI of the sample installation written by make-bbs",
      "[GATE]",
      "POSTMASTER=1",
      "POPDOMAIN=" + plan.pop_domain,
      "USERMAIL=Y",
      "SPAMCONTROL=N",
      "[MAILLIST]",
      "DIGEST=N",
      "vendor-news@lists.example.org * VENDOR \"vendor-news\"",
      // A section after [MAILLIST] ends it: keys appended below count as keys for gate too.
      "[NEWS]",
      "NEWSHOST1=" + plan.news_host,
      "POPNAME=gate",
      "DOMAIN=" + plan.pop_domain,
      "MOREINFO=Y",
      "QUIET=N",
      "DRAINWAIT=0",
  };
  std::string text = dos_lines(ini);
  text += plan.net_ini_extra;
  return w.file("bbs/NET.INI", text);
}

// The group file, with a subscriber file for each numeric subtype, naming the gateway.
bool write_group_file(Writer& w, const Layout& l) {
  std::vector<std::string> rc;
  for (const InstallSub& s : l.subs) {
    if (s.subtype.empty() || s.newsgroup.empty()) continue;
    rc.push_back(s.newsgroup + " 0 " + s.subtype);
    if (is_number(s.subtype) && s.subtype[0] != '0') {
      const std::string subscribers =
          dos_lines({std::to_string(l.plan.system_number), std::to_string(kInternetSystem)});
      if (!w.file(l.net + "N" + s.subtype + ".NET", subscribers)) return false;
    }
  }
  return w.file(l.net + "NEWS.RC", dos_lines(rc));
}

// The mailing lists' member files and ACCT.INI with their addresses.
bool write_lists(Writer& w, const Layout& l) {
  for (const InstallList& list : l.lists) {
    if (!w.file(l.net + "M" + list.name + ".NET", dos_lines(list.members))) return false;
  }
  if (l.lists.empty()) return true;
  std::vector<std::string> acct;
  for (const InstallList& list : l.lists) {
    acct.push_back("LIST-" + list.name + "=" + list.name + "@" + l.plan.pop_domain);
  }
  return w.file(l.net + "ACCT.INI", dos_lines(acct));
}

// The packet for gate.
bool write_sample_packet(Writer& w, const Layout& l) {
  std::string bytes;
  for (const SampleRecord& r : l.packet) {
    PacketBody pieces = r.pieces;
    std::string date;
    if (pieces.date_line.empty()) {
      date = ctime_text(r.header.timestamp);
      pieces.date_line = date;
    }
    bytes += encode_record(r.header, build_body(r.header.main_type, pieces));
  }
  return w.file(l.net + l.plan.packet_name, bytes);
}

}  // namespace

bool write_installation(std::string_view dir, const InstallationPlan& plan, Installation* out,
                        std::string* error) {
  error->clear();
  *out = Installation{};
  std::string root;
  if (!absolute_root(dir, &root, error)) return false;
  out->root = root;
  out->bbs_dir = root + "bbs/";
  out->data_dir = out->bbs_dir + "data/";
  out->text_dir = out->bbs_dir + "text/";
  out->net_data = root + plan.net_dir_name + "/";
  out->packet_path = out->net_data + plan.packet_name;
  if (!check_plan(plan, *out, error)) return false;

  // Every text the BBS files store must fit its field: a cut path would name another place.
  Layout l{plan,
           *out,
           plan.net_dir_name + "/",
           dir_text(plan, out->data_dir, "DATA\\", kDataDirField.width),
           dir_text(plan, out->text_dir, "TEXT\\", kTextDirField.width),
           dir_text(plan, out->net_data, "..\\" + plan.net_dir_name + "\\", kNetDirField.width),
           plan.users.empty() ? default_users() : plan.users,
           plan.subs.empty() ? default_subs() : plan.subs,
           plan.file_dirs.empty() ? default_file_dirs() : plan.file_dirs,
           plan.lists.empty() ? default_lists() : plan.lists,
           plan.archivers.empty() ? default_archivers() : plan.archivers,
           plan.packet.empty() ? default_sample_packet(plan) : plan.packet};
  if (!l.data_dir.fits || !l.text_dir.fits || !l.net_dir.fits) {
    *error = "the directory " + root + " is too long for the 80-character paths of CONFIG.DAT";
    return false;
  }

  make_root(root);
  Writer w(root, &out->written, error);
  const bool ok = write_folders(w, l) && write_config(w, l) && write_users(w, l) &&
                  write_subs(w, l) && write_networks(w, l) && write_file_dirs(w, l, error) &&
                  write_maillist_text(w, l) && write_net_ini(w, l) && write_group_file(w, l) &&
                  write_lists(w, l) && write_sample_packet(w, l);
  if (!ok) {
    w.undo();
    if (error->empty()) *error = "cannot write the installation";
    return false;
  }
  return true;
}
