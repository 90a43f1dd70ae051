/*
 * Runs a private INN for tests out of a temporary directory, with innd holding the articles and
 * nnrpd serving readers on 127.0.0.1. start() copies the system's configuration, moves its paths
 * into that directory, builds the history database, and only then launches innd and after it
 * nnrpd, both as the news user. Groups are made through ctlinnd, which talks to innd, while
 * articles are posted over NNTP to nnrpd. The process ids and the directory name record how far
 * start() got, so stop() can clean up after a partial start as well as a full one.
 */
#include "tests/news/inn_server.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "tests/support/support.h"

namespace inn {
namespace {

constexpr const char kInnBin[] = "/usr/lib/news/bin";
constexpr const char kCtlinnd[] = "/usr/sbin/ctlinnd";
constexpr const char kSystemEtc[] = "/etc/news";

void pause_ms(int ms) {
  // Nanoseconds must stay below one second, hence the split: 1500 ms becomes 1 s and 500,000,000
  // ns.
  struct timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

using testing_support::read_file;
using testing_support::real_ms;
using testing_support::write_file;

bool news_ids(uid_t* uid, gid_t* gid) {
  const struct passwd* pw = getpwnam("news");
  if (pw == nullptr) return false;
  *uid = pw->pw_uid;
  *gid = pw->pw_gid;
  return true;
}

// Starts argv as the news user with INNCONF pointing at the private configuration, in its own
// process group, output into log_path. Returns the pid, or -1.
pid_t spawn_as_news(const std::vector<std::string>& argv, const std::string& innconf,
                    const std::string& log_path) {
  uid_t uid;
  gid_t gid;
  // Looked up before the fork, so that a missing account is reported to the caller and not lost in
  // the child.
  if (!news_ids(&uid, &gid)) return -1;
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The new group's id equals the child's pid, which is why kill(-pid, ...) also reaches processes
  // the child has forked.
  setpgid(0, 0);
  // Opened for appending, so the output of a second or third try follows that of the first.
  const int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
    close(out);
  }
  const int null_in = open("/dev/null", O_RDONLY);
  if (null_in >= 0) dup2(null_in, 0);
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
  setenv("INNCONF", innconf.c_str(), 1);
  // NEWGROUPS carries no time zone: the server reads it in its local time, news writes UTC.
  setenv("TZ", "UTC", 1);
  // The pointers borrow the strings of argv, which outlive the call to execv; the list has to end
  // in a null pointer.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  // Reached only when execv fails. _exit skips the exit handlers and buffered output that the
  // child inherited from the test process.
  _exit(127);
}

// Waits up to ms for pid to end; true when it did (and was reaped), its exit code in *code.
bool wait_exit(pid_t pid, int ms, int* code = nullptr) {
  const int64_t end = real_ms() + ms;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    // An error from waitpid, such as no such child, also counts as ended. The code is then -1, as
    // it is for a process killed by a signal.
    if (got == pid || got < 0) {
      if (code) *code = (got == pid && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
      return true;
    }
    // The deadline is checked after waitpid, so ms = 0 still looks once without waiting.
    if (real_ms() >= end) return false;
    pause_ms(10);
  }
}

int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  struct sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A minimal blocking NNTP conversation for setting up articles (not the code under test).
class Client {
 public:
  explicit Client(int fd) : fd_(fd) {}
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  // Gives the next line without its CR LF and keeps what follows for the next call: from "200
  // a\r\n340" it returns "200 a" and leaves "340". The 10 seconds are for the whole line, not for
  // each read.
  bool line(std::string* out) {
    out->clear();
    const int64_t end = real_ms() + 10000;
    for (;;) {
      const size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        *out = pending_.substr(0, nl);
        if (!out->empty() && out->back() == '\r') out->pop_back();
        pending_.erase(0, nl + 1);
        return true;
      }
      struct pollfd p{fd_, POLLIN, 0};
      const int left = static_cast<int>(end - real_ms());
      // A negative timeout would make poll wait forever, so a deadline already past is caught
      // first.
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  bool send(const std::string& text) {
    const std::string wire = text + "\r\n";
    // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE could end the
    // test process. A partial send counts as failure.
    return ::send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(wire.size());
  }
  // Sends a command and returns the status line.
  std::string command(const std::string& text) {
    std::string reply;
    // Failure gives an empty reply, which no status prefix matches, so callers need only their
    // usual check of the code.
    if (!send(text) || !line(&reply)) return "";
    return reply;
  }

 private:
  int fd_;
  std::string pending_;
};

}  // namespace

// An empty result means that the server can be run. start() asks this before it creates anything.
std::string unavailable_reason() {
  if (!testing_support::is_root()) return "a private INN needs root (to run it as the news user)";
  uid_t uid;
  gid_t gid;
  if (!news_ids(&uid, &gid)) return "no news user";
  for (const char* program : {"/usr/lib/news/bin/innd", "/usr/lib/news/bin/nnrpd",
                              "/usr/lib/news/bin/makedbz", kCtlinnd}) {
    if (access(program, X_OK) != 0) return std::string(program) + " missing";
  }
  if (access("/etc/news/inn.conf", R_OK) != 0) return "/etc/news/inn.conf missing";
  return "";
}

Server::~Server() { stop(); }

std::string Server::host() const { return "127.0.0.1:" + std::to_string(reader_port_); }

bool Server::ctlinnd(const std::string& args, std::string* output) {
  const std::string out_path = dir_ + "/ctlinnd.out";
  // spawn_as_news appends, so the answer of an earlier command would otherwise be read again with
  // this one.
  unlink(out_path.c_str());
  std::vector<std::string> argv = {kCtlinnd, "-t", "5"};
  // Arguments are split at white space: "newgroup alt.a y" becomes three words, and no single
  // argument can contain a space.
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  const pid_t pid = spawn_as_news(argv, dir_ + "/etc/inn.conf", out_path);
  if (pid < 0) return false;
  int code = -1;
  if (!wait_exit(pid, 10000, &code)) {
    // The killed process is still reaped, so that no zombie stays behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
  }
  if (output) *output = read_file(out_path);
  return code == 0;
}

bool Server::start(const Options& options, std::string* error) {
  options_ = options;
  const std::string why = unavailable_reason();
  if (!why.empty()) {
    *error = why;
    return false;
  }
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char name[] = "/tmp/orvn-inn-XXXXXX";
  if (mkdtemp(name) == nullptr) {
    *error = "mkdtemp failed";
    return false;
  }
  dir_ = name;
  std::error_code ec;
  for (const char* sub : {"etc", "db", "spool/articles", "spool/overview", "spool/incoming/tmp",
                          "spool/outgoing", "spool/archive", "run", "log", "http"}) {
    std::filesystem::create_directories(dir_ + "/" + sub, ec);
  }
  std::filesystem::copy(kSystemEtc, dir_ + "/etc",
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::overwrite_existing,
                        ec);
  if (ec) {
    *error = "copying " + std::string(kSystemEtc) + ": " + ec.message();
    stop();
    return false;
  }

  // inn.conf: the system's, with every path moved into the private directory.
  std::istringstream system_conf(read_file(std::string(kSystemEtc) + "/inn.conf"));
  const std::pair<const char*, std::string> paths[] = {
      {"pathetc", "etc"},          {"pathdb", "db"},
      {"pathspool", "spool"},      {"patharticles", "spool/articles"},
      {"pathoverview", "spool/overview"}, {"pathincoming", "spool/incoming"},
      {"pathtmp", "spool/incoming/tmp"},  {"pathoutgoing", "spool/outgoing"},
      {"patharchive", "spool/archive"},   {"pathrun", "run"},
      {"pathlog", "log"},          {"pathhttp", "http"},
      {"pathfilter", "etc/filter"}};
  std::string conf;
  for (std::string line; std::getline(system_conf, line);) {
    bool replaced = false;
    for (const auto& [key, sub] : paths) {
      // The key must start the line and be followed by its colon. A line "pathdb: ..." becomes
      // "pathdb: " plus the private db directory; anything else passes through to the next check.
      if (line.rfind(std::string(key) + ":", 0) == 0) {
        conf += std::string(key) + ": " + dir_ + "/" + sub + "\n";
        replaced = true;
      }
    }
    // These settings are dropped from the copy because they get their own values below; the port
    // is added later, anew for each try.
    for (const char* key :
         {"port:", "bindaddress:", "domain:", "doinnwatch:", "pathhost:", "nnrpdloadlimit:",
          "artcutoff:"}) {
      if (line.rfind(key, 0) == 0) replaced = true;
    }
    if (!replaced) conf += line + "\n";
  }
  conf += "bindaddress: 127.0.0.1\n";
  conf += "domain: example.test\n";
  conf += "pathhost: inn.example.test\n";
  conf += "doinnwatch: false\n";
  // The reader turns every client away with "400 load too high" above the system's limit, and
  // a machine building and testing in parallel gets there; the tests must not depend on it.
  conf += "nnrpdloadlimit: 0\n";
  // Articles with a fixed date long past, so that expected files can hold it.
  conf += "artcutoff: 0\n";
  const std::string conf_path = dir_ + "/etc/inn.conf";
  bool ok = write_file(conf_path, conf);

  const std::string local_hosts = "\"127.0.0.1, localhost, ::1, stdin\"";
  std::string readers;
  if (options.require_auth) {
    // The $6$ prefix selects SHA-512 crypt. ckpasswd compares the password a client sends with
    // this hash.
    const char* hash = crypt(options.password.c_str(), "$6$orvanettest$");
    ok = ok && hash != nullptr &&
         write_file(dir_ + "/etc/passwd.nntp", options.user + ":" + hash + "\n");
    // No default identity is given here, so a client matches the access block only after logging
    // in as this user. Without require_auth, every local client is "<local>" from the start.
    readers = "auth \"local\" {\n  hosts: " + local_hosts + "\n  auth: \"ckpasswd -f " + dir_ +
              "/etc/passwd.nntp\"\n}\naccess \"readers\" {\n  users: \"" + options.user +
              "\"\n  newsgroups: \"*\"\n  access: RPA\n}\n";
  } else {
    readers = "auth \"local\" {\n  hosts: " + local_hosts +
              "\n  default: \"<local>\"\n}\naccess \"local\" {\n  users: \"<local>\"\n"
              "  newsgroups: \"*\"\n  access: RPA\n}\n";
  }
  ok = ok && write_file(dir_ + "/etc/readers.conf", readers);
  // Each line holds a name, the high and low article numbers and a flag. High 0 with low 1 is an
  // empty group, and n forbids local posting.
  ok = ok && write_file(dir_ + "/db/active",
                        "control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\n"
                        "junk 0000000000 0000000001 n\n");
  ok = ok && write_file(dir_ + "/db/active.times", "") && write_file(dir_ + "/db/newsgroups", "") &&
       write_file(dir_ + "/db/history", "");
  uid_t uid = 0;
  gid_t gid = 0;
  if (!news_ids(&uid, &gid)) ok = false;
  // Root made all of these files, but the daemons run as news and must write here, so ownership
  // changes once the layout is written.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ec)) {
    if (chown(entry.path().c_str(), uid, gid) != 0) ok = false;
  }
  // The iterator does not yield the top directory itself, and mkdtemp lets only its owner enter
  // it.
  if (chown(dir_.c_str(), uid, gid) != 0) ok = false;
  if (!ok) {
    *error = "could not lay out " + dir_;
    stop();
    return false;
  }

