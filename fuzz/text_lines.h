// The lines a text-mode reader sees in a file's bytes, for targets that check what a reader of
// their input found against the input itself.
#pragma once

#include <string>
#include <vector>

namespace fuzz_support {

// The text ends at byte 0x1A, CR LF reads as LF, and a last line without a line feed is a line
// too.
inline std::vector<std::string> text_lines(std::string bytes) {
  const size_t end = bytes.find('\x1A');
  if (end != std::string::npos) bytes.resize(end);
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    lines.push_back(text.substr(at, lf == std::string::npos ? lf : lf - at));
    if (lf == std::string::npos) break;
    at = lf + 1;
  }
  return lines;
}

}  // namespace fuzz_support
