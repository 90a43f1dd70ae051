#include "gate/spool_headers.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/packet_format.h"
#include "common/strings.h"
#include "gate/identity.h"
#include "gate/netini.h"
#include "gate/users.h"

namespace {

constexpr char kHeaderLineMark = '\x04';
// X-NAVO-User may name any user a packet can carry; 65535 stands for a list.
constexpr long kHighestForcedUser = kListUser - 1;

std::string cut(std::string_view text, size_t capacity) {
  return std::string(text.substr(0, std::min(text.size(), capacity)));
}

std::string trimmed(std::string_view text) {
  std::string s(text);
  trim(s);
  return s;
}

// The Internet header a spool line carries: after the first "R", up to CR or LF. The line is
// a C string to the mailers that write it, so it also ends at a NUL.
std::string_view header_text(std::string_view piece) {
  piece = piece.substr(0, piece.find('\0'));
  const size_t r = piece.find('R');
  if (r == std::string_view::npos) return {};
  std::string_view text = piece.substr(r + 1);
  return text.substr(0, text.find_first_of("\r\n"));
}

std::string_view after_colon(std::string_view text) {
  const size_t colon = text.find(':');
  return colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
}

int address_kind_of(std::string_view text) {
  if (starts_nocase(text, "from:")) return kAddressFrom;
  for (const char* name : {"return-path:", "sender:", "x-sender:", "x-to:", "x-mailing-list:"}) {
    if (starts_nocase(text, name)) return kAddressRelay;
  }
  if (starts_nocase(text, "reply-to:") || starts_nocase(text, "x-reply-to:")) {
    return kAddressReplyTo;
  }
  return -1;  // not an address header
}

// A list or sub-board found for the message: a numeric subtype makes a post of main type 5,
// a name one of main type 26 with that name as its target.
void apply_list(GateRun& run, SpoolHeaders* h, const MailList& entry) {
  const long number = parse_decimal(entry.list_subtype.c_str());
  if (number != 0) {
    h->main_type = kMainPostToSubHost;
    h->subtype = static_cast<uint16_t>(number);
  } else {
    h->main_type = kMainNewPost;
    h->subtype = 0;
    h->target = entry.list_subtype;
  }
  run.target_subtype = entry.list_subtype;
  h->to_user = 0;
}

// The recipient resolved to a list that the gateway runs: the message is posted to the list's
// sub-board here, and a second copy goes to the gateway for the list's members.
void post_to_named_list(GateRun& run, SpoolHeaders* h) {
  h->target = run.target_subtype;
  h->main_type = kMainNewPost;
  h->subtype = 0;
  h->to_user = 0;
  h->extra_copy = true;
}

void settle_recipient(GateRun& run, SpoolHeaders* h) {
  if (!h->recipient.empty() && run.found_user != 0) {
    h->to_user = static_cast<uint16_t>(run.found_user);
  } else {
    h->to_user = run.postmaster_user;
    h->recipient = run.postmaster_name;
  }
}

std::string author_text(std::string_view value) {
  const size_t open = value.find('<');
  std::string author;
  if (open == std::string_view::npos) {
    author = std::string(value);
  } else if (value.substr(0, open).find(' ') != std::string_view::npos) {
    std::string_view inside = value.substr(open + 1);
    inside = inside.substr(0, inside.find('>'));
    author = trimmed(value.substr(0, open)) + " <" + trimmed(inside) + ">";
  } else {
    author = std::string(value);
    if (value.find(' ') != std::string_view::npos) {
      net_log(1, "\n ! Error parsing return address \"%s\"", author.c_str());
    }
  }
  return cut(author, kImportAuthorCapacity);
}

// An address header (or its continuation): when its value holds an address, a list's address
// turns the mail into a post, and the best kind of address so far gives the author. False when
// the value holds no address, so the line is read as any other header.
bool address_header(GateRun& run, std::string_view text, bool continuation, SpoolHeaders* h) {
  std::string_view raw = text;
  if (!continuation) {
    const size_t end = text.find_first_of(": ");
    raw = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  const std::string value = trimmed(raw);
  if (value.find('@') == std::string::npos) return false;
  if (h->main_type == kMainEmailByNumber) {
    for (const MailList& entry : run.mail_lists) {
      if (find_nocase(value, entry.list_address) == std::string::npos) continue;
      apply_list(run, h, entry);
      h->address_kind = kAddressNone;  // the list's address is never the author
      break;
    }
  }
  if (h->address_kind > h->best_kind &&
      (h->main_type == kMainEmailByNumber || h->address_kind == kAddressFrom)) {
    h->best_kind = h->address_kind;
    h->author = author_text(value);
    if (h->address_kind == kAddressFrom) h->author_address = h->author;
  }
  return true;
}

void apparently_to(GateRun& run, std::string_view value, SpoolHeaders* h) {
  h->recipient = cut(trimmed(value), kImportRecipientCapacity);
  run.found_user = 0;
  if (h->recipient.find(' ') != std::string::npos) {
    (void)find_name(run, h->recipient);
  } else {
    h->recipient.clear();
  }
  if (run.found_user == kListUser && h->main_type == kMainEmailByNumber) {
    post_to_named_list(run, h);
  } else {
    settle_recipient(run, h);
  }
}

// Headers that name no address: Subject, Date, Message-ID, Apparently-To, To and Cc.
void other_header(GateRun& run, std::string_view text, SpoolHeaders* h) {
  const std::string value = trimmed(after_colon(text));
  if (starts_nocase(text, "subject:")) {
    if (h->subject_seen || value.empty()) return;
    h->subject = cut(value, kImportSubjectCapacity);
    h->subject_seen = true;
  } else if (starts_nocase(text, "date:")) {
    if (!value.empty()) h->date = cut(value, kImportDateCapacity);
  } else if (starts_nocase(text, "message-id:")) {
    const std::string own_suffix = run.pop_name + "@" + suite_domain(run);
    if (find_nocase(text, own_suffix) != std::string_view::npos) h->own_message = true;
  } else if (starts_nocase(text, "apparently-to:")) {
    if (!value.empty()) apparently_to(run, value, h);
  } else if (starts_nocase(text, "to:") || starts_nocase(text, "cc:")) {
    h->in_recipient = true;
  }
}

// To and Cc lines with their continuations: each sets the recipient anew, so the last one
// decides.
void recipient_header(GateRun& run, std::string_view text, SpoolHeaders* h) {
  if (h->forced_user == 0) {
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      const std::string name = trimmed(cut(text.substr(colon + 1), kImportRecipientCapacity));
      if (!name.empty()) {
        h->recipient = name;
        run.found_user = 0;
        (void)find_name(run, h->recipient);
      }
    }
  } else if (h->forced_user > 0 && !h->forced_user_failed) {
    run.found_user = h->forced_user;
    if (num_to_name(run, &run.postmaster_address, &h->recipient, h->forced_user, run.use_handles) ==
        0) {
      run.found_user = 0;
      h->recipient.clear();
      h->forced_user_failed = true;
    }
  }
  if (find_nocase(h->recipient, "Multiple recipients of") != std::string::npos &&
      run.found_user != kListUser) {
    for (const MailList& entry : run.mail_lists) {
      if (h->main_type != kMainEmailByNumber) break;
      if (find_nocase(h->recipient, entry.list_match) != std::string::npos) {
        apply_list(run, h, entry);
      }
    }
  }
  if (run.found_user == kListUser && h->main_type == kMainEmailByNumber) {
    post_to_named_list(run, h);
    return;
  }
  settle_recipient(run, h);
}

// One header line, the text it carries already taken out.
void header_line(GateRun& run, std::string_view text, SpoolHeaders* h) {
  const bool continuation = !text.empty() && text[0] == ' ';
  bool address = false;
  if (starts_nocase(text, "x-navo-user")) {
    const size_t hash = text.find('#');
    long user = hash == std::string_view::npos
                    ? 0
                    : parse_decimal(std::string(text.substr(hash + 1)).c_str());
    // A number no user can have is no user: a negative one would pass for X-NAVO-List's mark.
    if (user < 0 || user > kHighestForcedUser) user = 0;
    h->forced_user = static_cast<int>(user);
    address = true;
  } else if (starts_nocase(text, "x-navo-list")) {
    const size_t star = text.find('*');
    if (star != std::string_view::npos && star + 1 < text.size()) {
      const std::string_view target = text.substr(star + 1);
      h->target = cut(target, kImportTargetCapacity);
      h->target_overlong = target.size() > kImportTargetCapacity;
      h->main_type = kMainNewPost;
      h->subtype = 0;
      h->to_user = 0;
      h->forced_user = -1;
      h->extra_copy = true;
    }
    address = true;
  } else if (const int kind = address_kind_of(text); kind >= 0) {
    h->address_kind = kind;
    address = true;
  } else if (continuation) {
    address = true;
  } else {
    h->address_kind = kAddressNone;
  }

  if (!address || h->address_kind == kAddressNone || !address_header(run, text, continuation, h)) {
    other_header(run, text, h);
  }
  if (h->in_recipient) recipient_header(run, text, h);
}

}  // namespace

std::string_view next_spool_piece(std::string_view text, size_t* pos, bool* whole) {
  const std::string_view rest = text.substr(std::min(*pos, text.size()));
  const size_t lf = rest.substr(0, kSpoolLineCapacity).find('\n');
  const size_t length =
      lf != std::string_view::npos ? lf + 1 : std::min(rest.size(), kSpoolLineCapacity);
  *whole = lf != std::string_view::npos || length == rest.size();
  *pos += length;
  return rest.substr(0, length);
}

HeaderResult read_spool_headers(GateRun& run, std::string_view message, SpoolHeaders* h) {
  size_t pos = 0;
  bool whole = true;
  while (whole && pos < message.size()) {
    const std::string_view piece = next_spool_piece(message, &pos, &whole);
    if (piece[0] != kHeaderLineMark) break;
    const std::string_view text = header_text(piece);
    if (text.find(':') != std::string_view::npos) h->in_recipient = false;
    if (find_nocase(text, "x-Mailer: Internet Rex") != std::string_view::npos) {
      return HeaderResult::kInternetRex;
    }
    header_line(run, text, h);
  }
  return HeaderResult::kRead;
}
