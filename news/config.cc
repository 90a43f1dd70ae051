/*
 * Loads what a news run needs from NET.INI and CONFIG.DAT into NewsRun, and finds a group's
 * article limit among the sub-boards. NET.INI is read in two separate passes: read_news_hosts
 * fills the host table, and read_news_settings takes the other keys. The second pass starts from
 * the host_user and host_password already in the run, so with a host table in use these must be
 * set before it. read_config_dat sets the data directory and belongs before group_max_articles,
 * which looks for SUBS.DAT there.
 */
#include "news/config.h"

#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "common/bbsdata.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"

namespace {

// Where the digit of NEWSHOST<d>, NEWSNAME<d> and NEWSPASS<d> stands (the names are as long).
constexpr size_t kHostDigitAt = sizeof "NEWSHOST" - 1;

// Holding all lines in memory lets the caller close the file before parsing, so its early returns
// have nothing to clean up, and lets read_news_hosts scan the lines again for each host.
std::vector<std::string> read_all_lines(FILE* f) {
  std::vector<std::string> lines;
  std::string line;
  while (read_text_line(f, &line)) lines.push_back(line);
  return lines;
}

// A plain range test takes any char value, whereas isdigit is undefined for negative ones.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a yes/no key that is off by default: on when it begins with Y.
bool yes_value(const std::string& value) { return value[0] == 'Y' || value[0] == 'y'; }

// A whole decimal number from lo to hi; anything else is reported and gives fallback.
int ranged_value(const char* key, const std::string& value, const char* unit, int lo, int hi,
                 int fallback) {
  // The value must not be empty, as it would then pass for 0; key_value sees to that. Text after
  // the number fails the test on *end: "50ms" stops at the m and gives the fallback.
  char* end = nullptr;
  const long n = strtol(value.c_str(), &end, 10);
  if (*end == '\0' && n >= lo && n <= hi) return static_cast<int>(n);
  net_log(1, "\n ! %s=%s is not a number of %s from %d to %d: %d is used.", key, value.c_str(),
          unit, lo, hi, fallback);
  return fallback;
}

// The key name and its digit, as the refusal messages name them.
std::string key_name(const char* key, char digit) {
  std::string name = key;
  if (digit != '\0') name += digit;
  return name;
}

// Refuses a value that does not fit its capacity. Values are never shown: they may be
// passwords.
bool fits(const std::string& value, size_t capacity, const std::string& key) {
  // A value of exactly the capacity passes, and so does an empty one, as for a host without a
  // NEWSNAME line.
  if (value.size() <= capacity) return true;
  net_log(1, "\n ! %s in NET.INI is %zu characters long, more than the %zu it may have: refused.",
          key.c_str(), value.size(), capacity);
  return false;
}

}  // namespace

// Only the beginning of the line is compared, so "NEWSHOST3=x" matches NEWSHOST and the caller has
// to look at the digit itself.
bool key_matches(std::string_view line, std::string_view key) { return starts_nocase(line, key); }

bool key_value(std::string_view line, std::string* value) {
  // The first "=" separates, so the value may hold more of them: "NEWSPASS1=a=b" gives "a=b".
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  std::string text(line.substr(equals + 1));
  trim(text);
  // An empty value counts as no value and leaves *value untouched. Callers rely on this when they
  // look at value[0].
  if (text.empty()) return false;
  *value = text;
  return true;
}

std::string net_ini_path(const NewsRun& run) { return run.start_dir + "/NET.INI"; }
std::string config_dat_path(const NewsRun& run) { return run.start_dir + "/CONFIG.DAT"; }

