#include "gate/export.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "common/bbsdata.h"
#include "common/files.h"
#include "common/log.h"
#include "common/packet.h"
#include "common/strings.h"
#include "gate/focus.h"
#include "gate/names.h"
#include "gate/netini.h"
#include "gate/outbound.h"
#include "gate/users.h"
#include "platform/file.h"

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr unsigned char kCentre = 0x02;
constexpr unsigned char kColour = 0x03;
constexpr unsigned char kControl = 0x04;
constexpr unsigned char kLineBreak = 0xE3;
// A centred line and a control line are looked at over this many bytes at most.
constexpr size_t kLineScanLimit = 254;
constexpr size_t kScreenWidth = 80;
// Group files are read this many characters at a time; a longer line is taken in pieces.
constexpr size_t kGroupLineCapacity = 79;
constexpr int kGroupFileDigits = 10;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The piece of body from *pos up to the terminator (or the end of the body); *pos then points
// just past the terminator.
std::string_view take_until(std::string_view body, size_t* pos, char terminator) {
  const size_t start = *pos;
  size_t end = body.find(terminator, start);
  if (end == std::string_view::npos) end = body.size();
  *pos = end < body.size() ? end + 1 : end;
  return body.substr(start, end - start);
}

// The rest of the line at pos (up to its CR, or the end), and pos moved past the CR LF.
std::string_view take_line(std::string_view text, size_t* pos) {
  const size_t start = *pos;
  size_t cr = text.find(kCR, start);
  if (cr == std::string_view::npos) cr = text.size();
  size_t next = cr;
  if (next < text.size()) ++next;                           // the CR
  if (next < text.size() && text[next] == kLF) ++next;      // its LF
  *pos = next;
  return text.substr(start, cr - start);
}

}  // namespace

void stripcolors(std::string& text) {
  set_focus("stripcolors()");
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == kColour) {
      ++i;  // the colour digit goes with it
      continue;
    }
    if (c == '\t' || (c >= 32 && c <= 126)) out += static_cast<char>(c);
  }
  text = std::move(out);
}

int find_anony(const std::string& subtype_text) {
  set_focus("find_anony()");
  SubsFile subs;
  if (subs.count() < 0) {
    net_log(1, "\n \xFE Unable to read %s.", (data_dir() + "SUBS.DAT").c_str());
    return 0;
  }
  net_print("    ");
  const SubtypeTable subtypes;
  for (long i = 0; i < subs.count(); ++i) {
    net_print("\b\b\b\b%-4ld", i);
    SubRecord sub;
    if (!subs.read(i, &sub)) break;
    set_focus("get_subtype()");
    const std::string subtype = subtypes.of(i);
    set_focus("find_anony()");
    if (!equal_nocase(subtype, subtype_text)) continue;
    net_print("\b\b\b\b%s - ", sub.sub_name.c_str());
    switch (naming_mode(sub)) {
      case kNamingAliases:
        net_print("aliases.");
        return 1;
      case kNamingForcedAnonymous:
        net_print("forced anonymous.");
        return 2;
      default:
        net_print("real names.");
        return 0;
    }
  }
  net_print("\b\b\b\bnot found.");
  return 0;
}

bool convert_text(std::string_view text, OutMessage* message) {
  // The body's own bytes: a 0xE3 that ends a centred line is read as CR from then on.
  std::string body(text);
  std::string& out = message->converted_text;
  out.clear();
  out.reserve(body.size() + body.size() / 8);
  const size_t limit = kConvertedCapacity - 1;  // room for the NUL the text is ended with
  auto put = [&](const char* bytes, size_t n) {
    if (out.size() + n > limit) return false;
    out.append(bytes, n);
    return true;
  };
  for (size_t i = 0; i < body.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == kCentre) {
      size_t n = 0;
      size_t j = i + 1;
      while (j < body.size() && n < kLineScanLimit && body[j] != kCR &&
             static_cast<unsigned char>(body[j]) != kLineBreak) {
        ++j;
        ++n;
      }
      if (j < body.size() && n < kLineScanLimit && static_cast<unsigned char>(body[j]) == kLineBreak)
        body[j] = kCR;
      if (n + 1 < kScreenWidth) {
        const std::string pad((kScreenWidth - (n + 1)) / 2, ' ');
        if (!put(pad.data(), pad.size())) return false;
      }
      continue;
    }
    if (c == kColour) {
      ++i;
      continue;
    }
    if (c == '|' && i + 2 < body.size() && is_digit(body[i + 1]) && is_digit(body[i + 2])) {
      i += 2;
      continue;
    }
    if (c == kControl && i + 1 < body.size() && is_digit(body[i + 1])) {
      size_t end = i;
      while (end < body.size() && end - i < kLineScanLimit && body[end] != kCR) ++end;
      // The CR goes with the line only within the limit; past it, it is text again.
      if (end < body.size() && end - i < kLineScanLimit && body[end] == kCR) ++end;
      const std::string_view line = std::string_view(body).substr(i, end - i);
      message->references.clear();
      if (find_nocase(line, "References") != std::string_view::npos) {
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
          std::string_view value = line.substr(colon + 1);
          value = value.substr(0, value.find_first_of("\r\n"));
          std::string refs(value);
          message->references = trim(refs);
          fprintf(stderr, "\n \xFE References: %s", message->references.c_str());
          fflush(stderr);
        }
      }
      i = end - 1;
      continue;
    }
    if (c == 0x01 || c == 0x7F) continue;
    const char ch = static_cast<char>(c);
    if (!put(&ch, 1)) return false;
  }
  return true;
}

