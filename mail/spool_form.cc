#include "mail/spool_form.h"

#include <vector>

#include "common/strings.h"

namespace {

using Phase = SpoolForm::Phase;
using Line = SpoolForm::Line;

bool is_wsp(char c) { return c == ' ' || c == '\t'; }

// Printable ASCII but the colon, as a field name is made of.
bool is_name_char(char c) { return c >= 33 && c <= 126 && c != ':'; }

void keep_fact(SpoolForm& form, char c) {
  std::string* fact = nullptr;
  if (form.field == "from") fact = &form.from;
  if (form.field == "to" || form.field == "cc") fact = &form.to_cc;
  if (fact != nullptr && fact->size() < kHeaderFactCapacity) *fact += c;
}

void write_header_line(std::string_view text, std::string* out) {
  out->append(kSpoolHeaderPrefix, kSpoolHeaderPrefixSize);
  out->append(text);
  out->append("\r\n");
}

// Writes the head of pending that fits and keeps the rest as a continuation line. The fold goes
// before the last blank or tab within the capacity that has text in front of it, so unfolding
// gives the line back; a line with no such place is cut and goes on after an added blank.
void fold_once(SpoolForm& form, std::string* out) {
  std::string& p = form.pending;
  size_t cut = 0;
  bool text_before = false;
  for (size_t i = 0; i <= kSpoolHeaderTextCapacity && i < p.size(); ++i) {
    if (is_wsp(p[i]) && text_before) cut = i;
    if (!is_wsp(p[i])) text_before = true;
  }
  if (cut == 0) {
    write_header_line(std::string_view(p).substr(0, kSpoolHeaderTextCapacity), out);
    p = " " + p.substr(kSpoolHeaderTextCapacity);
    return;
  }
  write_header_line(std::string_view(p).substr(0, cut), out);
  p.erase(0, cut);
  p[0] = ' ';  // gate takes only a blank for the start of a continuation line
}

void end_header_line(SpoolForm& form, std::string* out) {
  if (!form.pending.empty() && form.pending.back() == '\r') form.pending.pop_back();
  while (form.pending.size() > kSpoolHeaderTextCapacity) fold_once(form, out);
  write_header_line(form.pending, out);
  form.pending.clear();
  form.line = Line::kStart;
}

void body_byte(SpoolForm& form, char c, std::string* out) {
  if (form.body_cr) {
    form.body_cr = false;
    if (c == '\n') {
      out->append("\r\n");
      form.body_open = false;
      return;
    }
    *out += '\r';
  }
  if (c == '\r') {
    form.body_cr = true;
    form.body_open = true;
  } else if (c == '\n') {
    out->append("\r\n");
    form.body_open = false;
  } else {
    *out += c;
    form.body_open = true;
  }
}

// The line held in pending is the first body line. The blank line goes before it even when the
// message had none: gate would read a body line that begins with 0x04 "0R" right after the
// headers as one more header.
void begin_body_with_pending(SpoolForm& form, std::string* out) {
  out->append("\r\n");
  form.phase = Phase::kBody;
  const std::string head = std::move(form.pending);
  form.pending.clear();
  for (char b : head) body_byte(form, b, out);
}

// A line that is no header line: before any field the input is not a message; after one it is
// the first body line (a message need not have the blank line).
void not_a_header(SpoolForm& form, char c, std::string* out) {
  if (form.fields == 0) {
    form.phase = Phase::kRefused;
    return;
  }
  begin_body_with_pending(form, out);
  body_byte(form, c, out);
}

void header_byte(SpoolForm& form, char c, std::string* out) {
  switch (form.line) {
    case Line::kStart:
      if (c == '\r') {
        form.pending = "\r";  // a CR LF blank line, or a lone CR that begins the body
        form.line = Line::kName;
        return;
      }
      if (c == '\n') {
        if (form.fields == 0) {
          form.phase = Phase::kRefused;
          return;
        }
        out->append("\r\n");  // the blank line: the body follows
        form.phase = Phase::kBody;
        return;
      }
      if (is_wsp(c)) {
        if (form.fields == 0) {
          form.phase = Phase::kRefused;
          return;
        }
        form.line = Line::kContinuation;
        form.pending = " ";
        keep_fact(form, c);
        return;
      }
      form.line = Line::kName;
      [[fallthrough]];
    case Line::kName:
    case Line::kNameBlank:
      if (form.pending == "\r") {
        if (c == '\n' && form.fields > 0) {
          form.pending.clear();
          out->append("\r\n");
          form.phase = Phase::kBody;
          return;
        }
        not_a_header(form, c, out);
        return;
      }
      if (c == ':' && !form.pending.empty()) {
        // "Subject : text" is the same field as "Subject: text", and only that form is one
        // gate knows by its name.
        while (is_wsp(form.pending.back())) form.pending.pop_back();
        form.field = form.pending;
        for (char& ch : form.field) ch = (ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch;
        if ((form.field == "to" || form.field == "cc") && !form.to_cc.empty()) keep_fact(form, ',');
        form.pending += c;
        form.line = Line::kField;
        ++form.fields;
        return;
      }
      // An mbox envelope line before the message ("From sender date") is no part of it.
      if (c == ' ' && form.phase == Phase::kFirstLine && form.pending == "From") {
        form.pending.clear();
        form.line = Line::kEnvelope;
        return;
      }
      if (is_wsp(c) && !form.pending.empty() && form.pending.size() < kHeaderNameCapacity) {
        form.pending += c;  // kept until the colon shows that the line is a field
        form.line = Line::kNameBlank;
        return;
      }
      if (!is_name_char(c) || form.line == Line::kNameBlank ||
          form.pending.size() >= kHeaderNameCapacity) {
        not_a_header(form, c, out);
        return;
      }
      form.pending += c;
      return;
    case Line::kEnvelope:
      if (c == '\n') form.line = Line::kStart;
      return;
    case Line::kField:
    case Line::kContinuation:
      if (c == '\n') {
        end_header_line(form, out);
        return;
      }
      if (c != '\r') keep_fact(form, c);
      form.pending += c;
      // One more byte than fits: a CR here may still be the line end, so fold only past it.
      if (form.pending.size() > kSpoolHeaderTextCapacity + 1) fold_once(form, out);
      return;
  }
}

}  // namespace

void spool_feed(SpoolForm& form, std::string_view bytes, std::string* out) {
  for (char c : bytes) {
    switch (form.phase) {
      case Phase::kRefused:
        return;
      case Phase::kBody:
        body_byte(form, c, out);
        break;
      case Phase::kFirstLine:
      case Phase::kHeaders: {
        const bool was_first = form.phase == Phase::kFirstLine;
        header_byte(form, c, out);
        // The first line ends with its line end; a header's continuation is judged after it.
        if (was_first && form.phase == Phase::kFirstLine && c == '\n') form.phase = Phase::kHeaders;
        break;
      }
    }
  }
}

bool spool_finish(SpoolForm& form, std::string* out) {
  if (form.phase == Phase::kFirstLine || form.phase == Phase::kHeaders) {
    switch (form.line) {
      case Line::kField:
      case Line::kContinuation:
        end_header_line(form, out);
        break;
      case Line::kName:
      case Line::kNameBlank:
        if (form.fields == 0) {
          form.phase = Phase::kRefused;
        } else {
          begin_body_with_pending(form, out);
        }
        break;
      case Line::kStart:
      case Line::kEnvelope:
        break;
    }
  }
  if (form.phase == Phase::kRefused || form.fields == 0) {
    form.phase = Phase::kRefused;
    return false;
  }
  if (form.body_cr) {
    form.body_cr = false;
    *out += '\r';
  }
  if (form.body_open) out->append("\r\n");  // every line of the spool form ends with CR LF
  form.body_open = false;
  return true;
}

bool to_spool_form(std::string_view message, std::string* out, SpoolForm* form) {
  SpoolForm local;
  SpoolForm& f = form != nullptr ? *form : local;
  spool_feed(f, message, out);
  return spool_finish(f, out);
}

std::vector<std::string> addresses_in(std::string_view value) {
  std::vector<std::string> found;
  std::string plain, angle;
  bool in_quote = false, in_angle = false, had_angle = false, escaped = false;
  int comment = 0;
  auto end_entry = [&] {
    std::string a = had_angle ? angle : plain;
    trim(a);
    if (!a.empty()) found.push_back(a);
    plain.clear();
    angle.clear();
    had_angle = false;
  };
  for (char c : value) {
    if (escaped) {
      escaped = false;
      if (in_angle) angle += c;
      else if (!in_quote && comment == 0) plain += c;
      continue;
    }
    if (c == '\\' && (in_quote || comment > 0)) {
      escaped = true;
      continue;
    }
    if (in_quote) {
      if (c == '"') in_quote = false;
      continue;
    }
    if (comment > 0) {
      if (c == '(') ++comment;
      if (c == ')') --comment;
      continue;
    }
    if (in_angle) {
      if (c == '>') in_angle = false;
      else angle += c;
      continue;
    }
    if (c == '"') in_quote = true;
    else if (c == '(') comment = 1;
    else if (c == '<') {
      in_angle = had_angle = true;
      angle.clear();
    } else if (c == ',' || c == ';') {
      end_entry();
    } else if (c == ':') {
      plain.clear();  // a group's display name: its members follow
    } else {
      plain += c;
    }
  }
  end_entry();
  return found;
}