ConfigResult read_news_hosts(NewsRun& run) {
  run.host_table.clear();
  const std::string path = net_ini_path(run);
  FILE* f = fopen_retry(path, "rt");
  if (f == nullptr) {
    net_print("\n ! Unable to read %s.", path.c_str());
    return ConfigResult::kUnreadable;
  }
  const std::vector<std::string> lines = read_all_lines(f);
  fclose(f);

  for (const std::string& raw : lines) {
    std::string line = raw;
    remove_spaces(line);
    if (line.empty() || line[0] == ';') continue;
    std::string host;
    // The length is tested before the digit at index 8 is read, since a line may be just
    // "NEWSHOST".
    if (!key_matches(line, "NEWSHOST") || line.size() <= kHostDigitAt ||
        !is_digit(line[kHostDigitAt]) || !key_value(line, &host)) {
      continue;
    }
    const char digit = line[kHostDigitAt];
    // Tested before the length check, so a host that is ignored anyway cannot end the run by being
    // too long.
    if (run.host_table.size() == kHostTableCapacity) {
      net_log(1, "\n ! Only %zu news servers fit in the host table: NEWSHOST%c=%s ignored.",
              kHostTableCapacity, digit, host.c_str());
      continue;
    }
    if (!fits(host, kHostNameCapacity, key_name("NEWSHOST", digit))) return ConfigResult::kTooLong;
    NewsHost entry;
    entry.host_digit = digit;
    entry.host_name = host;
    // The credentials of this digit may stand anywhere in the file; they are taken from the
    // lines as written (a password may hold blanks), only the value trimmed.
    for (const std::string& other : lines) {
      // The key has to begin in the first column here, because blanks are not removed from these
      // lines; a line commented out with ";" fails the key test for the same reason.
      if (other.size() <= kHostDigitAt || other[kHostDigitAt] != digit) continue;
      std::string value;
      if (key_matches(other, "NEWSNAME") && key_value(other, &value)) entry.host_user = value;
      if (key_matches(other, "NEWSPASS") && key_value(other, &value)) entry.host_password = value;
    }
    // Checked after the scan, so that only the line that counts is measured, not one a later line
    // replaced.
    if (!fits(entry.host_user, kHostUserCapacity, key_name("NEWSNAME", digit)) ||
        !fits(entry.host_password, kHostPasswordCapacity, key_name("NEWSPASS", digit))) {
      return ConfigResult::kTooLong;
    }
    run.host_table.push_back(entry);
  }
  return ConfigResult::kRead;
}

ConfigResult read_news_settings(NewsRun& run, bool host_table_in_use) {
  const std::string path = net_ini_path(run);
  FILE* f = fopen_retry(path, "rt");
  if (f == nullptr) {
    net_print("\n \xFE Unable to read %s", path.c_str());
    net_log(0, "\n \xFE Unable to read %s", path.c_str());
    return ConfigResult::kUnreadable;
  }
  const std::vector<std::string> lines = read_all_lines(f);
  fclose(f);

  NewsSettings& s = run.settings;
  bool have_pop_name = false, have_fwd_name = false;
  bool have_domain = false, have_fwd_domain = false;
  std::string pop_name, fwd_name, domain, fwd_domain;
  // Without a NEWSNAME or NEWSPASS line, or with the host table in use, these go back into the run
  // unchanged.
  std::string user = run.host_user, password = run.host_password;
  for (const std::string& raw : lines) {
    std::string line = raw;
    remove_spaces(line);
    // Section lines are skipped, so a key counts in whichever section it stands.
    if (line.empty() || line[0] == ';' || line[0] == '[') continue;
    std::string value;
    if (!key_value(line, &value)) continue;
    // The switches move one way only: MOREINFO can be turned off and those below turned on, and a
    // later line with the opposite value does not undo that.
    if (key_matches(line, "MOREINFO") && (value[0] == 'N' || value[0] == 'n')) s.moreinfo = false;
    if (key_matches(line, "QUIET") && yes_value(value)) s.quiet = true;
    if (key_matches(line, "XPOSTS")) {
      const long xposts = parse_decimal(value.c_str());
      // Above 99 the default is taken, not the maximum: 150 gives 10. Negative numbers are kept,
      // held at INT_MIN so that the cast to int cannot change them.
      s.xposts = xposts > kMaxXposts ? kDefaultXposts
                                     : static_cast<int>(std::max<long>(xposts, INT_MIN));
    }
    if (key_matches(line, "BINXPOST") && yes_value(value)) s.binxpost = true;
    if (key_matches(line, "NEWSRC_UP") && yes_value(value)) s.newsrc_upd = true;
    if (key_matches(line, "KEEPREJECTS") && yes_value(value)) s.keep_rejects = true;
    // The first POPNAME counts, as does the first DOMAIN, but for FWDNAME and FWDDOM it is the
    // last.
    if (key_matches(line, "POPNAME") && !have_pop_name) {
      pop_name = value;
      have_pop_name = true;
    }
    if (key_matches(line, "FWDNAME")) {
      fwd_name = value;
      have_fwd_name = true;
    }
    if (key_matches(line, "DOMAIN") && !have_domain) {
      domain = value;
      have_domain = true;
    }
    if (key_matches(line, "FWDDOM")) {
      fwd_domain = value;
      have_fwd_domain = true;
    }
    // The match is on the beginning of the line, so without a host table NEWSNAME1 counts as well
    // as NEWSNAME, and the last such line wins.
    if (!host_table_in_use && key_matches(line, "NEWSNAME")) user = value;
    if (!host_table_in_use && key_matches(line, "NEWSPASS")) password = value;
    if (key_matches(line, "DRAINWAIT")) {
      s.drain_wait_ms = ranged_value("DRAINWAIT", value, "milliseconds", 0, kMaxDrainWaitMs,
                                     kDefaultDrainWaitMs);
    }
    if (key_matches(line, "REPLYLIMIT")) {
      s.reply_limit_s =
          ranged_value("REPLYLIMIT", value, "seconds", 1, kMaxReplyLimitS, kDefaultReplyLimitS);
    }
  }
  // The FWD keys take precedence wherever they stand in the file. Only the chosen value is
  // measured below, so an overlong POPNAME does no harm beside a FWDNAME.
  const std::string& pop = have_fwd_name ? fwd_name : pop_name;
  const std::string& dom = have_fwd_domain ? fwd_domain : domain;
  if (!fits(pop, kPopNameCapacity, have_fwd_name ? "FWDNAME" : "POPNAME") ||
      !fits(dom, kGatewayDomainCapacity, have_fwd_domain ? "FWDDOM" : "DOMAIN") ||
      !fits(user, kHostUserCapacity, "NEWSNAME") ||
      !fits(password, kHostPasswordCapacity, "NEWSPASS")) {
    return ConfigResult::kTooLong;
  }
  // Names and credentials are stored only once all four fit; the switches and numbers above are
  // already set even when the result is kTooLong.
  s.pop_name = pop;
  s.gateway_domain = dom;
  run.host_user = user;
  run.host_password = password;
  return ConfigResult::kRead;
}

