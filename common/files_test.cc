#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "common/log.h"
#include "tests/support/stdout_capture.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "tests/support/support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

int total_ms(const std::vector<int>& sleeps) { return std::accumulate(sleeps.begin(), sleeps.end(), 0); }

// The pattern of the descriptor retries: one pause, then 99 steps that pause on odd counts
// and only yield on even ones.
std::vector<int> descriptor_retry_sleeps() {
  std::vector<int> want = {10};
  for (int counter = 1; counter < 100; ++counter) want.push_back(counter % 2 == 1 ? 10 : 0);
  return want;
}

// Another process that holds a file open through the suite's own opens until told to let go.
class Holder {
 public:
  Holder(const std::string& path, const char* mode) {
    if (pipe(go_) != 0 || pipe(done_) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
      FILE* f = fopen_retry(path, mode);
      char c = f ? 'o' : 'x';
      if (write(done_[1], &c, 1) != 1) _exit(2);
      if (read(go_[0], &c, 1) < 0) _exit(2);  // wait for the parent (or its end)
      if (f) fclose(f);
      c = 'c';
      if (write(done_[1], &c, 1) != 1) _exit(2);
      _exit(0);
    }
    char c = 0;
    opened_ = read(done_[0], &c, 1) == 1 && c == 'o';
  }
  ~Holder() {
    release();
    int status;
    waitpid(pid_, &status, 0);
    for (int fd : {go_[0], go_[1], done_[0], done_[1]}) close(fd);
  }
  bool opened() const { return opened_; }
  // Returns once the other process has closed the file.
  void release() {
    if (released_) return;
    released_ = true;
    char c = 'g';
    if (write(go_[1], &c, 1) != 1 || read(done_[0], &c, 1) != 1) ADD_FAILURE() << "holder gone";
  }

 private:
  pid_t pid_ = -1;
  int go_[2], done_[2];
  bool opened_ = false, released_ = false;
};

class Files : public ::testing::Test {
 protected:
  void SetUp() override { plat::forget_directory_cache(); }
  TempDir dir_;
  plat::VirtualClock clock_;
  plat::ScopedClock scoped_{&clock_};
};

