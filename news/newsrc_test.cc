#include "news/newsrc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/support.h"

using testing_support::list_dir;
using testing_support::mtime;
using testing_support::read_file;
using testing_support::set_mtime;
using testing_support::write_file;

namespace {

// The sample installation without its group file: each test writes the group files it needs
// in net_data, and ours() lists what the test and news left there beside the sample's files.
struct Bbs : testing_support::SampleBbs {
  NewsRun run;
  std::vector<std::string> sample_files;
  explicit Bbs(char digit = '\0') {
    EXPECT_EQ(0, unlink(net("NEWS.RC").c_str()));
    sample_files = list_dir(net());
    run.net_data = inst.net_data;
    run.host_digit = digit;
    set_net_data(run.net_data);
  }
  std::string path(const std::string& name) const { return net(name); }
  std::string log() const { return read_file(net("NEWS.LOG")); }
  std::vector<std::string> ours() const {
    std::vector<std::string> left;
    for (const std::string& name : list_dir(net())) {
      if (std::find(sample_files.begin(), sample_files.end(), name) == sample_files.end())
        left.push_back(name);
    }
    return left;
  }
};

// A peer on the other end of a socket pair: answers the first command line with reply, then
// closes its end when close_after is set (a dropped connection) or keeps it open until the
// test is done.
class Peer {
 public:
  Peer(NewsRun& run, std::string reply, bool close_after) {
    int fds[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    run.nntp.link.fd = fds[0];
    run.nntp.link.drain_wait_ms = 0;
    run.nntp.link.closed = false;
    peer_ = fds[1];
    thread_ = std::thread([this, reply, close_after] {
      char c;
      while (read(peer_, &c, 1) == 1) {
        command_ += c;
        if (c == '\n') break;
      }
      if (!command_.empty()) {
        if (write(peer_, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) return;
      }
      replied_ = true;
      if (close_after) shutdown(peer_, SHUT_RDWR);
    });
    fd_ = fds[0];
  }
  ~Peer() {
    shutdown(peer_, SHUT_RDWR);
    thread_.join();
    close(peer_);
    close(fd_);
  }
  // True once the reply is out; more bytes can then be sent after it.
  bool replied() const { return replied_; }
  void send(const std::string& bytes) {
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(peer_, bytes.data(), bytes.size()));
  }
  // The command the peer received, without CR LF; empty when none was sent.
  std::string command() {
    shutdown(fd_, SHUT_WR);
    thread_.join();
    thread_ = std::thread([] {});
    if (command_.size() >= 2) command_.resize(command_.size() - 2);
    return command_;
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
  std::string command_;
  std::atomic<bool> replied_{false};
  std::thread thread_;
};

// The real clock's waits with a chosen time of day, for the date rules of the refresh.
class DayClock : public plat::Clock {
 public:
  explicit DayClock(int64_t now) : real_(plat::clock()), now_(now) {}
  int64_t now() override { return now_; }
  int64_t monotonic_ms() override { return real_.monotonic_ms(); }
  void sleep_ms(int ms) override { real_.sleep_ms(ms); }
  plat::Readiness wait_readable(int fd, int ms) override { return real_.wait_readable(fd, ms); }

 private:
  plat::Clock& real_;
  int64_t now_;
};

int64_t utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

}  // namespace

TEST(LoadGroupList, EntriesCommandsAndSave) {
  Bbs bbs('1');
  write_file(bbs.path("NEWS1.RC"),
             "newsrc\r\n"
             "  alt.test   12\ttest  \r\n"
             "\r\n"
             ";alt.skip 120 1234\r\n"
             "alt.half 5\r\n"
             "alt.word x TEST\r\n"
             "alt.more 7 0\r\n");
  ASSERT_EQ(4u, load_group_list(bbs.run));
  const std::vector<GroupEntry>& e = bbs.run.group_list.entries;
  EXPECT_TRUE(is_newsrc_entry(e[0]));
  EXPECT_EQ("alt.test", e[1].group_name);
  EXPECT_EQ(12u, e[1].message_pointer);
  EXPECT_EQ("TEST", e[1].group_subtype);
  EXPECT_EQ(";alt.skip", e[2].group_name);
  EXPECT_EQ("0", e[3].group_subtype);

  bbs.run.group_list.entries[1].message_pointer = 40;
  ASSERT_TRUE(save_group_list(bbs.run, false));
  // A pointer that is no number is kept as written, in its place, and not used.
  EXPECT_EQ("alt.test 40 TEST\r\n;alt.skip 120 1234\r\nalt.word x TEST\r\nalt.more 7 0\r\n",
            read_file(bbs.path("NEWS1.RC")));
  // Nothing but the group file (and the log) is left in net_data: no temporary file.
  EXPECT_EQ((std::vector<std::string>{"NEWS.LOG", "NEWS1.RC"}), bbs.ours());
  EXPECT_NE(std::string::npos, bbs.log().find("\r\n ! Line 6 of ")) << bbs.log();
}

TEST(LoadGroupList, LinesThatFitNoEntryAreKeptUnchanged) {
  Bbs bbs;
  const std::string long_name = "alt." + std::string(56, 'n');     // 60 characters
  const std::string fits_name = "alt." + std::string(55, 'n');     // 59 characters
  const std::string long_line = "alt.x 1 A" + std::string(111, ' ') + "B";  // 121 characters
  const std::string lines[] = {
      long_name + " 1 TEST",
      "alt.one 3 ABCDEFGH",
      long_line,
      "alt.big 4294967296 TEST",
  };
  const std::string file = "alt.first 1 ABCDEFG\r\n" + lines[0] + "\r\n" + lines[1] + "\r\n" +
                           fits_name + " 2 TEST\r\n" + lines[2] + "\r\n" + lines[3] + "\r\n";
  write_file(bbs.path("NEWS.RC"), file);
  ASSERT_EQ(2u, load_group_list(bbs.run));
  EXPECT_EQ("ABCDEFG", bbs.run.group_list.entries[0].group_subtype);
  EXPECT_EQ(fits_name, bbs.run.group_list.entries[1].group_name);
  const std::string log = bbs.log();
  for (int n : {2, 3, 5, 6}) {
    EXPECT_NE(std::string::npos, log.find("\r\n ! Line " + std::to_string(n) + " of ")) << log;
  }
  ASSERT_TRUE(save_group_list(bbs.run, false));
  EXPECT_EQ(file, read_file(bbs.path("NEWS.RC")));
}

TEST(LoadGroupList, LineOf119CharactersFitsOneOf120IsKept) {
  struct Case {
    size_t length;
    size_t entries;
  };
  for (const Case& c : {Case{119, 1}, Case{120, 0}}) {
    Bbs bbs;
    std::string line = "alt.x";
    line.resize(c.length - 4, ' ');  // the blanks between the pieces count
    line += " 1 A";
    write_file(bbs.path("NEWS.RC"), line + "\r\n");
    EXPECT_EQ(c.entries, load_group_list(bbs.run)) << c.length;
    EXPECT_EQ(1 - c.entries, bbs.run.group_list.kept.size()) << c.length;
  }
}

TEST(LoadGroupList, BareCrEndsALineAndAFourthPieceKeepsItUnused) {
  struct Case {
    std::string file;
    std::vector<std::string> names;  // the entries
    std::string saved;
    size_t kept;
  };
  const Case cases[] = {
      // The second group was the tail of the first line and vanished at the save.
      {"alt.cr 3 CR\rmisc.after 4 AFT\r\n", {"alt.cr", "misc.after"},
       "alt.cr 3 CR\r\nmisc.after 4 AFT\r\n", 0},
      // Lines ended by CRs alone, none by a line feed.
      {"a.one 1 X\ra.two 2 Y\r", {"a.one", "a.two"}, "a.one 1 X\r\na.two 2 Y\r\n", 0},
      // "extra words" were dropped at the save; now the line stays as written, unused.
      {"alt.four 1 FOUR extra words\r\nalt.ok 2 OK\r\n", {"alt.ok"},
       "alt.four 1 FOUR extra words\r\nalt.ok 2 OK\r\n", 1},
      {"alt.tab 1 T\tx\r\n", {}, "alt.tab 1 T\tx\r\n", 1},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    write_file(bbs.path("NEWS.RC"), c.file);
    ASSERT_EQ(c.names.size(), load_group_list(bbs.run)) << c.file;
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(c.names[i], bbs.run.group_list.entries[i].group_name) << c.file;
    }
    EXPECT_EQ(c.kept, bbs.run.group_list.kept.size()) << c.file;
    EXPECT_EQ(c.kept > 0, bbs.log().find("(more than three pieces): kept as it is, not used.") !=
                              std::string::npos)
        << bbs.log();
    ASSERT_TRUE(save_group_list(bbs.run, false));
    EXPECT_EQ(c.saved, read_file(bbs.path("NEWS.RC"))) << c.file;
  }
}

TEST(LoadGroupList, MissingOrEmptyFile) {
  {
    Bbs bbs;
    StdoutCapture out;
    EXPECT_EQ(0u, load_group_list(bbs.run));
    EXPECT_EQ("\n \xFE Cannot open " + bbs.path("NEWS.RC"), out.take());
  }
  {
    Bbs bbs('2');
    write_file(bbs.path("NEWS2.RC"), "alt.test 1 TEST");  // no line feed: counts as empty
    EXPECT_EQ(0u, load_group_list(bbs.run));
  }
}

TEST(LoadGroupList, AnyWhiteSpacePartsThePieces) {
  // With only blanks and tabs as separators, the vertical tab became the subtype; the save
  // wrote "alt.vt 5 \v", which the next load trimmed to two pieces and dropped.
  Bbs bbs;
  write_file(bbs.path("NEWS.RC"), "alt.vt 5 \v TEST\r\nalt.ff\f7\ftest\r\n");
  ASSERT_EQ(2u, load_group_list(bbs.run));
  EXPECT_EQ("TEST", bbs.run.group_list.entries[0].group_subtype);
  EXPECT_EQ("alt.ff", bbs.run.group_list.entries[1].group_name);
  ASSERT_TRUE(save_group_list(bbs.run, false));
  const std::string saved = "alt.vt 5 TEST\r\nalt.ff 7 TEST\r\n";
  EXPECT_EQ(saved, read_file(bbs.path("NEWS.RC")));
  ASSERT_EQ(2u, load_group_list(bbs.run));
  ASSERT_TRUE(save_group_list(bbs.run, false));
  EXPECT_EQ(saved, read_file(bbs.path("NEWS.RC")));
}

TEST(LoadGroupList, SubscriberFilesMustList32767) {
  Bbs bbs;
  write_file(bbs.path("NEWS.RC"),
             "a.one 1 1234\r\nb.two 1 77\r\nc.three 1 55\r\nd.name 1 NAME\r\ne.five 1 88\r\n");
  write_file(bbs.path("N1234.NET"), "1\r\n32767\r\n");
  write_file(bbs.path("N77.NET"), "1\r\n2\r\n");
  // 2^32 + 32767 is no system number, though an int it is read into would wrap to 32767.
  write_file(bbs.path("N88.NET"), "4295000063\r\n");
  ASSERT_EQ(5u, load_group_list(bbs.run));
  EXPECT_EQ("\r\n \xFE @32767 not listed as a subscriber in N77.NET!"
            "\r\n \xFE @32767 not listed as a subscriber in N88.NET!",
            bbs.log());
}

TEST(SaveGroupList, FailedWriteLeavesTheOldFileWhole) {
  Bbs bbs;
  const std::string old_file = "alt.test 1 TEST\r\n";
  write_file(bbs.path("NEWS.RC"), old_file);
  ASSERT_EQ(1u, load_group_list(bbs.run));
  for (int i = 0; i < 20; ++i) {
    bbs.run.group_list.entries.push_back({"alt.more" + std::to_string(i), 5, "TEST"});
  }
  // A file size limit below the new content makes the write fail part-way (root ignores
  // permission bits, not this).
  struct rlimit old_limit {};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 64;
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
  bool saved;
  std::string shown;
  {
    StdoutCapture out;
    saved = save_group_list(bbs.run, true);
    shown = out.take();
  }
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_FALSE(saved);
  EXPECT_EQ("\n \xFE Unable to open " + bbs.path("NEWS.RC") + "!", shown);
  EXPECT_EQ(old_file, read_file(bbs.path("NEWS.RC")));
  EXPECT_EQ((std::vector<std::string>{"NEWS.RC"}), bbs.ours());
}

TEST(SaveGroupList, AnnouncesOnlyWithMoreinfoAndNotQuiet) {
  struct Case {
    bool announce, moreinfo, quiet;
    const char* want;
  };
  const Case cases[] = {{true, true, false, "\n \xFE Updating message pointers.."},
                        {false, true, false, ""},
                        {true, false, false, ""},
                        {true, true, true, ""}};
  for (const Case& c : cases) {
    Bbs bbs;
    bbs.run.group_list.entries = {{"alt.test", 3, "TEST"}};
    bbs.run.settings.moreinfo = c.moreinfo;
    bbs.run.settings.quiet = c.quiet;
    StdoutCapture out;
    EXPECT_TRUE(save_group_list(bbs.run, c.announce));
    EXPECT_EQ(c.want, out.take());
  }
}

TEST(BackupGroupFile, ReplacesTheOldBackup) {
  Bbs bbs('3');
  write_file(bbs.path("NEWS3.RC"), "alt.test 9 TEST\r\n");
  write_file(bbs.path("NEWS3.BAK"), "old backup\r\n");
  backup_group_file(bbs.run);
  EXPECT_EQ("alt.test 9 TEST\r\n", read_file(bbs.path("NEWS3.BAK")));
}

TEST(RefreshListing, FullListingReplacesTheFileOnceComplete) {
  Bbs bbs;
  write_file(bbs.path("NEWSRC"), "old.group 1\r\n");
  Peer peer(bbs.run,
            "215 list follows\r\nalt.a 0000000005 0000000001 y\r\n"
            "  alt.b 12 3 m  \r\n" + std::string(180, 'x') + " 1 1 y\r\n.\r\n",
            false);
  StdoutCapture out;
  EXPECT_EQ(RefreshResult::kReceived, refresh_listing(bbs.run, true));
  EXPECT_EQ("\n \xFE Retrieving current newsgroup listing :           \b\b\b\b\b\b\b2 total groups.",
            out.take());
  EXPECT_EQ("LIST", peer.command());
  EXPECT_EQ("alt.a 5\r\nalt.b 12\r\n", read_file(bbs.path("NEWSRC")));
}

TEST(RefreshListing, ListingCutShortLeavesTheFileAsItWas) {
  for (bool full : {true, false}) {
    Bbs bbs('4');
    const std::string path = bbs.path("NEWSRC4");
    write_file(path, "old.group 1\r\n");
    const int64_t yesterday = utc(2026, 3, 14, 8, 0, 0);
    ASSERT_TRUE(set_mtime(path, yesterday));
    DayClock day(utc(2026, 3, 15, 12, 0, 0));
    plat::ScopedClock scoped(&day);
    Peer peer(bbs.run, std::string(full ? "215" : "231") + " follows\r\nalt.a 5 1 y\r\nalt.b 7",
              true);
    StdoutCapture out;
    EXPECT_EQ(RefreshResult::kIncomplete, refresh_listing(bbs.run, full)) << full;
    EXPECT_EQ(full ? "LIST" : "NEWGROUPS 260314 080000", peer.command());
    EXPECT_EQ("old.group 1\r\n", read_file(path));
    EXPECT_EQ(yesterday, mtime(path));
    EXPECT_NE(std::string::npos, bbs.log().find("\r\n ! ")) << bbs.log();
  }
}

// A list that outgrows any server's (one without end, of lines that never repeat) fills no
// disk: past the byte limit the reading stops, nothing is stored, and the connection is
// taken as lost, for the rest of the reply would never end.
TEST(RefreshListing, ListPastTheByteLimitIsNotStored) {
  Bbs bbs;
  write_file(bbs.path("NEWSRC"), "old.group 1\r\n");
  std::string reply = "215 list follows\r\n";
  for (int i = 0; i < 2000; ++i) reply += "alt.g" + std::to_string(i) + " 9 1 y\r\n";
  Peer peer(bbs.run, reply + ".\r\n", false);
  StdoutCapture out;
  EXPECT_EQ(RefreshResult::kIncomplete, refresh_listing(bbs.run, true, 10000));
  out.take();
  EXPECT_EQ("old.group 1\r\n", read_file(bbs.path("NEWSRC")));
  EXPECT_TRUE(bbs.run.nntp.link.closed);
  EXPECT_NE(std::string::npos,
            bbs.log().find("\r\n ! The newsgroup list is longer than 10000 bytes: " +
                           bbs.path("NEWSRC") + " left as it was."))
      << bbs.log();
  EXPECT_EQ((std::vector<std::string>{"NEWS.LOG", "NEWSRC"}), bbs.ours());
}

TEST(RefreshListing, DateDecidesBetweenListAndNewgroups) {
  struct Case {
    int64_t file_time, now;
    const char* command;  // nullptr: nothing is sent
  };
  const Case cases[] = {
      {utc(2026, 3, 15, 10, 20, 30), utc(2026, 3, 20, 9, 0, 0), "NEWGROUPS 260315 102030"},
      {utc(2025, 3, 15, 10, 20, 30), utc(2026, 3, 15, 9, 0, 0), "LIST"},
      {utc(2025, 12, 31, 23, 0, 0), utc(2026, 1, 1, 0, 30, 0), "LIST"},
      {utc(2026, 2, 10, 10, 0, 0), utc(2026, 3, 20, 9, 0, 0), "LIST"},
      {utc(2025, 3, 10, 10, 0, 0), utc(2026, 3, 20, 9, 0, 0), "NEWGROUPS 250310 100000"},
      {utc(2026, 3, 20, 1, 0, 0), utc(2026, 3, 20, 23, 0, 0), nullptr},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    write_file(bbs.path("NEWSRC"), "old.group 1\r\n");
    ASSERT_TRUE(set_mtime(bbs.path("NEWSRC"), c.file_time));
    DayClock day(c.now);
    plat::ScopedClock scoped(&day);
    Peer peer(bbs.run, "231 follows\r\n.\r\n", false);
    const RefreshResult got = refresh_listing(bbs.run, false);
    const std::string sent = peer.command();
    if (c.command == nullptr) {
      EXPECT_EQ(RefreshResult::kNotNeeded, got);
      EXPECT_EQ("", sent);
      EXPECT_NE(std::string::npos, bbs.log().find("... no update required.")) << bbs.log();
    } else {
      EXPECT_EQ(RefreshResult::kReceived, got) << c.command;
      EXPECT_EQ(c.command, sent);
    }
  }
}

TEST(RefreshListing, NewGroupsAppendAndMoveTheFileTime) {
  struct Case {
    std::string reply;
    std::string want_file;
    std::string want_log_tail;
  };
  const Case cases[] = {
      {"231 none\r\n.\r\n", "old.group 1\r\n", "\b\b\b\b\b\b\bNo new groups."},
      {"231 new\r\nalt.new 3 1 y\r\n.\r\n", "old.group 1\r\nalt.new 3\r\n",
       "\b\b\b\b\b\b\b1 group added to NEWSRC."},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    write_file(bbs.path("NEWSRC"), "old.group 1\r\n");
    ASSERT_TRUE(set_mtime(bbs.path("NEWSRC"), utc(2026, 3, 15, 10, 20, 30)));
    const int64_t now = utc(2026, 3, 20, 9, 0, 0);
    DayClock day(now);
    plat::ScopedClock scoped(&day);
    Peer peer(bbs.run, c.reply, false);
    EXPECT_EQ(RefreshResult::kReceived, refresh_listing(bbs.run, false));
    EXPECT_EQ(c.want_file, read_file(bbs.path("NEWSRC")));
    EXPECT_EQ(now, mtime(bbs.path("NEWSRC")));
    const std::string log = bbs.log();
    EXPECT_EQ(c.want_log_tail, log.substr(log.size() - c.want_log_tail.size()));
    EXPECT_NE(std::string::npos,
              log.find("\r\n \xFE NEWSRC last updated 03/15/2026 10:20:30... updating."))
        << log;
  }
}

// A list stopped by the looping rule did not end with its "." line: like a dropped one, it
// leaves the old listing (it used to replace it with what was read) and is no listing received.
TEST(RefreshListing, TwelveIdenticalLinesStopTheReadingAndKeepTheOldListing) {
  Bbs bbs;
  write_file(bbs.path("NEWSRC"), "old.group 1\r\n");
  std::string reply = "215 list\r\nalt.first 1 1 y\r\n";
  for (int i = 0; i < 12; ++i) reply += "alt.same 2 1 y\r\n";
  reply += "alt.after 3 1 y\r\n.\r\n";
  Peer peer(bbs.run, reply, false);
  EXPECT_EQ(RefreshResult::kLooping, refresh_listing(bbs.run, true));
  EXPECT_EQ("old.group 1\r\n", read_file(bbs.path("NEWSRC")));
  EXPECT_EQ((std::vector<std::string>{"NEWS.LOG", "NEWSRC"}), bbs.ours());
  EXPECT_NE(std::string::npos,
            bbs.log().find("Looping problem at alt.same 2 1 y\r\n ! The newsgroup list repeats "
                           "itself: " + bbs.path("NEWSRC") + " left as it was."))
      << bbs.log();
}

// The bytes of the file this process has open for writing in dir, beside the files there (a
// temporary file without a name, or with one); -1 when there is none.
int64_t bytes_being_written_in(const std::string& dir) {
  namespace fs = std::filesystem;
  const fs::path wanted = fs::canonical(dir);
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path open_file = fs::read_symlink(fd.path(), ec);
    if (ec || open_file.parent_path() != wanted) continue;
    const std::string name = open_file.filename().string();
    if (name == "NEWSRC" || name == "NEWS.LOG") continue;
    const uintmax_t size = fs::file_size(fd.path(), ec);  // through the link: no name needed
    if (!ec) return static_cast<int64_t>(size);
  }
  return -1;
}

