// Mail files that gate writes, read back by Python's `email` package (a real parser of
// Internet mail, as the mail sender will meet them): each header as the parser split it, the
// addresses it found in the address headers, every defect it reported, and the body bytes.
#pragma once

#include <string>
#include <vector>

namespace mail_check {

struct Header {
  std::string name;
  std::string value;                   // as written after "Name: ", without the line end
  std::vector<std::string> addresses;  // address headers: each addr_spec the parser found
  std::vector<std::string> defects;    // what the parser found wrong with this header
};

struct ParsedMail {
  bool parsed = false;  // false: python3 could not be run or could not read the file
  std::string error;    // why not, when parsed is false
  std::vector<Header> headers;              // in file order
  std::vector<std::string> message_defects;  // e.g. a header line without a colon
  std::string body;                          // the bytes after the blank line, as in the file

  // The first header of that name (without regard to case); null when there is none.
  const Header* find(const std::string& name) const;
  // Its value, or "" when there is none.
  std::string value(const std::string& name) const;
  // Every value of that name, in order (one To line per list member, ...).
  std::vector<std::string> values(const std::string& name) const;
  // Message defects and every header's defects, each as "Name: text"; empty for a clean mail.
  std::vector<std::string> all_defects() const;
  std::string from() const { return value("From"); }
  std::string to() const { return value("To"); }
  std::string subject() const { return value("Subject"); }
};

// Runs python3 (found on PATH) on the file. Tests guard with REQUIRE_PEER("python3").
ParsedMail parse_mail_file(const std::string& path);

}  // namespace mail_check
