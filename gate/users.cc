#include "gate/users.h"

#include <array>
#include <cstdint>

#include "common/bbsdata.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "gate/focus.h"
#include "gate/identity.h"
#include "gate/names.h"
#include "gate/netini.h"

namespace {

// A list's name is its list file's: at most this long, without a blank.
constexpr size_t kListNameLimit = 7;
// The highest number a "u<n>" address may name: 65535 stands for a list, and packets carry
// user numbers in 16 bits.
constexpr long kHighestUser = 65534;

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The address character of every byte.
constexpr std::array<char, 256> make_name_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x80; ++c) table[c] = static_cast<char>(c);
  for (int c = 0; c < 0x20; ++c) table[c] = '.';
  table[0x7F] = '.';
  table[' '] = '_';
  table['@'] = '_';
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<char>(c - 'A' + 'a');
  for (char c : {'"', '\'', ',', ':', ';', '`'}) table[static_cast<unsigned char>(c)] = '.';
  for (char c : {'(', '/', '<', '['}) table[static_cast<unsigned char>(c)] = '{';
  for (char c : {')', '>', '\\', ']'}) table[static_cast<unsigned char>(c)] = '}';
  table['^'] = '-';
  // The PC character set: accented letters as their plain letters, box drawing as dots.
  constexpr char high[] = "cueaaaaceeeiiiaaelaooouuyouclypfaiounnao?__..!{}";
  constexpr char greek[] = "abfneouyo0od.0en=+}{fj*=oo..n2..";
  for (int i = 0; i < 48; ++i) table[0x80 + i] = high[i];
  for (int c = 0xB0; c <= 0xDF; ++c) table[c] = '.';
  for (int i = 0; i < 32; ++i) table[0xE0 + i] = greek[i];
  return table;
}
constexpr std::array<char, 256> kNameTable = make_name_table();

std::string user_list_path(const char* name) { return data_dir() + name; }

// The first run of text that holds none of the delimiters: delimiters at the start are
// skipped, nothing left gives the empty text.
std::string first_run(std::string_view text, std::string_view delimiters) {
  const size_t start = text.find_first_not_of(delimiters);
  if (start == std::string_view::npos) return "";
  const size_t end = text.find_first_of(delimiters, start);
  return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

}  // namespace

void properize(std::string& name) {
  set_focus("properize()");
  for (size_t i = 0; i < name.size(); ++i) {
    const char before = i >= 1 ? name[i - 1] : '\0';
    const bool capital = i == 0 || before == ' ' || before == '.' || before == '-' ||
                         before == '_' || (i >= 2 && name[i - 2] == 'M' && before == 'c') ||
                         (i >= 3 && name[i - 3] == 'M' && name[i - 2] == 'a' && before == 'c') ||
                         (i >= 2 && name[i - 2] == 'O' && before == '\'');
    name[i] = capital ? upper_ascii(name[i]) : lower_ascii(name[i]);
  }
}

std::string validate_name(std::string_view name) {
  set_focus("validate_name()");
  std::string result;
  const std::string_view looked_at = name.substr(0, std::min(name.size(), kValidateInputCapacity));
  for (char c : looked_at) {
    if (c == '.') continue;
    if (result.size() == kValidNameCapacity) break;  // the result's capacity
    result += kNameTable[static_cast<unsigned char>(c)];
  }
  return result;
}

int num_to_name(const GateRun& run, std::string* address, std::string* name, int user, int mode) {
  set_focus("num_to_name()");
  if (mode == kModeAnonymous && address != nullptr) {
    *name = "Anonymous";
    *address = anonymous_address(run);
    return 1;
  }
  if (address != nullptr && !address->empty()) *address = acct_user_address(user);

  const std::string path = user_list_path("user.lst");
  UserRecord record;
  bool got = false;
  const long count = read_counted_user_record(user, &record, &got);
  if (count < 0) {
    net_log(1, "\n * Cannot open %s.", path.c_str());
    return 0;
  }
  if (user < 0 || user >= count) {
    net_log(1, "\n \xFE User #%d out of range.", user);
    return 0;
  }
  int result = 0;
  if (!got) {
    net_log(1, "\n * Cannot open %s.", path.c_str());  // gone or locked since it was counted
    return 0;
  }
  if (record.user_real_name.empty()) {
    net_log(1, "\n \xFE User #%d has blank real name field!", user);
  } else if (is_deleted(record)) {
    net_log(1, "\n \xFE User #%d is marked as deleted!", user);
  } else {
    if (mode == kModeRealName) {
      *name = record.user_real_name;
    } else {
      *name = record.user_name;
      properize(*name);
    }
    result = 1;
  }
  // The trace lines go out in one write: nothing between them reads, writes or waits.
  std::string trace = "nn20\n";
  if (result == 1 && address != nullptr && !run.pop_domain.empty() && address->empty()) {
    if (run.user_numbers) {
      trace += "nn21\n";
      *address = "u" + std::to_string(user) + "@" + run.pop_domain;
    } else {
      trace += "nn22\n";
      *address = validate_name(record.user_name) + "@" + run.pop_domain;
    }
  }
  trace += "nn23\nnn24\n";
  net_print("%s", trace.c_str());
  return result;
}

