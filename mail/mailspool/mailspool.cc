#include "mail/mailspool/mailspool.h"

#include <cerrno>

#include "common/files.h"
#include "common/log.h"
#include "common/packet.h"
#include "common/strings.h"
#include "platform/file.h"

namespace {

constexpr char kUsage[] = " ! MAILSPOOL <net_data> [-b <bbs_dir>] [-r <recipient>]...\n\n";
constexpr char kSpooled[] = "\n \xFE Mail from %.80s spooled as %s";
constexpr char kRequestSpooled[] = "\n \xFE Subscription request from %.80s spooled as %s";
constexpr char kNotAMessage[] =
    "\n ! No mail message on standard input (it does not begin with a header); not spooled.";
constexpr char kCannotWrite[] = "\n ! Couldn't write %s; the mail stays with the mail system.";
constexpr char kCannotRead[] =
    "\n ! Couldn't read the mail on standard input; it stays with the mail system.";
constexpr char kNoName[] = "\n ! Couldn't file %s in %s; the mail stays with the mail system.";

constexpr char kSpoolPattern[] = "UNK%d.MSG";
constexpr char kRequestPattern[] = "SUB%d.MSG";
constexpr int kTempNameTries = 10;
// Large enough that a pipe's worth of message crosses in one read.
constexpr size_t kReadChunk = 64 * 1024;

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int64_t n = fd_write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Ends a failed delivery: the temporary file goes, the mail system is told to keep the mail.
int give_back(int fd, const std::string& temp, int code) {
  fd_close(fd);
  plat::remove_file(temp);
  return code;
}

}  // namespace

bool names_request(std::string_view address, std::string_view request_address) {
  if (request_address.find('@') != std::string_view::npos)
    return equal_nocase(address, request_address);
  const size_t at = address.rfind('@');
  return equal_nocase(address.substr(0, at), request_address);
}

bool is_request(const SpoolForm& form, const std::vector<std::string>& recipients,
                const MailConfig& config) {
  const std::vector<std::string> header_addresses =
      recipients.empty() ? addresses_in(form.to_cc) : std::vector<std::string>();
  for (const std::vector<std::string>* list : {&recipients, &header_addresses}) {
    for (const std::string& a : *list) {
      if (names_request(a, config.request_address)) return true;
    }
  }
  return false;
}

int spool_message(const SpoolOptions& options, const MailConfig& config, FILE* in) {
  // A temporary file left by a delivery that was killed may bear the name this process id
  // gives first; the next names are tried, a few only.
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < kTempNameTries; ++tries) {
    temp = temp_name(options.net_data);
    fd = open_retry(temp, O_RDWR | O_CREAT | O_EXCL | kOpenBinary, kPermRead | kPermWrite);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    report(kCannotWrite, temp.c_str());
    return kSpoolTempFail;
  }
  SpoolForm form;
  std::string out;
  std::string chunk(kReadChunk, '\0');
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
    spool_feed(form, std::string_view(chunk.data(), n), &out);
    // Refused: the rest need not be read; the mail system returns the message to its sender.
    if (form.phase == SpoolForm::Phase::kRefused) break;
    if (!write_all(fd, out)) {
      report(kCannotWrite, temp.c_str());
      return give_back(fd, temp, kSpoolTempFail);
    }
    out.clear();
  }
  if (form.phase != SpoolForm::Phase::kRefused && std::ferror(in)) {
    report(kCannotRead);
    return give_back(fd, temp, kSpoolTempFail);
  }
  if (!spool_finish(form, &out)) {
    report(kNotAMessage);
    return give_back(fd, temp, kSpoolNotAMessage);
  }
  // On disk before the rename, so a message the mail system forgets survives a crash.
  if (!write_all(fd, out) || !plat::sync_fd(fd)) {
    report(kCannotWrite, temp.c_str());
    return give_back(fd, temp, kSpoolTempFail);
  }
  fd = fd_close(fd);

  const bool request = is_request(form, options.recipients, config);
  const std::string dir = options.net_data + (request ? "INBOUND/" : "SPOOL/");
  const char* pattern = request ? kRequestPattern : kSpoolPattern;
  const std::string path =
      publish_numbered(temp, dir, pattern, 0, kFirstSpoolNumber, kLastSpoolNumber);
  if (path.empty()) {
    report(kNoName, temp.c_str(), dir.c_str());
    return give_back(fd, temp, kSpoolTempFail);
  }
  // The new name on disk too before the mail system is told to forget the message: after a
  // crash the file's bytes alone, under no name, would be lost with it. The file is in place
  // and seen by gate already, so a failure here cannot be given back without a second copy.
  (void)plat::sync_dir(dir);
  std::string from = form.from;
  trim(from);
  if (from.empty()) from = "unknown";
  net_log(0, request ? kRequestSpooled : kSpooled, from.c_str(), path.c_str());
  return kSpoolDelivered;
}

int mailspool_main(int argc, char** argv) {
  plat::ignore_file_size_signal();  // a full disk or a size limit is a temporary failure
  SpoolOptions options;
  if (!parse_bridge_args(argc, argv, true, &options)) {
    net_print("%s", kUsage);
    return kSpoolTempFail;
  }
  set_net_data(options.net_data);
  MailConfig config;
  read_mail_config(options.bbs_dir.empty() ? get_dir(true) : options.bbs_dir, &config);
  return spool_message(options, config, stdin);
}