TEST_F(Files, MissingFileFailsAtOnce) {
  const std::string path = dir_ / "NONE.DAT";
  errno = 0;
  EXPECT_EQ(-1, open_retry(path, O_RDONLY, 0));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(-1, open_file(path, O_RDWR));
  EXPECT_EQ(nullptr, fopen_retry(path, "rt"));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(Files, HeldFileIsRetriedThenRefusedWithEacces) {
  const std::string path = dir_ / "HELD.DAT";
  ASSERT_TRUE(write_file(path, "x"));
  Holder other(path, "r+b");
  ASSERT_TRUE(other.opened());

  errno = 0;
  EXPECT_EQ(-1, open_file(path, O_RDWR | kOpenBinary));
  EXPECT_EQ(EACCES, errno);
  EXPECT_EQ(descriptor_retry_sleeps(), clock_.sleeps);  // 101 tries in about half a second
  EXPECT_EQ(510, total_ms(clock_.sleeps));

  clock_.sleeps.clear();
  errno = 0;
  EXPECT_EQ(nullptr, fopen_retry(path, "at"));
  EXPECT_EQ(EACCES, errno);
  EXPECT_EQ(std::vector<int>(100, 10), clock_.sleeps);  // 101 tries in about a second
  // The descriptor for appending waits as that stream does.
  clock_.sleeps.clear();
  errno = 0;
  EXPECT_EQ(-1, open_append_retry(path));
  EXPECT_EQ(EACCES, errno);
  EXPECT_EQ(std::vector<int>(100, 10), clock_.sleeps);
}

TEST_F(Files, AppendDescriptorWritesAtTheEndInTextModeAndExcludesReaders) {
  const std::string path = dir_ / "NEWS.LOG";
  for (const char* line : {"\none", "\ntwo"}) {
    const int fd = open_append_retry(dir_ / "news.log");  // made once, then found in any case
    ASSERT_GE(fd, 0);
    EXPECT_EQ(-1, plat::open_shared(path, O_RDONLY, kPermRead, plat::Share::kDenyWrite));
    EXPECT_EQ(static_cast<int64_t>(strlen(line)), fd_write(fd, line, strlen(line)));
    fd_close(fd);
  }
  EXPECT_EQ("\r\none\r\ntwo", read_file(dir_ / "news.log"));
  EXPECT_EQ(1u, testing_support::list_dir(dir_.path()).size());
}

TEST_F(Files, WaitingWriterGetsTheFileWhenTheOtherProcessCloses) {
  const std::string path = dir_ / "NEWS.LOG";
  ASSERT_TRUE(write_file(path, "old"));
  Holder other(path, "at");
  ASSERT_TRUE(other.opened());
  // The other process lets go after 900 ms of this one's (virtual) waiting.
  clock_.on_advance = [&](int64_t now_ms) {
    if (now_ms - 1000000000LL * 1000 >= 900) other.release();
  };
  FILE* f = fopen_retry(path, "at");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(90, static_cast<int>(clock_.sleeps.size()));
  EXPECT_EQ(900, total_ms(clock_.sleeps));
  fputs("\nnew", f);
  fclose(f);
  EXPECT_EQ("old\r\nnew", read_file(path));  // appended after the old text, in text mode
}

TEST_F(Files, ReadersShareWritersExclude) {
  struct Case {
    const char* first;   // how this process holds the file
    const char* second;  // how another process then tries to open it
    bool second_opens;
  };
  const Case cases[] = {
      {"rb", "rb", true},   {"rb", "r+b", false}, {"rb", "at", false},
      {"r+b", "rb", false}, {"at", "rb", false},  {"wb", "at", false},
  };
  const std::string path = dir_ / "SHARED.DAT";
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file(path, "x"));
    Holder other(path, c.first);
    ASSERT_TRUE(other.opened()) << c.first;
    FILE* f = fopen_retry(path, c.second);
    EXPECT_EQ(c.second_opens, f != nullptr) << c.first << " then " << c.second;
    if (f) fclose(f);
  }
  // The descriptor opens: read-only is shared, read-write is not.
  ASSERT_TRUE(write_file(path, "x"));
  const int reader = open_file(path, O_RDONLY);
  ASSERT_GE(reader, 0);
  {
    Holder other(path, "rb");
    EXPECT_TRUE(other.opened());
  }
  {
    Holder other(path, "r+b");
    EXPECT_FALSE(other.opened());
  }
  fd_close(reader);
  const int writer = open_file(path, O_RDWR);
  ASSERT_GE(writer, 0);
  {
    Holder other(path, "rb");
    EXPECT_FALSE(other.opened());
  }
  fd_close(writer);
  // Asking for write permission makes even a read-only open exclusive.
  const int creator = open_retry(path, O_RDONLY, kPermWrite);
  ASSERT_GE(creator, 0);
  {
    Holder other(path, "rb");
    EXPECT_FALSE(other.opened());
  }
  fd_close(creator);
}

TEST_F(Files, OpenFileCreatesReadOnlyUnlessItWrites) {
  struct Case {
    int flags;
    bool writable;
  };
  const Case cases[] = {
      {O_RDONLY | O_CREAT, false}, {O_WRONLY | O_CREAT, true}, {O_RDWR | O_CREAT, true}};
  for (const Case& c : cases) {
    const std::string path = dir_ / ("NEW" + std::to_string(c.flags) + ".DAT");
    const int fd = open_file(path, c.flags | kOpenBinary);
    ASSERT_GE(fd, 0) << c.flags;
    fd_close(fd);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(c.writable, (st.st_mode & S_IWUSR) != 0) << c.flags;
    EXPECT_TRUE(st.st_mode & S_IRUSR) << c.flags;  // a created file is always readable
  }
}

TEST_F(Files, WrappersTolerateMissingHandles) {
  char buf[4];
  EXPECT_EQ(-1, fd_close(-1));
  EXPECT_EQ(-1, fd_read(-1, buf, sizeof buf));
  EXPECT_EQ(-1, fd_write(-1, buf, sizeof buf));
  EXPECT_EQ(-1, fd_read_full(-1, buf, sizeof buf));
  EXPECT_EQ(-1, fd_seek(-1, 0, SEEK_SET));
  EXPECT_EQ(0u, stream_write(buf, 1, sizeof buf, nullptr));
  const int fd = open_file(dir_ / "NEW.DAT", O_RDWR | O_CREAT | kOpenBinary);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(-1, fd_close(fd));  // closes, and hands back the value for "no file"
}

