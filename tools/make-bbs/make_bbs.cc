/*
 * Turns the command line into an InstallationPlan, has write_installation carry it out, and prints
 * what was made with example commands for trying it. The whole command line is parsed before
 * anything is written, so a bad argument leaves the disk untouched. Options that are not given
 * keep the plan's own defaults.
 */
#include "tools/make-bbs/make_bbs.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"
#include "tools/make-bbs/installation.h"

namespace {

constexpr const char kUsage[] =
    "usage: make-bbs DIR [options]\n"
    "Writes a sample BBS installation into DIR (DIR/bbs and DIR/net must not exist yet).\n"
    "  --system N         the local system number (default 1)\n"
    "  --net NAME         the folder of net_data under DIR (default net)\n"
    "  --news-host HOST   NEWSHOST1 in NET.INI, HOST or HOST:PORT (default 127.0.0.1)\n"
    "  --pop-domain NAME  POPDOMAIN in NET.INI (default sample.example)\n"
    "  --packet NAME      the sample packet for gate in net_data (default S32767.NET)\n"
    "  --absolute         store absolute paths in the BBS files (default: relative to DIR/bbs)\n"
    "  --quiet            print nothing when all went well\n";

// A system number: 1 to 65535, decimal, nothing else.
bool parse_system(const char* text, uint16_t* out) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise reject a good number.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // end == text means no digits were found, and a character left at end rejects input such as
  // "12x". The range is checked before the cast, which would turn 70000 into 4464.
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 65535) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int make_bbs_main(int argc, char** argv) {
  InstallationPlan plan;
  std::string dir;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // An option that needs a value but comes last matches none of its branches and falls through
    // to the unexpected-argument message. A value is taken as it stands, even when it begins with
    // a dash.
    const bool has_value = i + 1 < argc;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      net_print("%s", kUsage);
      return 0;
    } else if (std::strcmp(arg, "--absolute") == 0) {
      plan.absolute_paths = true;
    } else if (std::strcmp(arg, "--quiet") == 0) {
      quiet = true;
    } else if (std::strcmp(arg, "--system") == 0 && has_value) {
      // The index moves on inside the call, so argv[i] in the message below is the rejected value
      // and not the option.
      if (!parse_system(argv[++i], &plan.system_number)) {
        net_print(" ! make-bbs: --system wants a number from 1 to 65535, not '%s'\n", argv[i]);
        return 2;
      }
    } else if (std::strcmp(arg, "--net") == 0 && has_value) {
      plan.net_dir_name = argv[++i];
    } else if (std::strcmp(arg, "--news-host") == 0 && has_value) {
      plan.news_host = argv[++i];
    } else if (std::strcmp(arg, "--pop-domain") == 0 && has_value) {
      plan.pop_domain = argv[++i];
    } else if (std::strcmp(arg, "--packet") == 0 && has_value) {
      plan.packet_name = argv[++i];
    } else if (arg[0] == '-' || !dir.empty()) {
      // Reached by an unknown option, an option without its value, or a second directory.
      net_print(" ! make-bbs: unexpected argument '%s'\n%s", arg, kUsage);
      return 2;
    } else {
      dir = arg;
    }
  }
  if (dir.empty()) {
    net_print("%s", kUsage);
    return 2;
  }

  Installation bbs;
  std::string error;
  if (!write_installation(dir, plan, &bbs, &error)) {
    net_print(" ! make-bbs: %s\n", error.c_str());
    return 1;
  }
  // Only the report is left out: errors have already been printed and returned above, whatever
  // --quiet says.
  if (quiet) return 0;
  net_print("Sample installation written to %s\n", bbs.root.c_str());
  net_print("  BBS main directory  %s  (CONFIG.DAT, NET.INI)\n", bbs.bbs_dir.c_str());
  net_print("  data_dir            %s\n", bbs.data_dir.c_str());
  net_print("  text_dir            %s\n", bbs.text_dir.c_str());
  net_print("  net_data            %s\n", bbs.net_data.c_str());
  net_print("  packet for gate     %s\n", bbs.packet_path.c_str());
  net_print("%zu files and folders:\n", bbs.written.size());
  for (const std::string& path : bbs.written) net_print("  %s\n", path.c_str());
  // The default plan stores paths relative to this directory, so the programs find their files
  // only when started from it.
  net_print("Run from %s:\n", bbs.bbs_dir.c_str());
  // Built from the plan and the finished installation, so the command shown matches the options
  // given.
  net_print("  gate %s %s %u gate %s %s\n", plan.packet_name.c_str(), bbs.net_data.c_str(),
            plan.system_number, plan.pop_domain.c_str(), plan.network_name.c_str());
  net_print("  pktdump %s\n", bbs.packet_path.c_str());
  return 0;
}