bool read_config_dat(NewsRun& run) {
  const std::string path = config_dat_path(run);
  if (!read_bbs_config(path, &run.config)) {
    net_print("\n \xFE %s NOT FOUND.", path.c_str());
    return false;
  }
  set_data_dir(run.config.data_dir);
  return true;
}

unsigned long group_max_articles(const NewsRun& run, size_t group_index) {
  const std::string& subtype = run.group_list.entries[group_index].group_subtype;
  // A subtype of "0" is answered before any file is opened or anything printed.
  if (subtype == "0") return 0;
  const bool quiet = run.settings.quiet, moreinfo = run.settings.moreinfo;
  if (!quiet) net_print(moreinfo ? "\n \xFE Max articles -     " : " -     ");
  SubsFile subs_dat;
  const long subs = subs_dat.count();
  // A negative count means the file could not be read; the group then goes without a limit.
  if (subs < 0) {
    const std::string path = data_dir() + "SUBS.DAT";
    net_log(moreinfo, "\n \xFE Unable to read %s.", path.c_str());
    return 0;
  }
  // SUBS.XTR read once for the walk, not once for every sub-board it passes.
  const SubtypeTable subtypes;
  for (long i = 0; i < subs; ++i) {
    // Steps back over the four places left by the text above and writes the number padded to four,
    // so 7 overwrites 12 without leaving its 2 behind.
    if (!quiet) net_print("\b\b\b\b%-4ld", i);
    SubRecord sub;
    if (!subs_dat.read(i, &sub)) break;
    const std::string sub_subtype = subtypes.of(i);
    if (!equal_nocase(sub_subtype, subtype)) continue;
    const unsigned long limit = sub.sub_max_msgs;
    if (!quiet) {
      if (moreinfo) {
        net_print("\b\b\b\b%s (%s) - %lu posts.", sub.sub_name.c_str(), sub_subtype.c_str(), limit);
      } else {
        net_print("\b\b\b\b [%lu max]", limit);
      }
    }
    // The first match decides, even when its limit is 0, which the caller takes as no limit; later
    // sub-boards with the same subtype are not looked at.
    return limit;
  }
  return 0;
}