TEST_F(Files, ReadFullStopsAtTheCountOrTheEnd) {
  ASSERT_TRUE(write_file(dir_ / "SIX.DAT", "abcdef"));
  const int fd = open_file(dir_ / "SIX.DAT", O_RDONLY | kOpenBinary);
  ASSERT_GE(fd, 0);
  char buf[16] = {};
  EXPECT_EQ(4, fd_read_full(fd, buf, 4));
  EXPECT_EQ(2, fd_read_full(fd, buf + 4, sizeof buf - 4));  // the end comes first
  EXPECT_EQ(0, fd_read_full(fd, buf, sizeof buf));
  EXPECT_EQ("abcdef", std::string(buf));
  fd_close(fd);
}

TEST_F(Files, CountLinesInTextMode) {
  struct Case {
    const char* content;
    long lines;
  };
  const Case cases[] = {
      {"", 0}, {"a\r\nb\r\n", 2}, {"a\nb\nlast", 2}, {"a\r\n\x1A" "b\r\nc\r\n", 1},
  };
  const std::string path = dir_ / "LIST.TXT";
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file(path, c.content));
    EXPECT_EQ(c.lines, count_lines(path)) << c.content;
  }
  StdoutCapture out;
  EXPECT_EQ(0, count_lines(dir_ / "MISSING.TXT"));
  EXPECT_EQ("\n \xFE Cannot open " + (dir_ / "MISSING.TXT"), out.take());
}

TEST_F(Files, CopyNeverOverwritesAndTouchNeedsTheFile) {
  const std::string from = dir_ / "A.DAT", to = dir_ / "B.DAT";
  ASSERT_TRUE(write_file(from, "new"));
  EXPECT_TRUE(copy_file_new(from, to));
  EXPECT_EQ("new", read_file(to));
  ASSERT_TRUE(write_file(to, "keep"));
  EXPECT_FALSE(copy_file_new(from, to));
  EXPECT_EQ("keep", read_file(to));

  EXPECT_FALSE(touch_file(dir_ / "NONE.DAT"));
  EXPECT_FALSE(file_exists(dir_ / "NONE.DAT"));
  EXPECT_TRUE(touch_file(from));
  struct stat st;
  ASSERT_EQ(0, stat(from.c_str(), &st));
  EXPECT_EQ(clock_.now(), st.st_mtime);
  EXPECT_TRUE(file_exists(dir_.path()));  // a directory exists too
}

// Directory changes touch the process's current directory: each test puts it back.
class Dirs : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    saved_ = get_dir(false);
    testing_support::make_dirs(dir_ / "bbs/net");
    setenv("ORVN_DRIVE_C", dir_.path().c_str(), 1);
    char* real = realpath(dir_.path().c_str(), nullptr);
    root_ = real ? real : dir_.path();
    free(real);
  }
  void TearDown() override {
    unsetenv("ORVN_DRIVE_C");
    change_dir(saved_);
  }
  std::string saved_, root_;
};

TEST_F(Dirs, ChangeDirTakesDrivesAndTrailingSeparators) {
  struct Case {
    const char* path;
    const char* lands_in;  // relative to the drive's directory
  };
  const Case cases[] = {
      {"C:", ""}, {"C:\\", ""}, {"C:\\BBS\\", "/bbs"}, {"c:\\bbs\\NET", "/bbs/net"},
      {"C:/bbs/net/", "/bbs/net"},
  };
  for (const Case& c : cases) {
    change_dir("/");
    change_dir(c.path);
    EXPECT_EQ(root_ + c.lands_in, get_dir(false)) << c.path;
    EXPECT_EQ(root_ + c.lands_in + "/", get_dir(true)) << c.path;
  }
  change_dir("C:\\BBS");
  change_dir("C:\\NOWHERE");  // a failed change leaves the directory alone
  EXPECT_EQ(root_ + "/bbs", get_dir(false));
  change_dir("/");
  EXPECT_EQ("/", get_dir(true));  // never a doubled separator
}

