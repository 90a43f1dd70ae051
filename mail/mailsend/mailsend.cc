#include "mail/mailsend/mailsend.h"

#include <algorithm>
#include <ctime>

#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "platform/clock.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

constexpr char kUsage[] = " ! MAILSEND <net_data> [-b <bbs_dir>]\n\n";
constexpr char kSent[] = "\n \xFE Sent %s";
constexpr char kCommandFailed[] =
    "\n ! %s not sent: '%s' ended with %d; it stays for the next run.";
constexpr char kNotRemoved[] = "\n ! %s was sent but could not be removed; it will go again.";
constexpr char kInUse[] = "\n - %s is in use; it stays for the next run";
constexpr char kNoQueue[] = "\n ! No MQUEUE folder in %s; nothing sent.";
constexpr char kNoCommand[] = "\n ! No SENDMAIL command; nothing sent.";
constexpr char kTotals[] = "\n - %d sent, %d failed";

constexpr char kQueueGlob[] = "MQUEUE/MSG.*";
constexpr char kDigestGlob[] = "MQUEUE/DIGEST/*.*";

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> command_words(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  for (char c : command) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

int digest_day_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) return 0;
  const std::string_view day = name.substr(dot + 1);
  if (!all_digits(day) || day.size() > 3) return 0;
  const int n = static_cast<int>(parse_decimal(std::string(day).c_str()));
  return n >= 1 && n <= kLastDayNumber ? n : 0;
}

SendResult send_file(const SendRun& run, const std::string& path) {
  // An exclusive open: gate holds a file it writes the same way, so a file being written is
  // never taken, and two runners at once never send one file twice.
  int fd = open_retry(path, O_RDWR | kOpenBinary, 0);
  if (fd < 0) {
    // Gone: another runner sent it. Still there: in use, or not ours to open (then the log is
    // where the sysop sees why it never goes).
    if (plat::exists(path)) net_log(0, kInUse, path.c_str());
    return SendResult::kLeft;
  }
  // Between the open and its lock another runner may have sent and removed the file.
  const plat::FileInfo held = plat::fd_info(fd);
  const plat::FileInfo named = plat::file_info(path);
  if (!named.exists || !held.is_regular || held.size == 0 || named.size != held.size ||
      named.mtime != held.mtime) {
    fd_close(fd);
    return SendResult::kLeft;
  }
  const std::vector<std::string> argv = command_words(run.config.send_command);
  const int code = plat::spawn_wait_input(argv, fd, kSendTimeLimitSeconds * 1000);
  if (code != 0) {
    fd_close(fd);
    report(kCommandFailed, path.c_str(), run.config.send_command.c_str(), code);
    return SendResult::kFailed;
  }
  // Removed while still locked, so no other runner can open it in between.
  const bool removed = plat::remove_file(path);
  fd_close(fd);
  if (!removed) {
    report(kNotRemoved, path.c_str());
    return SendResult::kFailed;
  }
  net_log(0, kSent, path.c_str());
  return SendResult::kSent;
}

QueueTotals run_queue(const SendRun& run) {
  std::vector<std::string> due;
  for (const plat::DirEntry& e : plat::find_files(run.net_data + kQueueGlob)) {
    // MSG.<n> only: gate's files have a number there; anything else is not ours to send.
    // ("MSG.*" also matches a bare "MSG".)
    const std::string_view number = std::string_view(e.name).substr(std::min<size_t>(4, e.name.size()));
    if (!e.is_dir && all_digits(number)) due.push_back(run.net_data + "MQUEUE/" + e.name);
  }
  for (const plat::DirEntry& e : plat::find_files(run.net_data + kDigestGlob)) {
    const int day = digest_day_of(e.name);
    if (e.is_dir || day == 0 || day == run.today) continue;
    if (run.now - e.mtime < kDigestQuietSeconds) continue;
    due.push_back(run.net_data + "MQUEUE/DIGEST/" + e.name);
  }
  QueueTotals totals;
  for (const std::string& path : due) {
    switch (send_file(run, path)) {
      case SendResult::kSent:
        ++totals.sent;
        break;
      case SendResult::kFailed:
        ++totals.failed;
        break;
      case SendResult::kLeft:
        break;
    }
  }
  return totals;
}

int mailsend_main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  BridgeArgs args;
  if (!parse_bridge_args(argc, argv, false, &args)) {
    net_print("%s", kUsage);
    return kSendFailed;
  }
  SendRun run;
  run.net_data = args.net_data;
  set_net_data(run.net_data);
  read_mail_config(args.bbs_dir.empty() ? get_dir(true) : args.bbs_dir, &run.config);
  if (command_words(run.config.send_command).empty()) {
    report(kNoCommand);
    return kSendFailed;
  }
  // A mistyped NET_DATA would otherwise look like an empty queue, run after run.
  if (!plat::file_info(run.net_data + "MQUEUE").is_dir) {
    report(kNoQueue, run.net_data.c_str());
    return kSendFailed;
  }
  run.now = plat::clock().now();
  const struct tm local = plat::local_time(run.now);
  run.today = day_of_year(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  const QueueTotals totals = run_queue(run);
  if (totals.sent + totals.failed > 0) net_log(0, kTotals, totals.sent, totals.failed);
  return totals.failed > 0 ? kSendFailed : kSendDone;
}
