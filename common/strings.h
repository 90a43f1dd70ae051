// In-place text helpers, comparison without regard to case, and printf formatting into a
// string. White space is blank, tab, LF, VT, FF and CR; bytes from 0x80 up are never white
// space. Case folding covers a to z only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

bool is_white(char c);
char upper_ascii(char c);

std::string& trim(std::string& text);
std::string& trim_shift(std::string& text);
std::string& remove_spaces(std::string& text);
std::string& replace_char(std::string& text, char from, char to);
// Position of the first case-insensitive occurrence of wanted in text, or npos. An empty
// wanted text never matches.
size_t find_nocase(std::string_view text, std::string_view wanted);
bool equal_nocase(std::string_view a, std::string_view b);
// True when text begins with prefix, without regard to case.
bool starts_nocase(std::string_view text, std::string_view prefix);
int day_of_year(int year, int month, int day);
// Decimal conversion as the C library's atoi reads it: leading white space, an optional sign,
// digits up to the first other character; no digits (or null) give 0. Saturates instead of
// overflowing.
long parse_decimal(const char* text);

// The whole text that vsnprintf makes of format and args, however long.
std::string format_text(const char* format, va_list args);
// The same for the arguments themselves: format_string("%s@%s", user, domain).
std::string format_string(const char* format, ...) __attribute__((format(printf, 1, 2)));
