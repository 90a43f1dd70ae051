// Arbitrary bytes as a spool message for the import's header reader, on a small BBS (four
// users, one list file, a carried list with a named and one with a numeric subtype). Whatever
// the message holds: every working value stays within its width and holds no line end or NUL
// (each becomes a piece of a packet record), the main type is mail or one of the two posts,
// only a post by name has a target and a second copy, a list name fits the run's buffer, a
// forced user is one a packet can carry, and mail never goes to the number of a list.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bbsdata.h"
#include "common/bbsdata_format.h"
#include "common/log.h"
#include "fuzz/check.h"
#include "fuzz/work_dir.h"
#include "gate/gate.h"
#include "gate/netini.h"
#include "gate/spool_headers.h"
#include "gate/users.h"
#include "platform/file.h"

namespace {

const std::string& work_dir() { return fuzz_support::work_dir("spool-headers-fuzz"); }

void set_up_bbs() {
  const std::string& dir = work_dir();
  std::string users;
  for (const char* name : {"", "SYSOP", "ALICE", "BOB SMITH", "GONE"}) {
    UserRecord user;
    user.user_name = name;
    user.user_real_name = name;
    user.user_status = std::string_view(name) == "GONE" ? kUserStatusDeleted : 0;
    uint8_t raw[kUserRecordSize] = {};
    encode_user_record(user, raw);
    users.append(reinterpret_cast<const char*>(raw), sizeof raw);
  }
  FUZZ_CHECK(plat::replace_file(dir + "USER.LST", users));
  FUZZ_CHECK(plat::replace_file(dir + "MCHAT.NET", "Carol <carol@example.org>\r\n"));
  set_net_data(dir);
  set_data_dir(dir);
  // The console is not what is fuzzed: the reader's messages go nowhere.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
}

GateRun make_run() {
  GateRun run;
  run.own_system = 1;
  run.pop_name = "gate";
  run.gateway_domain = "bbs.example";
  run.pop_domain = "bbs.example";
  run.postmaster_user = 1;
  run.postmaster_name = "SYSOP";
  run.mail_lists = {{"list@lists.example.org", "CARRIED", "carried-l"},
                    {"num@lists.example.org", "42", ""}};
  return run;
}

bool clean(const std::string& value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    set_up_bbs();
    ready = true;
  }
  GateRun run = make_run();
  SpoolHeaders h;
  h.to_user = run.postmaster_user;
  h.date = "Sun Sep  9 01:46:41 2001";
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const HeaderResult result = read_spool_headers(run, message, &h);
  unlink((work_dir() + "NEWS.LOG").c_str());

  FUZZ_CHECK(result == HeaderResult::kRead || result == HeaderResult::kInternetRex);
  FUZZ_CHECK(h.subject.size() <= kImportSubjectCapacity && clean(h.subject));
  FUZZ_CHECK(h.author.size() <= kImportAuthorCapacity && clean(h.author));
  FUZZ_CHECK(h.date.size() <= kImportDateCapacity && clean(h.date));
  FUZZ_CHECK(h.recipient.size() <= kImportRecipientCapacity);
  FUZZ_CHECK(h.target.size() <= kImportTargetCapacity && clean(h.target));
  FUZZ_CHECK(run.target_subtype.size() <= kListSubtypeCapacity);
  FUZZ_CHECK(h.main_type == kMainEmailByNumber || h.main_type == kMainPostToSubHost ||
             h.main_type == kMainNewPost);
  if (h.main_type != kMainNewPost) FUZZ_CHECK(h.target.empty() && !h.extra_copy);
  if (h.main_type != kMainPostToSubHost) FUZZ_CHECK(h.subtype == 0);
  FUZZ_CHECK(h.forced_user >= -1 && h.forced_user < kListUser);
  // Mail goes to a user; the number that stands for a list never reaches a mail record.
  if (h.main_type == kMainEmailByNumber) FUZZ_CHECK(h.to_user != kListUser);
  FUZZ_CHECK(h.best_kind <= kAddressReplyTo);
  // The author address is the From header's author text.
  if (!h.author_address.empty()) FUZZ_CHECK(h.author_address.size() <= kImportAuthorCapacity);
  return 0;
}