TEST_F(Dirs, FullPathIsRelativeToTheBaseAndEndsThere) {
  const std::string base = root_ + "/bbs";
  struct Case {
    const char* path;
    std::string want;
  };
  const Case cases[] = {
      {"net", base + "/net"},
      {"NET\\", base + "/net/"},
      {"..\\bbs\\net", base + "/net"},
      {"missing", base},  // a path that does not exist becomes the base
  };
  for (const Case& c : cases) {
    change_dir("/");
    EXPECT_EQ(c.want, full_path(c.path, base)) << c.path;
    EXPECT_EQ(base, get_dir(false)) << c.path;
  }
  // A drive path with its root stands as it is, and nothing is changed for it.
  change_dir("/");
  EXPECT_EQ("C:\\BBS\\NET", full_path("C:\\BBS\\NET", base));
  EXPECT_EQ("/", get_dir(false));
}

// The program of a command line is looked for in the current directory before PATH, and a
// bare name in either, or a DOS path to it, is found without regard to case.
TEST_F(Dirs, RunCommandFindsTheProgramHereOrByADosPath) {
  ASSERT_TRUE(write_file(dir_ / "bbs/ARGS.SH", "#!/bin/sh\nexit $#\n"));
  ASSERT_EQ(0, chmod((dir_ / "bbs/ARGS.SH").c_str(), 0755));
  change_dir(root_ + "/bbs");
  struct Case {
    const char* line;
    int code;
  };
  testing_support::make_dirs(dir_ / "tools");
  ASSERT_TRUE(write_file(dir_ / "tools/pkunzip", "#!/bin/sh\nexit 40\n"));
  ASSERT_EQ(0, chmod((dir_ / "tools/pkunzip").c_str(), 0755));
  const char* saved = getenv("PATH");
  const std::string old_path = saved ? saved : "";
  setenv("PATH", (old_path + ":" + dir_ / "tools").c_str(), 1);
  const Case cases[] = {{"ARGS.SH a b", 2},         {"args.sh a b c", 3},
                        {"C:\\BBS\\args.sh a", 1},  {"..\\BBS\\Args.sh", 0},
                        {"PKUNZIP x", 40},          {"pkunzip", 40},
                        {"no-such-program-orvn", 255}};
  for (const Case& c : cases) EXPECT_EQ(c.code, run_command(c.line)) << c.line;
  setenv("PATH", old_path.c_str(), 1);
}

TEST_F(Files, RunCommandSplitsAtEveryBlank) {
  const std::string script = dir_ / "args.sh";
  ASSERT_TRUE(write_file(script, "#!/bin/sh\nexit $#\n"));
  ASSERT_EQ(0, chmod(script.c_str(), 0755));
  struct Case {
    std::string line;
    int code;
  };
  std::string many = script;
  for (int i = 0; i < 28; ++i) many += " a";
  const std::string too_many = many + " a";
  const Case cases[] = {
      {"", 255},  // nothing to start
      {script, 0},
      {script + " a b", 2},
      {script + " a  b", 3},  // two blanks: an empty argument between them
      {many, 28},
      {dir_ / "no-such-program", 255},
      {"no-such-program-anywhere x", 255},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, run_command(c.line)) << c.line;

  // More arguments than the list holds: refused, not cut, and said in the log.
  set_net_data(dir_.path() + "/");
  StdoutCapture out;
  EXPECT_EQ(255, run_command(too_many));
  const std::string shown = out.take();
  set_net_data("");
  EXPECT_EQ(0u, shown.rfind("\n ! Too many arguments", 0)) << shown;
  EXPECT_EQ("\r" + shown, read_file(dir_ / "NEWS.LOG"));  // the log is text: CR LF
}

TEST(FopenRegular, ReadsFilesAndRefusesWhatIsNone) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "LIST.TXT", "a\r\nb\r\n"));
  FILE* f = fopen_regular(tmp / "list.txt", "rt");
  ASSERT_NE(nullptr, f);
  char text[16] = {};
  EXPECT_EQ(4u, fread(text, 1, sizeof text, f));
  EXPECT_STREQ("a\nb\n", text);
  fclose(f);

  // A FIFO would hold a plain open until somebody writes to it; a folder is no file either.
  ASSERT_EQ(0, mkfifo((tmp / "FIFO").c_str(), 0600));
  for (const char* name : {"FIFO", ""}) {
    errno = 0;
    EXPECT_EQ(nullptr, fopen_regular(tmp / name, "rt")) << name;
  }
  errno = 0;
  EXPECT_EQ(nullptr, fopen_regular(tmp / "NONE", "rt"));
  EXPECT_EQ(ENOENT, errno);
}

}  // namespace
