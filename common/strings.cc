/*
 * Edits strings in place, compares them with ASCII-only case folding, parses decimals, counts days
 * and formats text. The editing functions change the caller's string and return a reference to it,
 * so calls can be nested. White space is decided by is_white and letter case by upper_ascii, so a
 * change to either reaches the trimming, searching and parsing built on them. No state is kept
 * between calls.
 */
#include "common/strings.h"

#include <climits>
#include <cstdio>

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string& trim(std::string& text) {
  size_t end = text.size();
  while (end > 0 && is_white(text[end - 1])) --end;
  size_t start = 0;
  while (start < end && is_white(text[start])) ++start;
  // The tail goes first because end is a position in the full text, which erasing the head would
  // shift. For all-white text end is 0 and this empties the string.
  text.erase(end);
  text.erase(0, start);
  return text;
}

// Trailing, then leading white space: the same text as trim leaves.
std::string& trim_shift(std::string& text) { return trim(text); }

std::string& remove_spaces(std::string& text) {
  size_t out = 0;
  // out never passes the position being read, so no unread character is overwritten.
  for (char c : text) {
    if (!is_white(c)) text[out++] = c;
  }
  text.resize(out);
  return text;
}

std::string& replace_char(std::string& text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

size_t find_nocase(std::string_view text, std::string_view wanted) {
  if (wanted.empty() || text.size() < wanted.size()) return std::string_view::npos;
  for (size_t start = 0; start + wanted.size() <= text.size(); ++start) {
    size_t i = 0;
    while (i < wanted.size() && upper_ascii(text[start + i]) == upper_ascii(wanted[i])) ++i;
    if (i == wanted.size()) return start;
  }
  return std::string_view::npos;
}

bool starts_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (upper_ascii(text[i]) != upper_ascii(prefix[i])) return false;
  }
  return true;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_nocase(a, b);
}

long parse_decimal(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (is_white(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const int digit = *p - '0';
    // Tested before multiplying, since signed overflow is undefined. With a 64-bit long,
    // 922337203685477580 can still take a 7, but an 8 saturates.
    if (value > (LONG_MAX - digit) / 10) return negative ? LONG_MIN : LONG_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

int day_of_year(int year, int month, int day) {
  // Counts the days before the month as if February had 30: March gives 6164 / 100 = 61, which the
  // correction below cuts to 60 or 59.
  int n = day + (3057 * month - 3007) / 100;
  if (month > 2) {
    const bool leap = (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0);
    n -= leap ? 1 : 2;
  }
  return n;
}

std::string format_text(const char* format, va_list args) {
  va_list copy;
  // A pass uses up its va_list, so measuring runs on a copy and args stays fresh for the second
  // pass.
  va_copy(copy, args);
  char small[512];
  const int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  // n leaves out the terminating NUL: 511 characters fit here, 512 take the second pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string format_string(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  return text;
}
