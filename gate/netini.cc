#include "gate/netini.h"

#include <algorithm>
#include <cstdio>

#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "gate/focus.h"
#include "gate/gate.h"
#include "gate/identity.h"
#include "gate/names.h"
#include "gate/users.h"

namespace {

// More entries than any gateway carries: a section that counts more is refused whole, so a
// damaged NET.INI cannot make the table take unbounded memory.
constexpr long kMailListLimit = 10000;

bool yes(const std::string& value) {
  return !value.empty() && (value[0] == 'Y' || value[0] == 'y');
}
bool no(const std::string& value) { return !value.empty() && (value[0] == 'N' || value[0] == 'n'); }

// The next piece of a text file: a line, or kLineCapacity characters of a longer one, with its
// line end if it has one in the piece.
template <size_t kLineCapacity>
bool read_piece(FILE* f, std::string* piece) {
  char buffer[kLineCapacity + 1];
  if (std::fgets(buffer, sizeof buffer, f) == nullptr) return false;
  *piece = buffer;
  return true;
}

// The text after position `at` up to the line end, trimmed. A lone CR ends the line too: a
// value that held one would break the mail header it is written into.
std::string rest_of_line(std::string_view line, size_t at) {
  std::string value(line.substr(at));
  value.resize(std::min(value.size(), value.find_first_of("\r\n")));
  return trim(value);
}

// The value after the first "=", trimmed; false when there is no "=" or nothing after it.
bool value_of(std::string_view line, std::string* value) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  *value = rest_of_line(line, equals + 1);
  return !value->empty();
}

// The entry lines of a [MAILLIST] section from the current position on, counted on the lines
// as read: every line up to the next one that begins with "[" that begins neither with ";"
// nor with DIGEST. The position is left where it was.
long count_entries(FILE* f) {
  const long start = std::ftell(f);
  long count = 0;
  std::string piece;
  while (read_piece<kNetIniLineCapacity>(f, &piece)) {
    if (piece[0] == '[') break;
    if (piece[0] != ';' && !starts_nocase(piece, "DIGEST")) ++count;
  }
  std::fseek(f, start, SEEK_SET);
  return count;
}

void mail_list_entry(GateRun& run, const std::string& line) {
  std::string before = line;
  std::string match;
  if (const size_t quote = line.find('"'); quote != std::string::npos) {
    before = line.substr(0, quote);
    const size_t close = line.find('"', quote + 1);
    if (close != std::string::npos) match = line.substr(quote + 1, close - quote - 1);
    if (match.size() > kListMatchCapacity) match.resize(kListMatchCapacity);
  }
  const size_t star = before.find('*');
  std::string address = before.substr(0, star);
  std::string subtype = star == std::string::npos ? "" : before.substr(star + 1);
  trim(address);
  trim(subtype);
  if (subtype.empty()) {
    net_log(1, "\n \xFE Missing *subtype in maillist for %s.", address.c_str());
    return;
  }
  // A cut address or subtype would route a list's mail to some other place: refused whole.
  if (address.size() > kListAddressCapacity) {
    net_log(1, "\n ! Maillist address %s is longer than %zu characters: entry refused.",
            address.c_str(), kListAddressCapacity);
    return;
  }
  if (subtype.size() > kListSubtypeCapacity || !safe_file_part(subtype)) {
    net_log(1,
            "\n ! Maillist subtype %s for %s is not a subtype of at most %zu characters: entry "
            "refused.",
            subtype.c_str(), address.c_str(), kListSubtypeCapacity);
    return;
  }
  for (char& c : address) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  run.mail_lists.push_back(MailList{address, subtype, match});
}

