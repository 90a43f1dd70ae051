#include "gate/gate.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/bbsdata.h"
#include "common/files.h"
#include "common/instance.h"
#include "common/log.h"
#include "common/strings.h"
#include "gate/export.h"
#include "gate/focus.h"
#include "gate/import.h"
#include "gate/msgclock.h"
#include "gate/names.h"
#include "gate/netini.h"
#include "gate/subscribe.h"
#include "platform/clock.h"
#include "platform/dir.h"
#include "platform/fault.h"
#include "platform/file.h"

namespace {

constexpr int kArgumentCount = 6;
// The longest path the system takes; net_data and the packet path must fit, or every file of
// the run would be looked for under a name the system cuts or refuses.
constexpr size_t kPathCapacity = PATH_MAX - 1;
constexpr int kLowestInstance = 1;
constexpr int kHighestInstance = 999;

void report_access_violation() {
  plat::fault_write("EXCEPTION_ACCESS_VIOLATION \n");
  print_focus_trail();
}

// The extension with its dot begins with ".BAD": a request the mail fetcher could not
// validate.
bool is_unvalidated(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return starts_nocase(std::string_view(name).substr(dot), ".BAD");
}

// gate's way into the BBS's short messages: entered like every gate function, so the trail
// shows a fault inside it.
void sysop_note(const std::string& text) {
  set_focus("ssm()");
  ssm(text);
}

void import_phase(GateRun& run) {
  for (const plat::DirEntry& entry : plat::find_files(in_net_data("SPOOL\\UNK*.*"))) {
    if (entry.is_dir) continue;
    const std::string path = in_net_data("SPOOL\\") + entry.name;
    net_log(1, "\n\nImporting %s\n", path.c_str());
    const int result = import_message(run, path);
    if (result == 0 || entry.size == 0) plat::remove_file(path);
  }
}

void subscription_phase(GateRun& run) {
  for (const plat::DirEntry& entry : plat::find_files(in_net_data("INBOUND\\SUB*.*"))) {
    if (entry.is_dir) continue;
    const std::string path = in_net_data("INBOUND\\") + entry.name;
    if (is_unvalidated(entry.name)) {
      const std::string text = "\n! * Unvalidated subscribe request " + path + ".";
      net_log(1, "%s", text.c_str());
      sysop_note(text);
      continue;
    }
    net_log(1, "\n * Processing subscribe request %s.", path.c_str());
    const int result = subscribe(run, path);
    if (result == kRequestRetry) continue;  // the list could not be rewritten: tried next run
    if (result != kRequestHandled && entry.size != 0) {
      // Kept as an ordinary inbound message; with no free name it stays where it is.
      std::string kept;
      if (CreateMessageName(&kept)) plat::rename_new(path, kept);
    } else {
      plat::remove_file(path);
    }
  }
}

}  // namespace

int gate_run(int argc, char** argv) {
  set_focus("main()");
  net_print("\n \xFE Orvanet (ORVN) Import/Export %s", kGateVersion);
  if (argc != kArgumentCount + 1) {
    net_print(" ! GATE <filename> <net_data> <net_sysnum> <POPNAME> <DOMAIN> <net_name>\n\n");
    return 1;
  }
  if (strlen(argv[2]) + strlen(argv[1]) > kPathCapacity) {
    // Not logged: NEWS.LOG lies in the very directory that cannot be named.
    net_print("\n ! Path too long (more than %zu characters): %.60s...", kPathCapacity, argv[2]);
    return 1;
  }
  GateRun run;
  set_net_data(argv[2]);
  if (!read_bbs_config("CONFIG.DAT", &run.bbs_config)) {
    net_print("Could not open CONFIG.DAT!\n\n\n");
    net_log(0, "Could not open CONFIG.DAT!\n\n");
    return 1;
  }
  // The BBS's data files (USER.LST, SMW.DAT, ...) lie where CONFIG.DAT says.
  set_data_dir(run.bbs_config.data_dir);
  run.bbs_dir = get_dir(true);
  run.packet_path = net_data() + argv[1];
  run.net_name = argv[6];
  run.pop_name = argv[4];
  run.gateway_domain = argv[5];
  run.own_system = static_cast<uint16_t>(parse_decimal(argv[3]));
  run.instance = static_cast<uint16_t>(instance_number(
      getenv("NAVO_INSTANCE"), kLowestInstance, kHighestInstance, InstanceWidth::kSixteenBits));

  parse_net_ini(run);
  net_print("main(6) \n");

  const int64_t started = plat::clock().now();
  run.run_clock = start_run_clock(started);
  const struct tm local = plat::local_time(started);
  run.digest_day = day_of_year(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  for (char& c : run.postmaster_name) c = upper_ascii(c);

  net_print("main(7) \n");
  const int64_t base = run.run_clock;
  (void)export_packet(run, run.packet_path);
  if (run.run_clock != base) (void)keep_run_clock(run.run_clock);

  net_print("main(8) \n");
  const int64_t after_export = run.run_clock;
  import_phase(run);
  if (run.run_clock != after_export) (void)keep_run_clock(run.run_clock);

  net_print("main(9) \n");
  subscription_phase(run);

  // The mailing-list table that parse_net_ini fills is freed with run at the end of scope.
  net_print("main(a) \n");
  net_print("main(b) \n");
  return 0;
}

int run_guarded(int (*body)(int, char**), int argc, char** argv) {
  clear_focus_trail();
  plat::install_fault_guard(report_access_violation, 0);
  return body(argc, argv);
}

int gate_main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  return run_guarded(gate_run, argc, argv);
}