  const std::string innconf = dir_ + "/etc/inn.conf";
  // The history database, as the package's set-up makes it.
  {
    const std::string makedbz = std::string(kInnBin) + "/makedbz";
    const pid_t pid = spawn_as_news({makedbz, "-i", "-o", "-s", "1000", "-f", dir_ + "/db/history"},
                                    innconf, dir_ + "/makedbz.out");
    if (pid < 0 || !wait_exit(pid, 10000)) {
      *error = "makedbz did not finish";
      stop();
      return false;
    }
  }

  // A spare port can be taken by another process between its choice and the bind: each
  // server gets a few tries, each on new ports.
  std::string why_not;
  for (int attempt = 0; attempt < 3 && innd_ < 0; ++attempt) {
    innd_port_ = testing_support::free_port();
    // Written from conf afresh on each try, so the file never holds more than one of the chosen
    // ports.
    if (!write_file(conf_path, conf + "port: " + std::to_string(innd_port_) + "\n")) break;
    // With -f innd stays in the foreground and remains our child, so its pid can be waited for and
    // signalled.
    innd_ = spawn_as_news({std::string(kInnBin) + "/innd", "-f"}, innconf, dir_ + "/innd.out");
    bool up = false;
    for (int64_t end = real_ms() + 10000; innd_ > 0 && real_ms() < end; pause_ms(20)) {
      // An answer to a harmless query shows that innd is up and listening for control commands.
      if (ctlinnd("mode", nullptr)) {
        up = true;
        break;
      }
      if (wait_exit(innd_, 0)) break;  // it gave up (its port was taken)
    }
    if (!up) {
      why_not = "innd did not come up: " + read_file(dir_ + "/innd.out") +
                read_file(dir_ + "/log/errlog");
      if (innd_ > 0) {
        kill(-innd_, SIGKILL);
        wait_exit(innd_, 3000);
      }
      // Back to -1, so that the loop tries again or, after the third try, the check below reports
      // the failure.
      innd_ = -1;
    }
  }
  if (innd_ < 0) {
    *error = why_not;
    stop();
    return false;
  }
  for (int attempt = 0; attempt < 3 && nnrpd_ < 0; ++attempt) {
    do {
      reader_port_ = testing_support::free_port();
    } while (reader_port_ == innd_port_);
    nnrpd_ = spawn_as_news({std::string(kInnBin) + "/nnrpd", "-D", "-f", "-b", "127.0.0.1", "-p",
                            std::to_string(reader_port_)},
                           innconf, dir_ + "/nnrpd.out");
    bool up = false;
    std::string greeting;
    for (int64_t end = real_ms() + 10000; nnrpd_ > 0 && real_ms() < end; pause_ms(20)) {
      const int fd = connect_loopback(reader_port_);
      if (fd >= 0) {
        Client probe(fd);
        // Both 200 and 201 mean that the reader is serving. The greeting is kept outside the loop
        // for the error message.
        up = probe.line(&greeting) && greeting.rfind("20", 0) == 0;
        probe.send("QUIT");
        if (up) break;
      }
      if (wait_exit(nnrpd_, 0)) break;
    }
    if (!up) {
      why_not = "nnrpd did not come up (last greeting \"" + greeting + "\"): " +
                read_file(dir_ + "/nnrpd.out");
      if (nnrpd_ > 0) {
        kill(-nnrpd_, SIGKILL);
        wait_exit(nnrpd_, 3000);
      }
      nnrpd_ = -1;
    }
  }
  if (nnrpd_ < 0) {
    *error = why_not;
    stop();
    return false;
  }
  return true;
}

void Server::stop() {
  if (nnrpd_ > 0) {
    kill(nnrpd_, SIGTERM);
    if (!wait_exit(nnrpd_, 3000)) {
      kill(-nnrpd_, SIGKILL);
      wait_exit(nnrpd_, 3000);
    }
    // Readers still serving a connection are in its process group.
    kill(-nnrpd_, SIGKILL);
    nnrpd_ = -1;
  }
  if (innd_ > 0) {
    // ctlinnd needs the private inn.conf and writes its output into dir_, so the directory can be
    // removed only after this.
    ctlinnd("shutdown test-done", nullptr);
    if (!wait_exit(innd_, 5000)) {
      kill(-innd_, SIGKILL);
      wait_exit(innd_, 3000);
    }
    kill(-innd_, SIGKILL);
    innd_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    // The form with an error code does not throw on a failed removal, which matters because the
    // destructor calls stop().
    std::filesystem::remove_all(dir_, ec);
    // With the name cleared and both pids at -1, a second stop() does nothing.
    dir_.clear();
  }
}

bool Server::newgroup(const std::string& name, std::string* error) {
  std::string output;
  // The y lets readers post to the group, which post() relies on.
  if (ctlinnd("newgroup " + name + " y", &output)) return true;
  *error = "ctlinnd newgroup " + name + ": " + output;
  return false;
}

bool Server::post(const std::string& group, const std::string& subject, const std::string& body,
                  std::string* error) {
  return post_article("From: Tester <tester@example.test>\nNewsgroups: " + group +
                          "\nSubject: " + subject + "\n\n" + body,
                      error);
}

bool Server::post_article(const std::string& text, std::string* error) {
  Client c(connect_loopback(reader_port_));
  std::string reply;
  if (!c.line(&reply) || reply.rfind("20", 0) != 0) {
    *error = "greeting: " + reply;
    return false;
  }
  if (options_.require_auth) {
    reply = c.command("AUTHINFO USER " + options_.user);
    // The password is sent only when 381 asks for it; a server content with the name alone may
    // answer 281 at once.
    if (reply.rfind("381", 0) == 0) reply = c.command("AUTHINFO PASS " + options_.password);
    if (reply.rfind("281", 0) != 0) {
      *error = "authinfo: " + reply;
      return false;
    }
  }
  reply = c.command("POST");
  if (reply.rfind("340", 0) != 0) {
    *error = "POST: " + reply;
    return false;
  }
  std::string article;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // A leading dot is doubled so that the server does not take the line for the end of the
    // article: ".sig" goes out as "..sig".
    article += (line.rfind(".", 0) == 0 ? "." : "") + line + "\r\n";
  }
  // Only the dot is added here; send() supplies the CR LF that completes the end mark, and the
  // next status line is the verdict on the article.
  article += ".";
  reply = c.command(article);
  if (reply.rfind("240", 0) != 0) {
    *error = "article: " + reply;
    return false;
  }
  c.send("QUIT");
  return true;
}

}  // namespace inn
