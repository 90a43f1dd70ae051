/*
 * Reads a command line and NET.INI into the caller's structures, and offers small helpers for
 * messages, paths and values. Settings that the input does not name keep what the caller put
 * there.
 */
#include "mail/mail_config.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "platform/path.h"

namespace {

constexpr std::string_view kRequestKey = "MAILREQUEST";
constexpr std::string_view kSendKey = "SENDMAIL";
constexpr std::string_view kListSection = "[MAILLIST]";

}  // namespace

// Options come in pairs, so a last one without its value fails. A repeated -b replaces the
// directory, a repeated -r adds a recipient. On false, args may already be partly filled.
bool parse_bridge_args(int argc, char** argv, bool takes_recipients, BridgeArgs* args) {
  if (argc < 2 || argv[1][0] == '\0' || argv[1][0] == '-') return false;
  args->net_data = argv[1];
  if (!plat::ends_with_separator(args->net_data)) args->net_data += '/';
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    if (takes_recipients && std::strcmp(argv[i], "-r") == 0) {
      args->recipients.push_back(argv[i + 1]);
    } else if (std::strcmp(argv[i], "-b") == 0) {
      args->bbs_dir = argv[i + 1];
    } else {
      return false;
    }
  }
  return true;
}

void report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  // The finished text goes through "%s" so that a percent sign in it is not read as a format.
  if (net_log(1, "%s", text.c_str()) != 0) net_print("%s", text.c_str());
}

std::string path_in(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return path + std::string(name);
}

std::string value_after_equals(std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::string();
  std::string value(line.substr(eq + 1));
  return trim(value);
}

// False means only that NET.INI could not be opened. When a key is repeated, its last non-empty
// value wins.
bool read_mail_config(std::string_view bbs_dir, MailConfig* config) {
  FILE* f = fopen_retry(path_in(bbs_dir, "NET.INI"), "rt");
  if (f == nullptr) return false;
  bool in_list_section = false;
  std::string raw;
  while (read_text_line(f, &raw)) {
    std::string line = raw;
    remove_spaces(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      in_list_section = starts_nocase(line, kListSection);
      continue;
    }
    // Keys inside [MAILLIST] are passed over until the next section line.
    if (in_list_section) continue;
    // A key without a value is ignored, as everywhere in NET.INI.
    if (starts_nocase(line, kRequestKey)) {
      const std::string value = value_after_equals(line);
      if (!value.empty()) config->request_address = value;
    } else if (starts_nocase(line, kSendKey)) {
      // Taken from raw because line has lost its blanks: "SENDMAIL = prog -t" must give "prog -t",
      // not "prog-t".
      const std::string value = value_after_equals(raw);
      if (!value.empty()) config->send_command = value;
    }
  }
  std::fclose(f);
  return true;
}
