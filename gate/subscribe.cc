#include "gate/subscribe.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "common/bbsdata.h"
#include "common/files.h"
#include "common/log.h"
#include "common/packet.h"
#include "common/strings.h"
#include "gate/focus.h"
#include "gate/names.h"
#include "gate/users.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/replacing_file.h"

namespace {

// Request lines, and lines of the rules texts and of MAILLIST.TXT, are read this many
// characters at a time.
constexpr size_t kRequestLineCapacity = 79;
// A list's name is its list file's M<name>.NET: 2 to 7 characters.
constexpr size_t kListNameLimit = 7;
// The reply numbers tried in MQUEUE, from 1.
constexpr int kLastQueueNumber = 99999;
// A temporary list file held by another run is tried this often, this far apart (about a
// second, as a shared file is).
constexpr int kTempTries = 100;
constexpr int kTempPauseMs = 10;

bool read_piece(FILE* f, std::string* piece) {
  char buffer[kRequestLineCapacity + 1];
  if (std::fgets(buffer, sizeof buffer, f) == nullptr) return false;
  *piece = buffer;
  return true;
}

// The text after the first ":" up to CR or LF, trimmed.
std::string header_value(const std::string& line) {
  std::string value = line.substr(line.find(':') + 1);
  value.resize(std::min(value.size(), value.find_first_of("\r\n")));
  trim(value);
  return value;
}

// Logged with echo as text (a "%" in an address is written as it is) and given to the
// operator as the same text.
void tell_operator(const std::string& text) {
  net_log(1, "%s", text.c_str());
  set_focus("ssm()");  // entered like every gate function, so a fault report shows it
  ssm(text);
}

// A text file's content as a text read gives it, or false when it cannot be opened.
bool read_text(const std::string& path, std::string* content) {
  FILE* f = fopen_regular(path, "rt");
  if (f == nullptr) return false;
  content->clear();
  std::string piece;
  while (read_piece(f, &piece)) *content += piece;
  std::fclose(f);
  return true;
}

// The list's name inside the quoted display name of a From line: a quote or backslash in it
// would end the quoted text early and break the header.
std::string quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The rules text for a new or present member: the list's own, else the global one.
bool read_rules(const std::string& list, std::string* content) {
  const std::string own = in_net_data("R" + list + ".RLZ");
  return read_text(file_exists(own) ? own : in_net_data("GLOBAL.RLZ"), content);
}

struct Request {
  std::string from;
  std::string address;
  std::string list;
  bool unsubscribe = false;
};

// Reads From and Subject; false when the file cannot be opened. Only a regular file is a
// request: a FIFO left in INBOUND would hold the run until somebody wrote to it.
bool read_request(const std::string& path, Request* request) {
  FILE* f = fopen_regular(path, "rt");
  if (f == nullptr) return false;
  std::string line;
  while (read_piece(f, &line)) {
    // A control line carrying a header line: 0x04, "0", "R", then the header.
    if (line[0] == '\x04' && line.size() > 3) line.erase(0, 3);
    if (starts_nocase(line, "from:")) {
      request->from = header_value(line);
      request->address.clear();
      if (const size_t open = request->from.find('<'); open != std::string::npos) {
        const size_t close = request->from.find('>', open + 1);
        request->address = request->from.substr(
            open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
      }
    } else if (starts_nocase(line, "subject:")) {
      const std::string subject = header_value(line);
      request->unsubscribe = starts_nocase(subject, "unsubscribe");
      if (request->unsubscribe || starts_nocase(subject, "subscribe")) {
        const size_t blank = subject.find(' ');
        if (blank != std::string::npos) {
          request->list = subject.substr(blank + 1);
          trim(request->list);
        }
      }
      break;
    }
  }
  std::fclose(f);
  return true;
}

}  // namespace

bool okfn(std::string_view name) {
  set_focus("okfn()");
  if (name.empty() || name[0] == '-' || name[0] == ' ' || name[0] == '.' || name[0] == '@') {
    return false;
  }
  for (char c : name) {
    if (static_cast<unsigned char>(c) > 126) return false;
    if (std::string_view(" /\\:><|+,;^\"'").find(c) != std::string_view::npos) return false;
  }
  return true;
}

void send_note(const GateRun& run, NoteKind kind, const std::string& address,
               const std::string& list) {
  set_focus("send_note()");
  std::string mail;
  if (kind == NoteKind::kNoSuchList) {
    mail = format_string("From: <%s@%s>\n", run.pop_name.c_str(), run.gateway_domain.c_str());
  } else {
    mail = format_string("From: \"%s\" <%s@%s>\n", quoted(list).c_str(), run.pop_name.c_str(),
                         run.gateway_domain.c_str());
  }
  mail += format_string("To: %s\n", address.c_str());
  mail += format_string("Subject: %s Mailing List\n\n", list.c_str());

  std::string said;  // what the operator is told once the reply is queued
  std::string text;
  switch (kind) {
    case NoteKind::kRemoved:
      text = format_string("%s removed from mailing list: %s", address.c_str(), list.c_str());
      mail += "\n" + text + "\n\n";
      said = note_line(text);
      break;
    case NoteKind::kAdded:
      text = format_string("%s added to mailing list: %s", address.c_str(), list.c_str());
      if (std::string rules; read_rules(list, &rules)) {
        mail += rules + "\n\n";
        said = "\n" + text;
      } else {
        mail += "\n" + text + "\n\n";
        said = note_line(text);
      }
      break;
    case NoteKind::kAlreadyMember:
      if (std::string rules; read_rules(list, &rules)) {
        mail += rules + "\n\n";
      } else {
        mail += format_string("\n%s was already subscribed to mailing list:\n\n   %s\n\n",
                              address.c_str(), list.c_str());
      }
      break;
    case NoteKind::kNotMember:
      mail += format_string("\n%s not subscribed to mailing list:\n\n   %s\n\n", address.c_str(),
                            list.c_str());
      break;
    case NoteKind::kNoSuchList:
      text =
          format_string("%s requested an invalid mailing list: %s", address.c_str(), list.c_str());
      mail += "\n" + text + "\n\n";
      said = note_line(text);
      break;
    case NoteKind::kListOfLists:
      if (std::string lists; read_text(run.bbs_config.text_dir + "MAILLIST.TXT", &lists)) {
        text = format_string("Sent MAILLIST.TXT to %s.", address.c_str());
        mail += lists + "\n\n" + "\n" + text + "\n\n";
      } else {
        text = "No mailing list file found.  Notify system operator.";
        mail += "\n" + text + "\n\n";
      }
      said = note_line(text);
      break;
  }

  // Written whole under a temporary name, then given the first free number: the mail sender
  // never sees half a reply.
  const std::string queue = in_net_data("MQUEUE\\");
  const std::string temp = temp_name(net_data());
  FILE* f = fopen_retry(temp, "wt+");
  bool written = f != nullptr && std::fwrite(mail.data(), 1, mail.size(), f) == mail.size() &&
                 std::fflush(f) == 0;
  if (f != nullptr && std::fclose(f) != 0) written = false;
  const std::string published =
      written ? publish_numbered(temp, queue, "MSG.%d", 0, 1, kLastQueueNumber) : "";
  if (published.empty()) {
    plat::remove_file(temp);
    // The name the reply would have had: the first free one from 1.
    int number = 1;
    while (number < kLastQueueNumber && file_exists(queue + "MSG." + std::to_string(number))) {
      ++number;
    }
    net_log(1, "\n ! Unable to create %sMSG.%d.", queue.c_str(), number);
    return;
  }
  if (!said.empty()) tell_operator(said);
}

int subscribe(GateRun& run, const std::string& request_path) {
  set_focus("subscribe()");
  Request request;
  if (!read_request(request_path, &request)) {
    net_log(1, "\n ! Unable to open %s.", request_path.c_str());
    return kRequestRefused;
  }
  const std::string& from = request.from;
  const std::string& list = request.list;
  if (from.empty() || list.empty()) {
    net_log(1, "\n ! Invalid subscription request %s.", request_path.c_str());
    return kRequestRefused;
  }
  if (list.size() == 1 || list.size() > kListNameLimit) {
    tell_operator(
        format_string("\n ! %s attempted to write to M%s.NET!", from.c_str(), list.c_str()));
    return kRequestRefused;
  }
  if (starts_nocase(list, "LISTS")) {
    send_note(run, NoteKind::kListOfLists, from, list);
    return kRequestHandled;
  }
  const std::string file_name = "M" + list + ".NET";
  if (!okfn(file_name) || !safe_file_part(list)) {
    tell_operator(format_string("\n ! %s attempted to create invalid filename %s!", from.c_str(),
                                file_name.c_str()));
    return kRequestRefused;
  }
  const std::string list_path = in_net_data(file_name);
  if (!file_exists(list_path)) {
    tell_operator(format_string("\n ! Mail list %s not found (subtype %s).", list_path.c_str(),
                                list.c_str()));
    send_note(run, NoteKind::kNoSuchList, from, list);
    return kRequestRefused;
  }

  FILE* in = fopen_regular(list_path, "rt");
  if (in == nullptr) {
    net_log(1, "\n ! Unable to open input file %s.", list_path.c_str());
    return kRequestRetry;
  }
  // The answers wait until the new member list is in place: a list that could not be
  // replaced tells nobody anything, and the request is tried again on the next run.
  std::vector<std::function<void()>> answers;
  std::string members;
  bool matched = false;
  std::string line;
  while (read_text_line(in, &line)) {
    trim(line);
    // The address as a whole: a member whose address merely contains it (joann@ for ann@)
    // is neither dropped for it nor taken for the sender. An empty address (a From without
    // angle brackets) is found in no line.
    const bool found = holds_address(line, request.address);
    matched = matched || found;
    if (found && request.unsubscribe) {
      answers.emplace_back([&run, &request] {
        net_log(1, "\n \xFE Removing %s from %s mailing list.", request.from.c_str(),
                request.list.c_str());
        send_note(run, NoteKind::kRemoved, request.from, request.list);
      });
      continue;
    }
    if (found) {
      answers.emplace_back([&run, &request] {
        tell_operator(format_string("\n \xFE %s already in %s mailing list.", request.from.c_str(),
                                    request.list.c_str()));
        send_note(run, NoteKind::kAlreadyMember, request.from, request.list);
      });
    }
    members += line + "\r\n";
  }
  const bool read_whole = !std::ferror(in);
  std::fclose(in);
  if (!matched && request.unsubscribe) {
    answers.emplace_back([&run, &request] {
      tell_operator(format_string("\n \xFE Unsubscribe %s - not a member of %s list.",
                                  request.from.c_str(), request.list.c_str()));
      send_note(run, NoteKind::kNotMember, request.from, request.list);
    });
  } else if (!matched) {
    answers.emplace_back([&run, &request] {
      tell_operator(format_string("\n \xFE Added new subscriber %s to %s list.",
                                  request.from.c_str(), request.list.c_str()));
      send_note(run, NoteKind::kAdded, request.from, request.list);
    });
    members += from + "\r\n";
  }
  if (!read_whole) {
    net_log(1, "\n ! Unable to open input file %s.", list_path.c_str());
    return kRequestRetry;
  }
  // The new list is written as M<list>.TMP beside the old one and renamed over it: a failure
  // at any step leaves the old list whole. Another run rewriting the same list holds that
  // name; it is waited for as for any shared file.
  const std::string temp_path = in_net_data("M" + list + ".TMP");
  std::optional<plat::ReplacingFile> out;
  out.emplace(list_path, temp_path);
  for (int tries = 1; !out->ok() && out->error() == EACCES && tries < kTempTries; ++tries) {
    plat::clock().sleep_ms(kTempPauseMs);
    out.emplace(list_path, temp_path);
  }
  if (!out->ok()) {
    net_log(1, "\n ! Unable to open output file %s.", temp_path.c_str());
    return kRequestRetry;
  }
  if (!out->write(members) || !out->commit()) {
    net_log(1, "\n ! Unable to write %s: %s stays as it was.", temp_path.c_str(),
            list_path.c_str());
    return kRequestRetry;
  }
  for (const std::function<void()>& answer : answers) answer();
  return kRequestHandled;
}