int name_to_num(GateRun& run, std::string_view name) {
  set_focus("name_to_num()");
  if (find_nocase(name, "Multiple recipients of") != std::string_view::npos) return 0;
  if (name.empty()) return 0;
  const std::string text(name);
  if (name.size() > kValidNameCapacity) {
    // No user's address form is that long, and a cut name could match the wrong user.
    net_log(1, "\n ! Name \"%.*s...\" longer than %zu characters: no user.",
            static_cast<int>(kValidNameCapacity), text.c_str(), kValidNameCapacity);
    return 0;
  }
  if (name.find(' ') == std::string_view::npos && name.size() <= kListNameLimit &&
      safe_file_part(name) && file_exists(net_data() + "M" + text + ".NET")) {
    net_log(1, "\n \xFE Matched \"%s\" mailing list.", text.c_str());
    run.target_subtype = text;
    return kListUser;
  }
  if ((name[0] == 'u' || name[0] == 'U') && name.size() > 1 && is_digit(name[1]) &&
      !run.pop_domain.empty()) {
    const long number = parse_decimal(text.c_str() + 1);
    // A number no packet can carry, or the list marker, is searched for as a name instead.
    if (number <= kHighestUser) {
      net_log(1, "\n \xFE User #%ld addressed by domain.", number);
      return static_cast<int>(number);
    }
  }

  const std::string path = user_list_path("USER.LST");
  const int fd = open_file(path, O_RDONLY | kOpenBinary);
  if (fd < 0) {
    net_log(1, "\n \xFE Cannot open %s", path.c_str());
    return 0;
  }
  net_log(1, "\n \xFE Searching for user \"%s\"...", text.c_str());
  // One open for the whole search; record 0 is no user.
  uint8_t raw[kUserRecordSize];
  for (long number = 0; fd_read_full(fd, raw, sizeof raw) == static_cast<int64_t>(sizeof raw);
       ++number) {
    if (number == 0) continue;
    const UserRecord record = decode_user_record(raw);
    if (!equal_nocase(text, validate_name(record.user_real_name)) &&
        !equal_nocase(text, validate_name(record.user_name))) {
      continue;
    }
    fd_close(fd);
    if (is_deleted(record)) {
      net_log(1, " user #%ld is deleted account.", number);
      return 0;
    }
    net_log(1, " matched to user #%ld.", number);
    return static_cast<int>(number);
  }
  fd_close(fd);
  net_log(1, "... no match found.");
  return 0;
}

std::string find_focus(std::string_view text) {
  set_focus("find_focus()");
  // What the work buffer holds: the text after the first "<", else the text from its start.
  std::string part;
  if (const size_t open = text.find('<'); open != std::string_view::npos) {
    part = first_run(text.substr(open + 1, kFocusCapacity), ">");
  } else if (text.find('(') != std::string_view::npos) {
    part = first_run(text.substr(0, kFocusCapacity), "(");
  } else {
    return std::string(text);
  }
  trim(part);
  return part;
}

bool holds_address(std::string_view line, std::string_view address) {
  const auto bounds = [](std::string_view text, size_t at) {
    return at >= text.size() || is_white(text[at]) ||
           std::string_view("<>()\",;:").find(text[at]) != std::string_view::npos;
  };
  for (size_t from = 0; from < line.size();) {
    const size_t at = find_nocase(line.substr(from), address);
    if (at == std::string_view::npos) return false;
    const size_t start = from + at;
    if ((start == 0 || bounds(line, start - 1)) && bounds(line, start + address.size())) {
      return true;
    }
    from = start + 1;
  }
  return false;
}

std::optional<std::string> find_name(GateRun& run, std::string_view text) {
  set_focus("find_name()");
  run.found_user = 0;
  // The parts are taken from the whole text: a long display name must not hide the address
  // after it. Only the whole text, when it is the part, is cut to the copy's capacity.
  std::optional<std::string> part;
  if (!run.pop_domain.empty() && find_nocase(text, run.pop_domain) != std::string_view::npos) {
    part = first_run(find_focus(text), "@");
  } else if (const size_t open = text.find('('); open != std::string_view::npos) {
    part = first_run(text.substr(open + 1), ")");
  } else if (const size_t quote = text.find('"'); quote != std::string_view::npos) {
    part = first_run(text.substr(quote + 1), "\"");
  } else if (const size_t angle = text.find('<'); angle != std::string_view::npos) {
    part = std::string(text.substr(0, angle));
  } else {
    std::string copy(text.substr(0, std::min(text.size(), kFindNameCapacity)));
    remove_spaces(copy);
    run.found_user = name_to_num(run, trim(copy));
    return run.found_user == kListUser ? std::optional<std::string>(run.target_subtype)
                                       : std::nullopt;
  }
  trim(*part);
  run.found_user = name_to_num(run, *part);
  if (run.found_user == 0) return std::nullopt;
  if (run.found_user == kListUser) return run.target_subtype;
  return part;
}