RecordVerdict read_record(GateRun& run, const PacketHeader& header, std::string_view body,
                          OutMessage* m) {
  *m = OutMessage();
  m->main_type = header.main_type == kMainPostToSubHost ? kMainPostFromSubHost : header.main_type;
  m->subtype = header.subtype;
  m->from_system = header.from_system;
  m->from_user = header.from_user;
  m->signature_file = run.default_signature;
  run.target_subtype.clear();
  const bool local = header.from_system == run.own_system && header.from_user != 0;
  const bool mail = m->main_type == kMainEmailByName || m->main_type == kMainSsm;
  const bool addressed_by_target = mail && (header.from_system == run.own_system ||
                                            header.from_system == kInternetSystem);
  size_t pos = 0;

  // The target name: a recipient, or the subtype that becomes part of file names.
  if (m->main_type == kMainPostFromSubHost) {
    m->subtype_text = std::to_string(header.subtype);
  } else {
    const std::string_view target = take_until(body, &pos, '\0');
    if (addressed_by_target) {
      if (target.size() > kRecipientCapacity) {
        net_log(1, "\n ! Recipient %.60s... is longer than %zu characters... moving to DEAD.NET.",
                std::string(target).c_str(), kRecipientCapacity);
        return RecordVerdict::kDead;
      }
      // A line break would end the To line and start header lines of the sender's choosing.
      for (unsigned char c : target) {
        if (c < 32) {
          std::string title(take_until(body, &pos, '\0').substr(0, kTitleCapacity));
          stripcolors(title);
          net_log(1, "\n ! Recipient of \"%s\" is not an address... moving to DEAD.NET.",
                  title.c_str());
          return RecordVerdict::kDead;
        }
      }
      m->recipient = std::string(target);
    } else {
      const std::string name(target);
      if (name.size() > kListSubtypeCapacity) {
        net_log(1, "\n ! Subtype %.60s is longer than %zu characters... moving to DEAD.NET.",
                name.c_str(), kListSubtypeCapacity);
        return RecordVerdict::kDead;
      }
      // Mail from another system may come without a name: its tag files are then those of a
      // message without a list name. A post without one would match any group file line.
      if (!(mail && name.empty()) && !safe_file_part(name)) {
        net_log(1, "\n ! Subtype \"%s\" cannot be part of a file name... moving to DEAD.NET.",
                name.c_str());
        return RecordVerdict::kDead;
      }
      run.target_subtype = name;
      m->subtype_text = name;
    }
  }

  m->title = std::string(take_until(body, &pos, '\0').substr(0, kTitleCapacity));
  stripcolors(m->title);
  set_focus("export()");
  const std::string_view sender = take_until(body, &pos, kCR);

  if (local) {
    int mode = run.use_handles;
    if (!mail) {
      net_print("\n \xFE Subtype : %s - ", m->subtype_text.c_str());
      mode = m->subtype_text.empty() ? run.use_handles : find_anony(m->subtype_text);
      set_focus("export()");
    }
    // Text in the address buffer asks num_to_name for the user's ACCT.INI address.
    std::string address = "?";
    std::string name;
    const int found = num_to_name(run, &address, &name, header.from_user, mode);
    set_focus("export()");
    if (!found) {
      net_log(1, "\n \xFE No match for user #%hd... skipping message!",
              static_cast<short>(header.from_user));
      return RecordVerdict::kSkip;
    }
    m->naming_mode = mode;
    m->author = name;
    m->author_address = address;
  } else {
    std::string author(sender.substr(0, kAuthorCapacity));
    stripcolors(author);
    set_focus("export()");
    author = author.substr(0, author.find('#'));
    trim(author);
    if (header.from_system != kInternetSystem) {
      char suffix[32];
      snprintf(suffix, sizeof suffix, " #%hd @%hu", static_cast<short>(header.from_user),
               header.from_system);
      author += suffix;
    }
    m->author = author;
  }

  // The CR LF after the sender line, then the date line through its LF.
  if (pos < body.size() && body[pos] == kLF) ++pos;
  take_until(body, &pos, kLF);
  std::string_view text = body.substr(pos);
  size_t at = 0;

  if (text.size() >= 4 && starts_nocase(text, "RE: ")) {
    at = 4;
    std::string rest(take_line(text, &at).substr(0, kReplyTitleCapacity));
    // Cleaned like the title it replaces: a line feed in it would end the Subject line and
    // start header lines of the writer's choosing.
    stripcolors(rest);
    set_focus("export()");
    m->title = starts_nocase(rest, "RE: ") ? rest : "Re: " + rest;
  }
  const std::string_view tail = text.substr(at);
  if (tail.starts_with("BY: ") || tail.starts_with("TO: ")) {
    at += 4;
    std::string to(take_line(text, &at).substr(0, kRecipientCapacity));
    stripcolors(to);
    set_focus("export()");
    const size_t open = to.find('<');
    if (open != std::string::npos && to.find('"') == std::string::npos &&
        to.find('(') == std::string::npos) {
      to = to.substr(open + 1);
      to = to.substr(0, to.find('>'));
    }
    m->recipient = to;
  } else if (mail && !addressed_by_target) {
    net_log(1, "\n ! Mail from @%hu names no recipient (no BY: or TO: line)... moving to DEAD.NET.",
            header.from_system);
    return RecordVerdict::kDead;
  } else if (!mail) {
    m->recipient = "ALL";
  }

  if (!convert_text(text.substr(at), m)) {
    net_log(1,
            "\n ! \"%s\" does not fit in %zu bytes once converted... moving to DEAD.NET.",
            m->title.c_str(), kConvertedCapacity - 1);
    return RecordVerdict::kDead;
  }

  // The route: a list the gateway runs, a sub-board gated to a mail address, or news.
  if (m->main_type == kMainNewPost &&
      file_exists(in_net_data("M") + run.target_subtype + ".NET")) {
    m->list_message = true;
    m->main_type = kMainEmailByName;
    get_list_addr(&m->list_reply_address, run.target_subtype);
    set_focus("export()");
  }
  if (m->main_type == kMainPostFromSubHost || m->main_type == kMainNewPost) {
    for (const MailList& list : run.mail_lists) {
      const bool match = m->main_type == kMainNewPost
                             ? equal_nocase(list.list_subtype, run.target_subtype)
                             : parse_decimal(list.list_subtype.c_str()) == header.subtype &&
                                   header.subtype != 0;
      if (!match) continue;
      m->gated = true;
      m->main_type = kMainEmailByName;
      m->recipient = list.list_address;
      break;
    }
  }
  return RecordVerdict::kExport;
}

