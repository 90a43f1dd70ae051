// Arbitrary bytes as the packet gate is handed: the export never crashes, and writes nothing
// outside net_data's own files: the output folders, DEAD.NET, DAMAGED.nnn and NEWS.LOG. Every
// name it gives a file stays inside its folder (a subtype or list name never reaches out),
// and no temporary file is left behind. The installation around net_data stays as it was.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "common/bbsdata.h"
#include "common/bbsdata_format.h"
#include "common/log.h"
#include "common/packet_format.h"
#include "fuzz/check.h"
#include "fuzz/work_dir.h"
#include "gate/export.h"
#include "gate/gate.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tests/support/stdout_capture.h"

namespace {

// Each input becomes a packet in a small installation below one work directory and goes through
// export_packet, and the names found there are then checked. The data and text folders are laid
// out once per process and shared by all inputs, while net is emptied and rebuilt before each one.
// The name sets are taken after both layouts and before the export, so a difference in them comes
// from the export.
const std::string& root() { return fuzz_support::work_dir("gate-export-fuzz"); }

using fuzz_support::names_in;

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes everything below dir (dir itself stays).
void empty_dir(const std::string& dir) {
  for (const std::string& name : names_in(dir)) {
    const std::string path = dir + "/" + name;
    if (is_dir(path)) {
      empty_dir(path);
      // rmdir takes only an empty directory, so the recursion has to clear the contents first.
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
}

void write(const std::string& path, const std::string& bytes) {
  FUZZ_CHECK(plat::replace_file(path, bytes));
}

// The installation: three users, a news sub-board and a list, laid out once.
void lay_out() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::string& r = root();
  for (const char* d : {"data", "text", "net"}) mkdir((r + d).c_str(), 0777);
  // A zeroed record fills slot 0, so ALICE lands in slot 1, BOB SMITH in slot 2 and ANON USER in
  // slot 3.
  std::string users(kUserRecordSize, '\0');
  for (const char* name : {"ALICE", "BOB SMITH", "ANON USER"}) {
    uint8_t record[kUserRecordSize] = {};
    UserRecord u;
    u.user_name = name;
    u.user_real_name = name;
    encode_user_record(u, record);
    users.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  write(r + "data/USER.LST", users);
  std::string subs;
  for (uint8_t naming : {uint8_t{0x01}, uint8_t{0x04}}) {
    uint8_t record[kSubRecordSize] = {};
    SubRecord s;
    s.sub_name = "Sub";
    s.sub_naming = naming;
    encode_sub_record(s, record);
    subs.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  write(r + "data/SUBS.DAT", subs);
  // TEST and ANON turn up again in the NEWS.RC that reset_net_data writes, so change them in both
  // places.
  write(r + "data/SUBS.XTR", "!0\r\n$TOVEX TEST\r\n!1\r\n$TOVEX ANON\r\n");
  write(r + "text/ITEST.T0", "tag\r\n");
}

const std::set<std::string>& fixture_files() {
  // Whatever reset_net_data puts at the top of net must be listed here, or the check after the
  // export fails for every input. DIGEST is absent because it sits inside MQUEUE.
  static const std::set<std::string> files = {"NEWS.RC", "MCHATTER.NET", "ACCT.INI", "MQUEUE",
                                              "SENT", "OUTBOUND"};
  return files;
}

void reset_net_data() {
  const std::string net = root() + "net";
  empty_dir(net);
  // mkdir makes one level at a time, so MQUEUE must come before MQUEUE/DIGEST.
  for (const char* d : {"/MQUEUE", "/MQUEUE/DIGEST", "/SENT", "/OUTBOUND"})
    mkdir((net + d).c_str(), 0777);
  write(net + "/NEWS.RC", "alt.test 1 TEST\r\nmisc.test 1 1201\r\nalt.anon 1 ANON\r\n");
  write(net + "/MCHATTER.NET", "carol@example.org\r\n");
  write(net + "/ACCT.INI", "USER2=bob@example.net\r\nLIST-CHATTER=chatter@example.org\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lay_out();
  reset_net_data();
  const std::string& r = root();
  const std::string net = r + "net/";
  set_net_data(net);
  set_data_dir(r + "data/");
  // The files were just removed and recreated, so no directory listing remembered from the
  // previous input may be used.
  plat::forget_directory_cache();
  const std::set<std::string> around = names_in(r);
  const std::set<std::string> data_files = names_in(r + "data");
  const std::set<std::string> text_files = names_in(r + "text");

  const std::string packet = net + "S32767.NET";
  write(packet, std::string(reinterpret_cast<const char*>(data), size));
  GateRun run;
  run.own_system = 1;
  run.pop_name = "gate";
  run.gateway_domain = "example.org";
  run.bbs_config.text_dir = r + "text/";
  run.bbs_config.system_name = "Fuzz BBS";
  run.pop_domain = "example.org";
  // The input's length picks the mode: 3 bytes run with digests, 4 bytes without.
  run.digest = size % 2 == 1;
  run.digest_day = 42;
  // A fixed clock and digest day let a saved input replay the same way on any date.
  run.run_clock = 1000000000;
  run.mail_lists = {{"vendor@lists.example.org", "VENDOR", ""}, {"num@lists.example.org", "1201", ""}};
  {
    StdoutCapture quiet;
    (void)export_packet(run, packet);
  }

  // These compare names, not contents: a file added to or removed from these folders fails here.
  FUZZ_CHECK(names_in(r) == around);
  FUZZ_CHECK(names_in(r + "data") == data_files);
  FUZZ_CHECK(names_in(r + "text") == text_files);
  for (const std::string& name : names_in(net)) {
    if (fixture_files().count(name) || name == "S32767.NET" || name == "DEAD.NET" ||
        name == "NEWS.LOG" || name.starts_with("DAMAGED."))
      continue;
    // The check below can only say false, so the offending name is printed first.
    std::fprintf(stderr, "unexpected file in net_data: %s\n", name.c_str());
    FUZZ_CHECK(false);
  }
  for (const char* d : {"MQUEUE", "MQUEUE/DIGEST", "SENT", "OUTBOUND"}) {
    for (const std::string& name : names_in(net + d)) {
      const std::string path = net + d + "/" + name;
      // The DIGEST folder is expected in MQUEUE alone; a directory anywhere else in the output
      // folders fails the next check.
      if (name == "DIGEST" && std::string(d) == "MQUEUE") continue;
      FUZZ_CHECK(!is_dir(path));
      FUZZ_CHECK(name.find('\\') == std::string::npos && name.find("..") == std::string::npos);
    }
  }
  return 0;
}
