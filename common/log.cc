#include "common/log.h"

#include <cstdarg>
#include <cstdio>

#include "common/files.h"
#include "common/strings.h"
#include "platform/file.h"
#include "platform/console.h"

namespace {

std::string g_net_data;

void console_text(const std::string& text) {
  if (!text.empty()) plat::console_write(text.data(), text.size());
}

}  // namespace

const std::string& net_data() { return g_net_data; }
void set_net_data(std::string_view dir) { g_net_data.assign(dir); }

std::string note_line(std::string_view text) {
  return std::string("\n ") + kNoteMarker + " " + std::string(text);
}

// Messages are formatted with format_text, into a string sized to the text, so a long message
// is written whole: the old fixed buffers (516 bytes for the console, 256 for the log) bounded
// what could be said, not what should be.
void net_print(const char* format, ...) {
  if (format == nullptr || format[0] == '\0') return;
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  console_text(text);
}

int net_log(int echo, const char* format, ...) {
  if (format == nullptr || format[0] == '\0') return kNotLogged;
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);

  if (g_net_data.empty()) {
    // Still logged, to NEWS.LOG in the current directory, so the message is not lost.
    net_print("\n ! can not log a message, net_data is not set!!\n\n");
    console_text(text);
  }
  const std::string log_path = g_net_data + "NEWS.LOG";
  const int log = open_append_retry(log_path);
  if (log < 0) {
    net_print("\n ! Error accessing %s.", log_path.c_str());
    return kNotLogged;
  }
  bool written =
      text.empty() || fd_write(log, text.data(), text.size()) == static_cast<int64_t>(text.size());
  written = (plat::close_fd(log) == 0) && written;
  if (!written) {
    // A full disk must not pass for a logged message.
    net_print("\n ! Error accessing %s.", log_path.c_str());
    return kNotLogged;
  }
  if (echo != 0) console_text(text);
  return kLogged;
}

void net_error(const char* format, ...) {
  if (format == nullptr || format[0] == '\0') return;
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

void backspace_line() {
  net_print(" ");
  const int column = plat::console_column();
  // Not a terminal (-1): there is no display to wipe, and backspaces would only litter a
  // redirected output.
  if (column >= 0) {
    std::string wipe;
    for (int i = 0; i < column + 1; ++i) wipe += "\b \b";
    console_text(wipe);
  }
  net_print(" \r");
}
