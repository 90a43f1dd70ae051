/*
 * Runs a short Python script on a mail file and rebuilds its findings as C++ data that tests can
 * query. parse_mail_file finds an interpreter, captures the script's output and reads it line by
 * line, decoding the hexadecimal fields into a ParsedMail. The order of the lines matters: an
 * address or header defect belongs to the header line before it. The lookup methods then search
 * the stored headers in file order, ignoring the case of names.
 */
#include "tests/gate/mail_check.h"

#include <cstdlib>
#include <string_view>

#include "common/strings.h"
#include "tests/support/support.h"

namespace mail_check {
namespace {

// The parser's findings, one a line: a tag, then hexadecimal fields, so that any byte of a
// header or body crosses the pipe unchanged. H name value (a header), A addr (an address of
// the header before), d text (a defect of the header before), D text (a message defect),
// B body.
constexpr char kScript[] = R"PY(
import sys, email, email.policy
data = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(data, policy=email.policy.default)
def x(s):
    if isinstance(s, str):
        s = s.encode('ascii', 'surrogateescape')
    return s.hex()
out = []
for d in msg.defects:
    out.append('D ' + x(type(d).__name__ + ': ' + str(d)))
for (name, raw), parsed in zip(msg.raw_items(), msg.values()):
    out.append('H ' + x(name) + ' ' + x(raw))
    for a in getattr(parsed, 'addresses', ()):
        out.append('A ' + x(a.addr_spec))
    for d in getattr(parsed, 'defects', ()):
        out.append('d ' + x(type(d).__name__ + ': ' + str(d)))
body = msg.get_payload(decode=True)
out.append('B ' + x(body if body is not None else b''))
print('\n'.join(out))
)PY";

std::string python_path() {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The bound is <= so that the last directory is tried too: for "/a:/b" start goes 0, 3, then 6,
  // which is past the size of 5 and ends the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/python3";
    if (testing_support::have_program(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

// Empty input succeeds with empty output, which an empty header value or body needs. On failure
// out may hold the bytes decoded so far.
bool unhex(std::string_view hex, std::string* out) {
  out->clear();
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair(hex.substr(i, 2));
    char* end = nullptr;
    const long byte = strtol(pair.c_str(), &end, 16);
    // strtol stops at the first character that is no hex digit: for "4g" end lies one past the
    // start, not two, and the field is refused.
    if (end != pair.c_str() + 2) return false;
    out->push_back(static_cast<char>(byte));
  }
  return true;
}

}  // namespace

// The pointer leads into headers, so it holds no longer than this object and its unchanged vector.
const Header* ParsedMail::find(const std::string& name) const {
  for (const Header& h : headers)
    if (equal_nocase(h.name, name)) return &h;
  return nullptr;
}

// An absent header and one with an empty value both give ""; find tells them apart.
std::string ParsedMail::value(const std::string& name) const {
  const Header* h = find(name);
  return h ? h->value : "";
}

std::vector<std::string> ParsedMail::values(const std::string& name) const {
  std::vector<std::string> found;
  for (const Header& h : headers)
    if (equal_nocase(h.name, name)) found.push_back(h.value);
  return found;
}

// Message defects come first and carry no header name.
std::vector<std::string> ParsedMail::all_defects() const {
  std::vector<std::string> found = message_defects;
  for (const Header& h : headers)
    for (const std::string& d : h.defects) found.push_back(h.name + ": " + d);
  return found;
}

// parsed turns true after the last line is read; an early return leaves it false with error set,
// perhaps with some headers already stored.
ParsedMail parse_mail_file(const std::string& path) {
  ParsedMail mail;
  const std::string python = python_path();
  if (python.empty()) {
    mail.error = "python3 not found on PATH";
    return mail;
  }
  // With -c, Python puts the argument after the script in sys.argv[1], where the script looks for
  // the path.
  const testing_support::RunResult r = testing_support::run(python, {"-c", kScript, path});
  if (r.exit_code != 0) {
    mail.error = "python3 ended with " + std::to_string(r.exit_code) + ": " + r.err;
    return mail;
  }
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    const std::string_view line = std::string_view(r.out).substr(at, end - at);
    at = end + 1;
    // An empty body arrives as "B " with nothing after it, two characters long, and must pass this
    // test.
    if (line.size() < 2 || line[1] != ' ') continue;
    const std::string_view rest = line.substr(2);
    std::string a, b;
    switch (line[0]) {
      case 'H': {
        // Hex digits contain no blank, so the first one parts name from value: "H 546f 626f62"
        // gives "To" and "bob".
        const size_t blank = rest.find(' ');
        if (blank == std::string_view::npos || !unhex(rest.substr(0, blank), &a) ||
            !unhex(rest.substr(blank + 1), &b)) {
          mail.error = "unreadable parser line";
          return mail;
        }
        mail.headers.push_back({a, b, {}, {}});
        break;
      }
      case 'A':
      case 'd':
        // Without a header before it, such a line has no owner, and back() on an empty vector
        // would be undefined.
        if (mail.headers.empty() || !unhex(rest, &a)) {
          mail.error = "unreadable parser line";
          return mail;
        }
        (line[0] == 'A' ? mail.headers.back().addresses : mail.headers.back().defects).push_back(a);
        break;
      case 'D':
        if (!unhex(rest, &a)) {
          mail.error = "unreadable parser line";
          return mail;
        }
        mail.message_defects.push_back(a);
        break;
      case 'B':
        if (!unhex(rest, &mail.body)) {
          mail.error = "unreadable parser line";
          return mail;
        }
        break;
      default:
        break;
    }
  }
  mail.parsed = true;
  return mail;
}

}  // namespace mail_check