// The lines go to disk as they come, not into memory until the end: while the server pauses
// in the middle of a long list, the lines so far are in a temporary file in net_data and the
// old listing is still whole.
TEST(RefreshListing, LinesAreOnDiskBeforeTheListEnds) {
  Bbs bbs;
  write_file(bbs.path("NEWSRC"), "old.group 1\r\n");
  std::string first_part, want;
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "alt.group." + std::to_string(i);
    first_part += name + " " + std::to_string(i) + " 1 y\r\n";
    want += name + " " + std::to_string(i) + "\r\n";
  }
  Peer peer(bbs.run, "215 list follows\r\n" + first_part, false);
  plat::VirtualClock clock;
  plat::ScopedClock scoped(&clock);
  int64_t on_disk = -1;
  std::string listing_meanwhile;
  clock.on_advance = [&](int64_t) {
    // Virtual waits pass at once: the peer's thread is given real time to answer first.
    const int64_t until = testing_support::real_ms() + 5000;
    while (!peer.replied() && plat::bytes_waiting(bbs.run.nntp.link.fd) <= 0 &&
           testing_support::real_ms() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Only once everything sent so far has been read: the server pauses there.
    if (on_disk >= 0 || !peer.replied() || plat::bytes_waiting(bbs.run.nntp.link.fd) > 0) return;
    on_disk = bytes_being_written_in(bbs.run.net_data);
    listing_meanwhile = read_file(bbs.path("NEWSRC"));
    peer.send("alt.last 7 1 y\r\n.\r\n");
  };
  StdoutCapture out;
  const RefreshResult got = refresh_listing(bbs.run, true);
  out.take();
  EXPECT_EQ(RefreshResult::kReceived, got) << bbs.log();
  EXPECT_GT(on_disk, static_cast<int64_t>(want.size() / 2));
  EXPECT_EQ("old.group 1\r\n", listing_meanwhile);
  EXPECT_EQ(want + "alt.last 7\r\n", read_file(bbs.path("NEWSRC")));
  EXPECT_EQ((std::vector<std::string>{"NEWSRC"}), bbs.ours());
}

