#include "tools/make-bbs/installation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <utility>

#include "common/packet_format.h"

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
    if (::mkdir((root_ + relative).c_str(), 0777) != 0) {
      if (errno == EEXIST) {
        struct stat st;
        if (::stat((root_ + relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
      }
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
      if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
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

bool write_installation(std::string_view dir, const InstallationPlan& plan, Installation* out,
                        std::string* error) {
  error->clear();
  *out = Installation{};
  // An absolute root, so the paths handed back (and stored with absolute_paths) hold from any
  // directory: the programs run from the BBS main directory, not from where make-bbs ran.
  std::string root(dir);
  if (root.empty() || root[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      *error = std::string("cannot tell the current directory: ") + std::strerror(errno);
      return false;
    }
    root = std::string(cwd) + (root.empty() ? "" : "/" + root);
  }
  if (root.back() != '/') root += '/';
  out->root = root;
  out->bbs_dir = root + "bbs/";
  out->data_dir = out->bbs_dir + "data/";
  out->text_dir = out->bbs_dir + "text/";
  out->net_data = root + plan.net_dir_name + "/";
  out->packet_path = out->net_data + plan.packet_name;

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
  for (const std::string* taken : {&out->bbs_dir, &out->net_data}) {
    struct stat st;
    if (::lstat(taken->c_str(), &st) == 0) {
      *error = *taken + " exists already; make-bbs writes only new installations";
      return false;
    }
  }

  // Every text the BBS files store must fit its field: a cut path would name another place.
  const DirText data_dir = dir_text(plan, out->data_dir, "DATA\\", kDataDirField.width);
  const DirText text_dir = dir_text(plan, out->text_dir, "TEXT\\", kTextDirField.width);
  const DirText net_dir =
      dir_text(plan, out->net_data, "..\\" + plan.net_dir_name + "\\", kNetDirField.width);
  if (!data_dir.fits || !text_dir.fits || !net_dir.fits) {
    *error = "the directory " + root + " is too long for the 80-character paths of CONFIG.DAT";
    return false;
  }

  const std::vector<InstallUser> users = plan.users.empty() ? default_users() : plan.users;
  const std::vector<InstallSub> subs = plan.subs.empty() ? default_subs() : plan.subs;
  const std::vector<InstallFileDir> file_dirs =
      plan.file_dirs.empty() ? default_file_dirs() : plan.file_dirs;
  const std::vector<InstallList> lists = plan.lists.empty() ? default_lists() : plan.lists;
  const std::vector<Archiver> archivers =
      plan.archivers.empty() ? default_archivers() : plan.archivers;
  const std::vector<SampleRecord> packet =
      plan.packet.empty() ? default_sample_packet(plan) : plan.packet;

  // Creating the root itself (and its parents) is not taken back on failure: it may have held
  // other things before.
  {
    std::string partial;
    for (size_t i = 0; i < root.size(); ++i) {
      partial += root[i];
      if (root[i] == '/' && partial.size() > 1) ::mkdir(partial.c_str(), 0777);
    }
  }

  Writer w(root, &out->written, error);
  const std::string net = plan.net_dir_name + "/";
  bool ok = w.dir("bbs/") && w.dir("bbs/data/") && w.dir("bbs/text/") && w.dir("bbs/files/");
  for (size_t i = 0; ok && i < file_dirs.size(); ++i)
    ok = w.dir("bbs/files/" + file_dirs[i].folder + "/");
  for (const char* sub :
       {"", "SPOOL/", "INBOUND/", "OUTBOUND/", "MQUEUE/", "MQUEUE/DIGEST/", "SENT/", "CHECKNET/"}) {
    ok = ok && w.dir(net + sub);
  }

  // CONFIG.DAT
  if (ok) {
    BbsConfig config;
    config.text_dir = text_dir.text;
    config.data_dir = data_dir.text;
    config.system_name = plan.system_name;
    config.system_info = plan.system_info;
    for (size_t i = 0; i < archivers.size(); ++i) config.archivers[i] = archivers[i];
    config.max_dirs = plan.max_dirs;
    uint8_t raw[kBbsConfigSize] = {};
    encode_bbs_config(config, raw);
    ok = w.file("bbs/CONFIG.DAT", record_bytes(raw));
  }

  // USER.LST: record 0 is no user.
  if (ok) {
    std::string bytes(kUserRecordSize, '\0');
    for (const InstallUser& u : users) {
      uint8_t raw[kUserRecordSize] = {};
      encode_user_record({u.name, u.real_name, u.status}, raw);
      bytes += record_bytes(raw);
    }
    ok = w.file("bbs/data/USER.LST", bytes);
  }

  // SUBS.DAT and SUBS.XTR
  if (ok) {
    std::string bytes;
    std::vector<std::string> xtr;
    for (size_t i = 0; i < subs.size(); ++i) {
      uint8_t raw[kSubRecordSize] = {};
      encode_sub_record({subs[i].name, subs[i].naming, subs[i].max_msgs}, raw);
      bytes += record_bytes(raw);
      if (!subs[i].subtype.empty()) {
        xtr.push_back("!" + std::to_string(i));
        xtr.push_back("$" + plan.network_name + " " + subs[i].subtype + " 0");
      }
    }
    ok = w.file("bbs/data/SUBS.DAT", bytes) && w.file("bbs/data/SUBS.XTR", dos_lines(xtr));
  }

  // NETWORKS.DAT: the one network the gateway serves.
  if (ok) {
    uint8_t raw[kNetRecordSize] = {};
    encode_net_record({plan.network_name, net_dir.text}, raw);
    ok = w.file("bbs/data/NETWORKS.DAT", record_bytes(raw));
  }

  // DIRS.DAT
  if (ok) {
    std::string bytes;
    for (const InstallFileDir& d : file_dirs) {
      const DirText path = dir_text(plan, out->bbs_dir + "files/" + d.folder + "/",
                                    "FILES\\" + d.folder + "\\", kDirPathField.width);
      if (!path.fits || d.file_name.size() >= kDirFileNameField.width) {
        *error = "file directory " + d.name + ": its path or listing name is too long";
        ok = false;
        break;
      }
      uint8_t raw[kDirRecordSize] = {};
      encode_dir_record({d.name, d.file_name, path.text, d.type}, raw);
      bytes += record_bytes(raw);
    }
    ok = ok && w.file("bbs/data/DIRS.DAT", bytes);
  }

  if (ok) {
    std::vector<std::string> maillist = {"Mailing lists of " + plan.system_name + ":", ""};
    for (const InstallList& l : lists) maillist.push_back("  " + l.name);
    ok = w.file("bbs/text/MAILLIST.TXT", dos_lines(maillist));
  }

  // NET.INI
  if (ok) {
    std::vector<std::string> ini = {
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
    ok = w.file("bbs/NET.INI", text);
  }

  // net_data: the group file (with a subscriber file for each numeric subtype, naming the
  // gateway), the lists, ACCT.INI and the packet for gate.
  if (ok) {
    std::vector<std::string> rc;
    for (const InstallSub& s : subs) {
      if (s.subtype.empty() || s.newsgroup.empty()) continue;
      rc.push_back(s.newsgroup + " 0 " + s.subtype);
      if (is_number(s.subtype) && s.subtype[0] != '0') {
        ok = ok && w.file(net + "N" + s.subtype + ".NET",
                          dos_lines({std::to_string(plan.system_number),
                                     std::to_string(kInternetSystem)}));
      }
    }
    ok = ok && w.file(net + "NEWS.RC", dos_lines(rc));
  }
  for (size_t i = 0; ok && i < lists.size(); ++i) {
    ok = w.file(net + "M" + lists[i].name + ".NET", dos_lines(lists[i].members));
  }
  if (ok && !lists.empty()) {
    std::vector<std::string> acct;
    for (const InstallList& l : lists) {
      acct.push_back("LIST-" + l.name + "=" + l.name + "@" + plan.pop_domain);
    }
    ok = w.file(net + "ACCT.INI", dos_lines(acct));
  }
  if (ok) {
    std::string bytes;
    for (const SampleRecord& r : packet) {
      PacketBody pieces = r.pieces;
      std::string date;
      if (pieces.date_line.empty()) {
        date = ctime_text(r.header.timestamp);
        pieces.date_line = date;
      }
      bytes += encode_record(r.header, build_body(r.header.main_type, pieces));
    }
    ok = w.file(net + plan.packet_name, bytes);
  }

  if (!ok) {
    w.undo();
    if (error->empty()) *error = "cannot write the installation";
    return false;
  }
  return true;
}
