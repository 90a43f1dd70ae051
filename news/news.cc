#include "news/news.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/files.h"
#include "common/instance.h"
#include "common/log.h"
#include "common/packet.h"
#include "common/strings.h"
#include "news/config.h"
#include "news/newsrc.h"
#include "news/nntp.h"
#include "news/run.h"
#include "news/session.h"
#include "news/transport.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"

namespace {

// Keys are polled during the session; the terminal goes back to normal on every way out.
struct KeyboardScope {
  KeyboardScope() { plat::keyboard_start(); }
  ~KeyboardScope() { plat::keyboard_stop(); }
};

// One pass of the server loop for the current server. False: the run ends at once with exit
// code 0 (no group file).
bool process_server(NewsRun& run, bool* server_ok) {
  const size_t groups = load_group_list(run);
  if (groups == 0) {
    const char digit[2] = {run.host_digit, '\0'};
    net_print("\n \xFE Unable to access newsgroup file NEWS%s.RC!", digit);
    return false;
  }
  backup_group_file(run);
  if (is_newsrc_entry(run.group_list.entries[0])) {
    net_log(1, "\n \xFE Forced retrieval of newsgroup listing from %s.", run.host_name.c_str());
  } else {
    net_log(0, "\n \xFE %u newsgroup%s defined in NEWS.RC.", static_cast<unsigned>(groups),
            groups == 1 ? "" : "s");
  }

  bool ok = false;
  if (nntp_connect(run) >= 0) {
    // A host table entry with a user logs in before the session.
    const bool logged_in =
        run.host_user.empty() || run.host_digit == '\0' || nntp_authenticate(run);
    ok = logged_in && news_session(run) != SessionResult::kFailed;
    if (!ok) net_log(1, "\n \xFE NEWS exited with an error.");
  }
  // A failed session sends no QUIT, but its connection must not outlive it.
  transport_close(run.nntp.link);

  change_dir(run.start_dir);
  net_log(1, "\n \xFE NEWS completed processing %d newsgroups",
          static_cast<int>(run.group_list.entries.size()));
  run.group_list = GroupList{};
  run.host_user.clear();
  run.host_password.clear();
  *server_ok = ok;
  return true;
}

}  // namespace

int news_main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  NewsRun run;
  net_print("\n \xFE %s", kNewsBanner);
  if (argc != 4) {
    net_print("\n \xFE Invalid arguments for %s\n", argc > 0 ? argv[0] : "news");
    return 0;
  }
  KeyboardScope keyboard;

  run.net_data = std::string(argv[1]) + "/";
  set_net_data(run.net_data);
  run.local_system = static_cast<uint16_t>(parse_decimal(argv[3]));
  run.start_dir = get_dir(false);
  run.start_time = plat::clock().now();

  size_t servers = 0;
  if (argv[2][0] == '-') {
    run.host_table_mode = true;
    if (read_news_hosts(run) == ConfigResult::kTooLong) return 1;
    servers = run.host_table.size();
  } else {
    const size_t length = strlen(argv[2]);
    if (length > kServerArgumentCapacity) {
      net_log(1, "\n ! The news server name is %zu characters long, more than the %zu it may "
                 "have: refused.", length, kServerArgumentCapacity);
      return 1;
    }
    run.host_name = argv[2];
    servers = 1;
  }
  // 1 to 999, the number taken whole (a long one is out of range, not wrapped into it).
  run.instance = instance_number(getenv("NAVO_INSTANCE"), 1, 999, InstanceWidth::kWhole);
  if (!read_config_dat(run)) return 0;
  switch (read_news_settings(run, run.host_table_mode)) {
    case ConfigResult::kRead:
      break;
    case ConfigResult::kUnreadable:
      return 0;
    case ConfigResult::kTooLong:
      return 1;
  }
  if (!start_sockets()) {
    net_log(1, "\n Unable to initialize WinSock, Exiting...\n");
    return 0;
  }

  bool last_ok = false;  // an empty host table ends with 1
  for (size_t i = 0; i < servers; ++i) {
    if (run.host_table_mode) {
      const NewsHost& host = run.host_table[i];
      run.host_name = host.host_name;
      run.host_digit = host.host_digit;
      run.host_user = host.host_user;
      run.host_password = host.host_password;
    }
    if (!process_server(run, &last_ok)) return 0;
  }
  hand_over_temp_packets(run.net_data, run.instance);
  return last_ok ? 0 : 1;
}