void setting(GateRun& run, const std::string& line, const std::string& as_read) {
  std::string value;
  if (!value_of(line, &value)) return;
  if (starts_nocase(line, "POSTMASTER")) {
    run.postmaster_user = static_cast<uint16_t>(parse_decimal(value.c_str()));
  } else if (starts_nocase(line, "SPAMCONTROL")) {
    if (yes(value)) run.spam_control = true;
  } else if (starts_nocase(line, "USERMAIL")) {
    if (no(value)) run.user_mail = false;
  } else if (starts_nocase(line, "USERNUM")) {
    if (yes(value)) run.user_numbers = true;
  } else if (starts_nocase(line, "SPAMADDRE")) {
    run.spam_address = equal_nocase(value, "DEFAULT") ? kDefaultSpamAddress : value;
  } else if (starts_nocase(line, "POPDOMAIN")) {
    run.pop_domain = value;
  } else if (starts_nocase(line, "REPLYTO")) {
    value_of(as_read, &run.reply_to);
  } else if (starts_nocase(line, "SIGNATURE")) {
    if (!file_exists(value)) {
      net_log(1, "\n \xFE Default signature file %s not found!", value.c_str());
      value.clear();
    }
    run.default_signature = value;
    run.signature_file = value;
  } else if (starts_nocase(line, "REALNAME")) {
    if (yes(value)) run.use_handles = 0;
  } else if (starts_nocase(line, "SUITEDOMAIN")) {
    run.suite_domain = value;
  }
}

}  // namespace

void parse_net_ini(GateRun& run) {
  set_focus("parse_net_ini()");
  run.postmaster_user = 1;
  run.use_handles = 1;
  run.user_mail = true;
  run.mail_lists.clear();
  run.reply_to.clear();
  run.pop_domain.clear();
  run.spam_address.clear();
  run.user_numbers = false;
  run.suite_domain.clear();

  const std::string path = run.bbs_dir + "net.ini";
  FILE* f = fopen_regular(path, "rt");
  if (f == nullptr) {
    net_log(1, "\n \xFE Unable to open %s.", path.c_str());
    run.suite_domain = run.gateway_domain;
    return;
  }
  bool in_lists = false;   // in a [MAILLIST] section
  bool has_table = false;  // and its entries are taken (the section was not refused)
  std::string as_read;
  while (read_piece<kNetIniLineCapacity>(f, &as_read)) {
    std::string line = as_read;
    remove_spaces(line);
    if (line.empty() || line[0] == ';') continue;
    if (starts_nocase(line, "[MAILLIST]")) {
      // A second section starts a new table.
      const long count = count_entries(f);
      run.mail_lists.clear();
      in_lists = true;
      has_table = count <= kMailListLimit;
      if (!has_table) {
        net_log(1, "\n \xFE Not enough memory to process %d mailing lists.",
                static_cast<int>(count));
      }
    } else if (line[0] == '[') {
      in_lists = false;
    } else if (in_lists) {
      // A refused section's lines are passed over: none of them is read as a key either.
      if (!has_table) continue;
      if (starts_nocase(line, "DIGEST")) {
        std::string value;
        if (value_of(line, &value) && yes(value)) run.digest = true;
      } else {
        mail_list_entry(run, line);
      }
    } else {
      setting(run, line, as_read);
    }
  }
  if (run.suite_domain.empty()) run.suite_domain = run.gateway_domain;
  net_print("5c-loop-17\n");
  num_to_name(run, &run.postmaster_address, &run.postmaster_name, run.postmaster_user, kModeHandle);
  net_print("5c-loop-18\n");
  std::fclose(f);
}

void get_list_addr(std::string* out, std::string_view list_name) {
  set_focus("get_list_addr()");
  out->clear();
  FILE* f = fopen_regular(net_data() + "ACCT.INI", "rt");
  if (f == nullptr) return;
  std::string line;
  while (read_piece<kAcctIniLineCapacity>(f, &line)) {
    if (!starts_nocase(line, "LIST") || line.size() < 5 || line[4] != '-') continue;
    const size_t equals = line.find('=');
    std::string name = line.substr(5, equals == std::string::npos ? equals : equals - 5);
    if (!equal_nocase(trim(name), list_name)) continue;
    if (equals != std::string::npos) *out = rest_of_line(line, equals + 1);
    break;
  }
  std::fclose(f);
}

std::string acct_user_address(int user) {
  FILE* f = fopen_regular(net_data() + "ACCT.INI", "rt");
  if (f == nullptr) return "";
  std::string address;
  std::string line;
  while (read_piece<kAcctIniLineCapacity>(f, &line)) {
    if (!starts_nocase(line, "USER") || line.size() < 5 || line[4] < '0' || line[4] > '9') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    long number = 0;
    for (size_t i = 4; i < equals && line[i] >= '0' && line[i] <= '9' && number <= 65535; ++i) {
      number = number * 10 + (line[i] - '0');
    }
    if (number != user) continue;
    address = rest_of_line(line, equals + 1);
    break;
  }
  std::fclose(f);
  return address;
}