namespace {

// Searches one group file for the article's subtype; true when a line gave the newsgroup.
bool search_group_file(FILE* f, const GateRun& run, OutMessage* m) {
  char line[kGroupLineCapacity + 1];
  while (fgets(line, sizeof line, f) != nullptr) {
    std::string_view rest(line);
    auto field = [&rest]() {
      const size_t start = rest.find_first_not_of(" \t\r\n");
      if (start == std::string_view::npos) {
        rest = {};
        return std::string_view();
      }
      rest = rest.substr(start);
      const size_t end = std::min(rest.find_first_of(" \t\r\n"), rest.size());
      const std::string_view f = rest.substr(0, end);
      rest = rest.substr(end);
      return f;
    };
    const std::string_view group = field();
    const std::string_view pointer = field();
    const size_t start = rest.find_first_not_of(" \t");
    std::string_view third = start == std::string_view::npos ? std::string_view() : rest.substr(start);
    third = third.substr(0, third.find_first_of("\r\n"));
    if (group.empty() || pointer.empty() || third.empty()) continue;
    const bool match =
        m->main_type == kMainNewPost
            ? starts_nocase(third, run.target_subtype)
            : parse_decimal(std::string(third).c_str()) == m->subtype;
    if (!match) continue;
    m->newsgroup = std::string(group);
    return true;
  }
  return false;
}

}  // namespace

