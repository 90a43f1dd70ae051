// Arbitrary bytes as NET.INI for news's two readers. The first byte picks whether the host
// table is in use and whether a password line of 59 or 60 characters is appended. Whatever
// the file holds: every value taken fits its capacity (a longer one is refused, never cut),
// a host entry has a digit and a name without blanks, the host table never passes its 10
// entries, the numbers stay in their ranges, the last password line counts, and a password
// never reaches the console or NEWS.LOG.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "common/log.h"
#include "common/strings.h"
#include "fuzz/check.h"
#include "fuzz/work_dir.h"
#include "news/config.h"
#include "platform/file.h"
#include "tests/support/stdout_capture.h"

namespace {

const std::string& work_dir() { return fuzz_support::work_dir("news-config-fuzz"); }

bool has_white(const std::string& s) {
  for (char c : s) {
    if (is_white(c)) return true;
  }
  return false;
}

// A value as the readers hand it over: trimmed, never empty when set.
bool trimmed(const std::string& s) {
  return s.empty() || (!is_white(s.front()) && !is_white(s.back()));
}

std::string marker(size_t length) {
  std::string m;
  while (m.size() < length) m += "Pw7q";
  m.resize(length);
  return m;
}

std::string log_text() {
  std::string text;
  (void)plat::read_file(work_dir() + "NEWS.LOG", &text);
  unlink((work_dir() + "NEWS.LOG").c_str());
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool table_in_use = data[0] & 1;
  const size_t secret_length = (data[0] >> 1) % 3 == 0 ? 0 : 58 + (data[0] >> 1) % 3;  // 59, 60
  std::string ini(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string secret = marker(secret_length);
  // The appended lines are read only when nothing before them ends the text (byte 0x1A), and
  // the secret can be looked for only when the input does not hold it by itself.
  const bool appended_read = ini.find('\x1A') == std::string::npos;
  const bool secret_unique = secret.empty() || ini.find(secret) == std::string::npos;
  if (!secret.empty()) ini += "\nNEWSHOST9=last.example\nNEWSPASS9=" + secret + "\nNEWSPASS=" + secret + "\n";

  const std::string& dir = work_dir();
  set_net_data(dir);
  FUZZ_CHECK(plat::replace_file(dir + "NET.INI", ini));
  NewsRun run;
  run.start_dir = dir.substr(0, dir.size() - 1);
  run.net_data = dir;

  std::string shown;
  ConfigResult hosts, settings;
  {
    StdoutCapture out;
    hosts = read_news_hosts(run);
    settings = read_news_settings(run, table_in_use);
    shown = out.take();
  }
  const std::string logged = log_text();

  FUZZ_CHECK(hosts == ConfigResult::kRead || hosts == ConfigResult::kTooLong);
  FUZZ_CHECK(run.host_table.size() <= kHostTableCapacity);
  if (hosts == ConfigResult::kRead) {
    bool found_nine = false;
    for (const NewsHost& h : run.host_table) {
      FUZZ_CHECK(isdigit(static_cast<unsigned char>(h.host_digit)));
      FUZZ_CHECK(!h.host_name.empty() && h.host_name.size() <= kHostNameCapacity);
      FUZZ_CHECK(!has_white(h.host_name));
      FUZZ_CHECK(h.host_user.size() <= kHostUserCapacity && trimmed(h.host_user));
      FUZZ_CHECK(h.host_password.size() <= kHostPasswordCapacity && trimmed(h.host_password));
      // The credentials of a digit may stand anywhere; the last line of them counts.
      if (h.host_digit == '9' && !secret.empty() && appended_read) {
        FUZZ_CHECK(h.host_password == secret);
        found_nine = true;
      }
    }
    // A password over its capacity is refused, whichever entry wants it.
    if (secret_length > kHostPasswordCapacity && appended_read) FUZZ_CHECK(!found_nine);
  }

  FUZZ_CHECK(settings == ConfigResult::kRead || settings == ConfigResult::kTooLong);
  if (settings == ConfigResult::kRead) {
    const NewsSettings& s = run.settings;
    FUZZ_CHECK(s.xposts <= kMaxXposts);
    FUZZ_CHECK(s.drain_wait_ms >= 0 && s.drain_wait_ms <= kMaxDrainWaitMs);
    FUZZ_CHECK(s.pop_name.size() <= kPopNameCapacity && !has_white(s.pop_name));
    FUZZ_CHECK(s.gateway_domain.size() <= kGatewayDomainCapacity && !has_white(s.gateway_domain));
    FUZZ_CHECK(run.host_user.size() <= kHostUserCapacity && !has_white(run.host_user));
    FUZZ_CHECK(run.host_password.size() <= kHostPasswordCapacity && !has_white(run.host_password));
    if (!secret.empty() && appended_read) {
      FUZZ_CHECK(run.host_password == (table_in_use ? "" : secret));
    }
  }
  // The refusal is the only outcome for a single server's password that does not fit.
  if (!table_in_use && secret_length > kHostPasswordCapacity && appended_read) {
    FUZZ_CHECK(settings == ConfigResult::kTooLong);
  }
  if (secret_unique && !secret.empty()) {
    FUZZ_CHECK(shown.find(secret) == std::string::npos);
    FUZZ_CHECK(logged.find(secret) == std::string::npos);
  }
  return 0;
}