TEST(RefreshListing, UnwritableListingIsFoundBeforeTheServerIsAsked) {
  Bbs bbs;
  // A directory of that name: it exists, and appending to it fails for root as well.
  testing_support::make_dirs(bbs.path("NEWSRC"));
  Peer peer(bbs.run, "215 list follows\r\nalt.a 5 1 y\r\n.\r\n", false);
  StdoutCapture out;
  EXPECT_EQ(RefreshResult::kOpenFailed, refresh_listing(bbs.run, true));
  EXPECT_EQ("", out.take());
  // The path and the system's reason go to standard error (here into the child's output).
  const testing_support::ChildResult child = testing_support::in_child([&] {
    dup2(1, 2);
    return refresh_listing(bbs.run, true) == RefreshResult::kOpenFailed ? 0 : 1;
  });
  EXPECT_EQ(0, child.exit_code);
  EXPECT_EQ(bbs.path("NEWSRC") + ": Is a directory\n", child.out);
  EXPECT_EQ("", peer.command());
}

TEST(RefreshListing, StatusOtherThanAList) {
  struct Case {
    const char* reply;
    RefreshResult want;
    bool logged;
  };
  const Case cases[] = {{"480 authentication required\r\n", RefreshResult::kAuthRequired, false},
                        {"500 what?\r\n", RefreshResult::kRefused, true}};
  for (const Case& c : cases) {
    Bbs bbs;
    write_file(bbs.path("NEWSRC"), "old.group 1\r\n");
    Peer peer(bbs.run, c.reply, false);
    EXPECT_EQ(c.want, refresh_listing(bbs.run, true)) << c.reply;
    EXPECT_EQ("old.group 1\r\n", read_file(bbs.path("NEWSRC")));
    EXPECT_EQ(c.logged,
              bbs.log().find("\r\n \xFE Unknown saveactive error : 500 what?") != std::string::npos);
  }
}