bool find_newsgroup(const GateRun& run, OutMessage* m) {
  const std::string news_rc = in_net_data("NEWS.RC");
  bool found = false;
  if (file_exists(news_rc)) {
    FILE* f = fopen_regular(news_rc, "rt");
    if (f == nullptr) {
      net_log(1, "\n \xFE %s not found!", news_rc.c_str());
      return false;
    }
    found = search_group_file(f, run, m);
    fclose(f);
  } else {
    for (int d = 0; d < kGroupFileDigits && !found; ++d) {
      char name[16];
      snprintf(name, sizeof name, "NEWS%d.RC", d);
      const std::string path = in_net_data(name);
      if (!file_exists(path)) {
        fprintf(stderr, "\n ! %s not found.", path.c_str());
        fflush(stderr);
        continue;
      }
      FILE* f = fopen_regular(path, "rt");
      if (f == nullptr) continue;
      found = search_group_file(f, run, m);
      fclose(f);
    }
    if (found && (starts_nocase(m->newsgroup, "rime.") || starts_nocase(m->newsgroup, "prime."))) {
      m->rime_group = true;
      const std::string tag = run.bbs_config.text_dir + "RIME.TAG";
      if (file_exists(tag)) m->signature_file = tag;
    }
  }
  if (!found) {
    net_log(1, "\n \xFE Subtype %s not found in NEWS.RC!", m->subtype_text.c_str());
    return false;
  }
  return true;
}

namespace {

// The record appended to DEAD.NET whole; a failure is shown as well as logged, as the
// operator must see that a record is not where it belongs.
bool to_dead(const PacketHeader& header, std::string_view body) {
  set_focus("move_dead()");
  return move_dead(header, body, 1);
}

// A packet holding a record that DEAD.NET could not take: handed over again it would be
// exported a second time, and deleted the record would be lost; so it is kept apart.
void keep_apart(const std::string& packet_path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string kept = first_free_name(net_data(), kDamagedPattern, 0);
    if (kept.empty()) break;
    if (plat::rename_new(packet_path, kept)) {
      net_log(1, "\n ! %s kept as %s: a record could not be moved to DEAD.NET.",
              packet_path.c_str(), kept.c_str());
      return;
    }
    if (errno != EEXIST) break;
  }
  net_log(1, "\n ! %s could not be kept apart: a record could not be moved to DEAD.NET.",
          packet_path.c_str());
}

}  // namespace

int export_packet(GateRun& run, const std::string& packet_path) {
  set_focus("export()");
  Outbox outbox;
  OutMessage message;
  bool dead_failed = false;
  auto dead = [&](const PacketHeader& header, std::string_view body) {
    if (to_dead(header, body)) return WalkStep::kContinue;
    dead_failed = true;
    return WalkStep::kStop;
  };
  const WalkResult result =
      walk_packet(packet_path, [&](const PacketHeader& header, std::string_view body) {
        set_focus("export()");
        if (header.to_system != kInternetSystem) {
          net_log(1, "\n \xFE System @%hd routing through @32767... moving to DEAD.NET.",
                  static_cast<short>(header.from_system));
          return dead(header, body);
        }
        switch (header.main_type) {
          case kMainPostFromSubHost:
          case kMainPostToSubHost:
          case kMainEmailByName:
          case kMainSsm:
          case kMainNewPost:
            break;
          default:
            if (const char* label = main_type_label(header.main_type))
              net_log(1, "\n \xFE %s message skipped", label);
            else
              net_log(1, "\n \xFE Unknown Main_type %hd skipped",
                      static_cast<short>(header.main_type));
            return WalkStep::kContinue;
        }
        switch (read_record(run, header, body, &message)) {
          case RecordVerdict::kSkip:
            return WalkStep::kContinue;
          case RecordVerdict::kDead:
            return dead(header, body);
          case RecordVerdict::kExport:
            break;
        }
        return compose_message(run, message, outbox) == ComposeResult::kStop ? WalkStep::kStop
                                                                             : WalkStep::kContinue;
      });
  // kKept: the walk itself could not move a record too big for its buffer to DEAD.NET (or
  // could not read on); the records before it are out, so the packet must not come again.
  if (dead_failed || result == WalkResult::kKept) keep_apart(packet_path);
  return result == WalkResult::kFinished ? 0 : 1;
}
