// Arbitrary bytes as one of gate's three hand-written inputs. The first byte picks which:
// NET.INI (parse_net_ini), ACCT.INI (the list and user lookups) or a subscription request
// against a list of three members. Whatever the file holds: every mailing-list entry fits its
// fields, has a subtype that can name a file and an address in small letters; a looked-up
// address is trimmed and one line; a request never loses a member it did not name, never
// leaves a temporary file, writes nothing but the list file and whole replies, and every reply
// has its three header lines and the blank line.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bbsdata.h"
#include "common/log.h"
#include "common/strings.h"
#include "fuzz/check.h"
#include "fuzz/work_dir.h"
#include "gate/gate.h"
#include "gate/names.h"
#include "gate/netini.h"
#include "gate/subscribe.h"
#include "gate/users.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tests/support/stdout_capture.h"

namespace {

const std::string& work_dir() { return fuzz_support::work_dir("gate-config-fuzz"); }

using fuzz_support::names_in;

// Everything of the last input gone: the folders' files, then the top level's.
void empty_work_dir() {
  const std::string& dir = work_dir();
  for (const char* sub : {"MQUEUE/", "INBOUND/"}) {
    for (const std::string& n : names_in(dir + sub)) unlink((dir + sub + n).c_str());
  }
  for (const std::string& n : names_in(dir)) {
    if (n != "MQUEUE" && n != "INBOUND") unlink((dir + n).c_str());
  }
  mkdir((dir + "MQUEUE").c_str(), 0700);
  mkdir((dir + "INBOUND").c_str(), 0700);
  plat::forget_directory_cache();
}

std::string read(const std::string& path) {
  std::string text;
  (void)plat::read_file(path, &text);
  return text;
}

bool one_trimmed_line(const std::string& s) {
  return s.find_first_of("\r\n") == std::string::npos &&
         (s.empty() || (!is_white(s.front()) && !is_white(s.back())));
}

void check_net_ini(GateRun& run, const std::string& text) {
  FUZZ_CHECK(plat::replace_file(work_dir() + "NET.INI", text));
  parse_net_ini(run);
  for (const MailList& list : run.mail_lists) {
    FUZZ_CHECK(list.list_address.size() <= kListAddressCapacity);
    FUZZ_CHECK(!list.list_subtype.empty() && list.list_subtype.size() <= kListSubtypeCapacity);
    FUZZ_CHECK(safe_file_part(list.list_subtype));
    FUZZ_CHECK(list.list_match.size() <= kListMatchCapacity);
    for (char c : list.list_address) FUZZ_CHECK(!(c >= 'A' && c <= 'Z') && !is_white(c));
    for (char c : list.list_subtype + list.list_match) FUZZ_CHECK(!is_white(c));
  }
  for (const std::string* value : {&run.pop_domain, &run.spam_address, &run.suite_domain}) {
    FUZZ_CHECK(value->size() <= kSettingCapacity);
    for (char c : *value) FUZZ_CHECK(!is_white(c));
  }
  FUZZ_CHECK(!run.suite_domain.empty());
  FUZZ_CHECK(one_trimmed_line(run.reply_to) && run.reply_to.size() <= kSettingCapacity);
  FUZZ_CHECK(run.use_handles == 0 || run.use_handles == 1);
}

void check_acct_ini(GateRun& run, const std::string& text) {
  FUZZ_CHECK(plat::replace_file(work_dir() + "ACCT.INI", text));
  for (const char* list : {"chatter", "FOO", "", "a=b"}) {
    std::string address = "left over";
    get_list_addr(&address, list);
    FUZZ_CHECK(one_trimmed_line(address) && address.size() < kAcctIniLineCapacity);
  }
  for (int user : {0, 1, 5, 65535}) {
    std::string address = "?";
    std::string name;
    num_to_name(run, &address, &name, user, kModeHandle);
    FUZZ_CHECK(one_trimmed_line(address) && address.size() < kAcctIniLineCapacity);
  }
}

void check_request(GateRun& run, const std::string& text) {
  const std::string& dir = work_dir();
  const std::string members = "Ann <ann@example.org>\r\nbob@example.net\r\nCarol <carol@x.org>\r\n";
  FUZZ_CHECK(plat::replace_file(dir + "MFOO.NET", members));
  const std::string request = dir + "INBOUND/SUB1.REQ";
  FUZZ_CHECK(plat::replace_file(request, text));
  const int result = subscribe(run, request);
  FUZZ_CHECK(result == kRequestHandled || result == kRequestRefused || result == kRequestRetry);
  FUZZ_CHECK(read(request) == text);  // main decides what becomes of it, never subscribe

  // Only the list file changed, and it lost at most the members holding the address named.
  const std::string after = read(dir + "MFOO.NET");
  for (const char* member : {"Ann <ann@example.org>", "bob@example.net", "Carol <carol@x.org>"}) {
    if (after.find(std::string(member) + "\r\n") != std::string::npos) continue;
    FUZZ_CHECK(result == kRequestHandled);
    FUZZ_CHECK(find_nocase(text, "unsubscribe") != std::string::npos);
  }
  for (const std::string& n : names_in(dir)) {
    FUZZ_CHECK(n == "MQUEUE" || n == "INBOUND" || n == "MFOO.NET" || n == "NEWS.LOG" ||
               n == "SMW.DAT" || n == "NET.INI" || n == "ACCT.INI");
  }
  for (const std::string& n : names_in(dir + "MQUEUE/")) {
    FUZZ_CHECK(n.starts_with("MSG."));
    const std::string mail = read(dir + "MQUEUE/" + n);
    FUZZ_CHECK(mail.starts_with("From: "));
    const size_t to = mail.find("\r\nTo: ");
    const size_t subject = mail.find("\r\nSubject: ");
    const size_t end = mail.find("\r\n\r\n");
    FUZZ_CHECK(to != std::string::npos && subject != std::string::npos && end != std::string::npos);
    // Three header lines, each one line: nothing a request says adds a header of its own.
    FUZZ_CHECK(mail.find("\r\n") == to && mail.find("\r\n", to + 2) == subject &&
               mail.find("\r\n", subject + 2) == end);
    const std::string head = mail.substr(0, end);
    for (size_t i = 0; i < head.size(); ++i) {
      if (head[i] == '\n') FUZZ_CHECK(i > 0 && head[i - 1] == '\r');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string& dir = work_dir();
  empty_work_dir();
  set_net_data(dir);
  set_data_dir(dir);
  GateRun run;
  run.bbs_dir = dir;
  run.pop_name = "gate";
  run.gateway_domain = "gw.example";
  run.pop_domain = "bbs.example";
  run.bbs_config.text_dir = dir;
  StdoutCapture quiet;
  switch (data[0] % 3) {
    case 0:
      check_net_ini(run, text);
      break;
    case 1:
      check_acct_ini(run, text);
      break;
    default:
      check_request(run, text);
      break;
  }
  return 0;
}
