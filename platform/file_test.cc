#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/path.h"
#include "tests/support/support.h"

namespace {

using testing_support::list_dir;
using testing_support::make_dirs;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr int kRw = O_RDWR;
constexpr int kBoth = plat::kPermRead | plat::kPermWrite;

// A child that opens the file with a sharing mode and holds it until told to let go.
class Holder {
 public:
  Holder(const std::string& path, int flags, plat::Share share) {
    EXPECT_EQ(0, pipe(ready_));
    EXPECT_EQ(0, pipe(release_));
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = plat::open_shared(path, flags, kBoth, share);
      const char ok = fd >= 0 ? 'y' : 'n';
      if (write(ready_[1], &ok, 1) != 1) _exit(2);
      char c;
      if (read(release_[0], &c, 1) < 0) _exit(3);
      _exit(0);  // the descriptor and its lock go with the process
    }
    char ok = 0;
    EXPECT_EQ(1, read(ready_[0], &ok, 1));
    EXPECT_EQ('y', ok);
  }
  void release() {
    if (pid_ <= 0) return;
    const char c = 'x';
    EXPECT_EQ(1, write(release_[1], &c, 1));
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  ~Holder() {
    release();
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
};

// errno of an open in this process (0 when it succeeded; the descriptor is closed again).
int open_error(const std::string& path, int flags, plat::Share share) {
  const int fd = plat::open_shared(path, flags, kBoth, share);
  if (fd < 0) return errno;
  plat::close_fd(fd);
  return 0;
}

// A folder is found as the DOS side spells it; a missing one, or a file, is no folder to sync.
TEST(SyncDir, FoldersOnlyFoundWithoutRegardToCase) {
  TempDir dir;
  make_dirs(dir / "SPOOL");
  ASSERT_TRUE(write_file(dir / "SPOOL/UNK1.MSG", "x"));
  EXPECT_TRUE(plat::sync_dir(dir / "spool"));
  EXPECT_TRUE(plat::sync_dir(dir / "SPOOL/"));
  errno = 0;
  EXPECT_FALSE(plat::sync_dir(dir / "INBOUND"));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_FALSE(plat::sync_dir(dir / "SPOOL/UNK1.MSG"));
  EXPECT_EQ(ENOTDIR, errno);
}

TEST(OpenShared, SharingModesBetweenProcesses) {
  using plat::Share;
  struct Case {
    Share held;
    int held_flags;
    Share asked;
    int asked_flags;
    int error;
  } cases[] = {
      {Share::kDenyWrite, O_RDONLY, Share::kDenyWrite, O_RDONLY, 0},  // readers share
      {Share::kDenyWrite, O_RDONLY, Share::kExclusive, kRw, EACCES},  // a writer waits
      {Share::kExclusive, kRw, Share::kDenyWrite, O_RDONLY, EACCES},  // a reader waits
      {Share::kDenyRead, kRw, Share::kDenyRead, kRw, EACCES},         // two writers exclude
      {Share::kDenyNone, kRw, Share::kExclusive, kRw, 0},
      {Share::kExclusive, kRw, Share::kDenyNone, O_RDONLY, 0},
  };
  TempDir tmp;
  const std::string path = tmp / "SHARED.DAT";
  ASSERT_TRUE(write_file(path, "content"));
  for (const Case& c : cases) {
    Holder holder(path, c.held_flags, c.held);
    EXPECT_EQ(c.error, open_error(path, c.asked_flags, c.asked))
        << static_cast<int>(c.held) << " then " << static_cast<int>(c.asked);
  }
  EXPECT_EQ("content", read_file(path));
}

TEST(OpenShared, TheOtherSideClosingFreesTheFile) {
  TempDir tmp;
  const std::string path = tmp / "NEWS.LOG";
  ASSERT_TRUE(write_file(path, "keep"));
  Holder holder(path, kRw, plat::Share::kDenyRead);
  // A denied open that asked for truncation must not have emptied the file.
  EXPECT_EQ(EACCES, open_error(path, O_RDWR | O_TRUNC, plat::Share::kDenyRead));
  EXPECT_EQ("keep", read_file(path));
  holder.release();
  EXPECT_EQ(0, open_error(path, O_RDWR | O_TRUNC, plat::Share::kDenyRead));
  EXPECT_EQ("", read_file(path));
}

TEST(OpenShared, TwoOpensInOneProcessAlsoConflict) {
  TempDir tmp;
  const std::string path = tmp / "F";
  const int a = plat::open_shared(path, O_RDWR | O_CREAT, kBoth, plat::Share::kExclusive);
  ASSERT_GE(a, 0);
  EXPECT_EQ(EACCES, open_error(path, O_RDONLY, plat::Share::kDenyWrite));
  plat::close_fd(a);
  EXPECT_EQ(0, open_error(path, O_RDONLY, plat::Share::kDenyWrite));
}

TEST(OpenShared, CreationNamesAndErrors) {
  TempDir tmp;
  make_dirs(tmp / "Net");
  // Existing components in any case, the new name as spelled.
  int fd = plat::open_shared(tmp.path() + "\\NET\\New.Txt", O_WRONLY | O_CREAT, kBoth,
                             plat::Share::kExclusive);
  ASSERT_GE(fd, 0);
  plat::close_fd(fd);
  EXPECT_EQ(std::vector<std::string>{"New.Txt"}, list_dir(tmp / "Net"));
  // Again in other letters: the same file, not a second one.
  fd = plat::open_shared(tmp / "net/NEW.TXT", O_WRONLY | O_CREAT, kBoth, plat::Share::kExclusive);
  ASSERT_GE(fd, 0);
  plat::close_fd(fd);
  EXPECT_EQ(1u, list_dir(tmp / "Net").size());

  EXPECT_EQ(ENOENT, open_error(tmp / "missing", O_RDONLY, plat::Share::kDenyWrite));
  EXPECT_EQ(ENOENT, open_error(tmp / "nodir/file", O_RDWR | O_CREAT, plat::Share::kExclusive));
  // A directory is no file; EACCES would send the callers into their retries.
  EXPECT_EQ(EISDIR, open_error(tmp / "net", O_RDONLY, plat::Share::kDenyWrite));
  EXPECT_EQ(EEXIST,
            open_error(tmp / "NET/new.txt", O_RDWR | O_CREAT | O_EXCL, plat::Share::kExclusive));
}

TEST(OpenShared, AsSpelledCreatesInAChangingFolderWithoutListingIt) {
  TempDir tmp;
  make_dirs(tmp / "Net");
  // A folder changed a moment ago is listed again while the change may still be unseen.
  ASSERT_TRUE(testing_support::set_mtime(tmp / "Net", 1000000000));
  plat::forget_directory_cache();
  const uint64_t reads = plat::directory_reads();
  int fd = -1;
  for (int n = 0; n < 20; ++n) {
    if (fd >= 0) plat::close_fd(fd);
    fd = plat::open_shared_as_spelled(tmp / ("NET\\T" + std::to_string(n) + ".tmp"),
                                      O_RDWR | O_CREAT | O_EXCL, kBoth, plat::Share::kExclusive);
    ASSERT_GE(fd, 0);
  }
  EXPECT_LE(plat::directory_reads() - reads, 2u);
  // Locked like any other open: nobody reads a file half written.
  EXPECT_EQ(EACCES, open_error(tmp / "Net/t19.TMP", O_RDONLY, plat::Share::kDenyWrite));
  plat::close_fd(fd);
  EXPECT_EQ(20u, list_dir(tmp / "Net").size());
  EXPECT_EQ("T7.tmp", list_dir(tmp / "Net")[17]);
  // The name as spelled: an O_EXCL open of a name taken fails, a missing folder too.
  EXPECT_LT(plat::open_shared_as_spelled(tmp / "net/T7.tmp", O_RDWR | O_CREAT | O_EXCL, kBoth,
                                         plat::Share::kExclusive),
            0);
  EXPECT_EQ(EEXIST, errno);
  EXPECT_LT(plat::open_shared_as_spelled(tmp / "none/T.tmp", O_RDWR | O_CREAT | O_EXCL, kBoth,
                                         plat::Share::kExclusive),
            0);
  EXPECT_EQ(ENOENT, errno);
}

TEST(OpenShared, AFileSpelledAsOnDiskIsOpenedWithoutListingItsFolder) {
  TempDir tmp;
  make_dirs(tmp / "Net");
  ASSERT_TRUE(write_file(tmp / "Net/ACCT.INI", "exact"));
  ASSERT_TRUE(write_file(tmp / "Net/acct.ini", "other"));
  auto read_through = [](const std::string& path) {
    const int fd = plat::open_shared(path, O_RDONLY, kBoth, plat::Share::kDenyWrite);
    std::string got(16, '\0');
    const int64_t n = fd < 0 ? -1 : plat::fd_read_mode(fd, got.data(), got.size());
    if (fd >= 0) plat::close_fd(fd);
    return n < 0 ? std::string("(none)") : got.substr(0, static_cast<size_t>(n));
  };
  ASSERT_TRUE(testing_support::set_mtime(tmp / "Net", 1000000000));
  plat::forget_directory_cache();
  read_through(tmp / "NET/ACCT.INI");  // the folders on the way found once for each spelling
  read_through(tmp / "net/acct.ini");
  const uint64_t reads = plat::directory_reads();
  for (int n = 0; n < 5; ++n) {
    ASSERT_TRUE(write_file(tmp / ("Net/T" + std::to_string(n)), "changes the folder"));
    EXPECT_EQ("exact", read_through(tmp / "NET\\ACCT.INI"));
    EXPECT_EQ("other", read_through(tmp / "net/acct.ini"));
  }
  EXPECT_EQ(reads, plat::directory_reads());
  // Another spelling is still found without regard to case, exact spellings first.
  EXPECT_EQ("exact", read_through(tmp / "Net/Acct.Ini"));
  EXPECT_EQ("(none)", read_through(tmp / "Net/NONE.INI"));
}

TEST(OpenShared, AFileCreatedWithoutWritePermissionIsReadOnly) {
  TempDir tmp;
  const std::string path = tmp / "RO.DAT";
  const int fd = plat::open_shared(path, O_RDWR | O_CREAT | plat::kBinary, plat::kPermRead,
                                   plat::Share::kExclusive);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(3, plat::fd_write_mode(fd, "abc", 3));  // the creating open may still write
  plat::close_fd(fd);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0444u, st.st_mode & 0777);
  // Refused for everyone, root included, as the read-only attribute was.
  EXPECT_EQ(EACCES, open_error(path, O_WRONLY, plat::Share::kDenyNone));
  EXPECT_EQ(0, open_error(path, O_RDONLY, plat::Share::kDenyWrite));
  EXPECT_FALSE(plat::touch(path));
}

// ---- text mode on descriptors ------------------------------------------------------------

int open_text(const std::string& path, int flags = O_RDWR | O_CREAT) {
  return plat::open_shared(path, flags, kBoth, plat::Share::kDenyNone);
}

TEST(TextMode, WritesCrLfAndCountsCallerBytes) {
  TempDir tmp;
  const std::string path = tmp / "T.TXT";
  const int fd = open_text(path);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(plat::is_binary(fd));
  EXPECT_EQ(6, plat::fd_write_mode(fd, "a\nbc\n\n", 6));
  EXPECT_EQ(9, lseek(fd, 0, SEEK_CUR));  // positions are disk offsets
  plat::set_binary(fd, true);
  EXPECT_EQ(2, plat::fd_write_mode(fd, "d\n", 2));
  plat::close_fd(fd);
  EXPECT_EQ("a\r\nbc\r\n\r\nd\n", read_file(path));
  // Long text crosses the converter's chunks without losing a byte.
  const std::string big_path = tmp / "BIG.TXT";
  std::string big;
  for (int i = 0; i < 20000; ++i) big += (i % 7 == 0) ? '\n' : static_cast<char>('a' + i % 26);
  const int bfd = open_text(big_path);
  EXPECT_EQ(static_cast<int64_t>(big.size()), plat::fd_write_mode(bfd, big.data(), big.size()));
  plat::close_fd(bfd);
  std::string expect;
  for (char c : big) expect += (c == '\n') ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(expect, read_file(big_path));
}

// A write the file size limit cuts short counts only the caller bytes whose disk form is
// whole, and leaves the position after them: a "\r" without its "\n" is stepped back over,
// so a retry of the "\n" writes the pair in its place.
TEST(TextMode, AShortWriteCountsWholeCharacters) {
  struct Case {
    std::string text;
    int limit;  // bytes the file may hold
    int64_t consumed;
    off_t position;
  };
  const std::string chunk(16384, 'x');  // one of the converter's chunks, written whole
  const Case cases[] = {
      {"a\nb", 2, 1, 1},  // "a\r" reached the file: the pair is cut
      {"a\nb", 3, 2, 3},  // "a\r\n": the pair is whole, the "b" is not
      {"\n", 1, 0, 0},    // not one whole character
      {"ab", 0, -1, 0},   // nothing written at all
      {chunk + "\ny", 16385, 16384, 16384},
      {chunk + "z\ny", 16387, 16386, 16387},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string path = tmp / "CUT.TXT";
    const testing_support::ChildResult child = testing_support::in_child(c.limit, [&] {
      plat::ignore_file_size_signal();
      const int fd = open_text(path);
      if (fd < 0) return 11;
      const int64_t w = plat::fd_write_mode(fd, c.text.data(), c.text.size());
      printf("%lld %lld", static_cast<long long>(w),
             static_cast<long long>(lseek(fd, 0, SEEK_CUR)));
      return 0;
    });
    const std::string shown = c.text.substr(c.text.size() - std::min<size_t>(c.text.size(), 4));
    EXPECT_EQ(0, child.exit_code) << shown << " limit " << c.limit;
    EXPECT_EQ(std::to_string(c.consumed) + " " + std::to_string(c.position), child.out)
        << shown << " limit " << c.limit;
  }
}

// Every read size, so "\r\n" pairs split across reads and the 0x1A stop are all met; the
// descriptor's position must be the disk offset of the first byte not handed out.
TEST(TextMode, ReadsConvertAtEveryBoundaryAndStopAtCtrlZ) {
  TempDir tmp;
  const std::string path = tmp / "IN.TXT";
  const std::string disk = "ab\r\n\r\ncd\re\r\r\nf\n\x1Atail";
  const std::string text = "ab\n\ncd\re\r\nf\n";
  ASSERT_TRUE(write_file(path, disk));
  for (size_t n = 1; n <= disk.size() + 1; ++n) {
    const int fd = open_text(path, O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string got;
    char buf[64];
    for (int guard = 0; guard < 100; ++guard) {
      const int64_t r = plat::fd_read_mode(fd, buf, n);
      ASSERT_GE(r, 0);
      ASSERT_LE(static_cast<size_t>(r), n);
      if (r == 0) break;
      got.append(buf, static_cast<size_t>(r));
      // The position is where the text handed out so far ends on disk.
      size_t disk_end = 0, seen = 0;
      while (seen < got.size()) {
        disk_end += (disk.compare(disk_end, 2, "\r\n") == 0) ? 2 : 1;
        ++seen;
      }
      EXPECT_EQ(static_cast<off_t>(disk_end), lseek(fd, 0, SEEK_CUR)) << "n=" << n;
    }
    EXPECT_EQ(text, got) << "n=" << n;
    EXPECT_EQ(static_cast<off_t>(disk.find('\x1A')), lseek(fd, 0, SEEK_CUR)) << "n=" << n;
    EXPECT_EQ(0, plat::fd_read_mode(fd, buf, n));  // the end stays the end
    plat::close_fd(fd);
  }
}

TEST(TextMode, SwitchingToBinaryBeforeTheNextRead) {
  TempDir tmp;
  const std::string path = tmp / "MIX.TXT";
  ASSERT_TRUE(write_file(path, "head\r\nraw\r\n\x1A!"));
  const int fd = open_text(path, O_RDONLY);
  char buf[32];
  ASSERT_EQ(5, plat::fd_read_mode(fd, buf, 5));
  EXPECT_EQ("head\n", std::string(buf, 5));
  plat::set_binary(fd, true);
  EXPECT_TRUE(plat::is_binary(fd));
  const int64_t r = plat::fd_read_mode(fd, buf, sizeof buf);
  EXPECT_EQ("raw\r\n\x1A!", std::string(buf, static_cast<size_t>(r)));
  plat::close_fd(fd);
}

TEST(TextMode, APipeKeepsItsReadAheadForTheNextRead) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  ASSERT_EQ(4, write(p[1], "x\r\ry", 4));
  close(p[1]);
  plat::set_binary(p[0], false);
  char buf[8];
  std::string got;
  for (int64_t r; (r = plat::fd_read_mode(p[0], buf, 2)) > 0;)
    got.append(buf, static_cast<size_t>(r));
  EXPECT_EQ("x\r\ry", got);
  plat::close_fd(p[0]);
}

// ---- streams -------------------------------------------------------------------------------

FILE* stream(const std::string& path, int flags, const char* mode) {
  const int fd = plat::open_shared(path, flags, kBoth, plat::Share::kDenyNone);
  if (fd < 0) return nullptr;
  return plat::stream_from_fd(fd, mode);
}

TEST(TextStream, FtellAndFseekAreDiskOffsets) {
  TempDir tmp;
  const std::string path = tmp / "S.TXT";
  FILE* f = stream(path, O_RDWR | O_CREAT, "w+");
  ASSERT_NE(nullptr, f);
  fprintf(f, "one\ntwo\n");
  EXPECT_EQ(10, ftell(f));
  fputs("three\n", f);
  EXPECT_EQ(17, ftell(f));
  ASSERT_EQ(0, fclose(f));
  EXPECT_EQ("one\r\ntwo\r\nthree\r\n", read_file(path));

  f = stream(path, O_RDONLY, "rt");
  ASSERT_NE(nullptr, f);
  char line[32];
  long starts[3];
  for (long& s : starts) {
    s = ftell(f);
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
  }
  EXPECT_EQ(0, starts[0]);
  EXPECT_EQ(5, starts[1]);
  EXPECT_EQ(10, starts[2]);
  EXPECT_EQ(nullptr, fgets(line, sizeof line, f));
  ASSERT_EQ(0, fseek(f, starts[1], SEEK_SET));
  ASSERT_NE(nullptr, fgets(line, sizeof line, f));
  EXPECT_STREQ("two\n", line);
  EXPECT_EQ(10, ftell(f));
  ASSERT_EQ(0, fseek(f, -7, SEEK_END));
  ASSERT_NE(nullptr, fgets(line, sizeof line, f));
  EXPECT_STREQ("three\n", line);
  fclose(f);
}

// The C library serves an fseek by reading from the start of its buffer's block up to the
// offset; every block here starts with a "\r\n" that must not push the landing a byte on.
TEST(TextStream, FseekLandsOnTheOffsetWhateverTheBlockStartHolds) {
  TempDir tmp;
  const std::string path = tmp / "B.TXT";
  std::string disk;
  while (disk.size() < 3 * BUFSIZ) disk += "\r\nab";
  ASSERT_TRUE(write_file(path, disk));
  std::vector<long> offsets;
  for (long block : {0L, static_cast<long>(BUFSIZ), 2L * BUFSIZ})
    for (long d = 0; d < 7; ++d) offsets.push_back(block + d);
  offsets.push_back(BUFSIZ - 1);
  offsets.push_back(BUFSIZ + 4001);
  for (const bool fresh : {true, false}) {
    FILE* f = stream(path, O_RDONLY, "rt");
    ASSERT_NE(nullptr, f);
    for (const long o : offsets) {
      if (fresh) {
        fclose(f);
        f = stream(path, O_RDONLY, "rt");
        ASSERT_NE(nullptr, f);
      }
      const bool pair = disk[o] == '\r';
      ASSERT_EQ(0, fseek(f, o, SEEK_SET));
      EXPECT_EQ(pair ? '\n' : disk[o], fgetc(f)) << "offset " << o << (fresh ? " fresh" : "");
      EXPECT_EQ(o + (pair ? 2 : 1), ftell(f)) << "offset " << o << (fresh ? " fresh" : "");
    }
    fclose(f);
  }
}

TEST(TextStream, ReadingStopsAtCtrlZAndLoneCrStays) {
  TempDir tmp;
  const std::string path = tmp / "Z.TXT";
  ASSERT_TRUE(write_file(path,
                         "a\rb\r\nc\x1A"
                         "after"));
  FILE* f = stream(path, O_RDONLY, "r");
  std::string got;
  for (int c; (c = fgetc(f)) != EOF;) got += static_cast<char>(c);
  EXPECT_EQ("a\rb\nc", got);
  EXPECT_TRUE(feof(f));
  EXPECT_EQ(6, ftell(f));
  fclose(f);
}

TEST(TextStream, UpdateModeReadsThenWritesAtTheRightPlace) {
  TempDir tmp;
  const std::string path = tmp / "U.TXT";
  ASSERT_TRUE(write_file(path, "1\r\n2\r\n3\r\n"));
  FILE* f = stream(path, O_RDWR, "r+");
  char line[8];
  ASSERT_NE(nullptr, fgets(line, sizeof line, f));
  ASSERT_EQ(0, fseek(f, 0, SEEK_CUR));  // the C rule between reading and writing
  fputs("X\n", f);
  ASSERT_EQ(0, fseek(f, 0, SEEK_CUR));
  ASSERT_NE(nullptr, fgets(line, sizeof line, f));
  EXPECT_STREQ("3\n", line);
  fclose(f);
  EXPECT_EQ("1\r\nX\r\n3\r\n", read_file(path));
}

// A text stream against a model of what it must do: random reads of every kind, ftell,
// ungetc and seeks back to remembered positions, on a file with every line-end oddity.
TEST(TextStream, RandomOperationsAgreeWithAModel) {
  TempDir tmp;
  const std::string path = tmp / "MODEL.TXT";
  std::mt19937 rng(20240601);
  std::string disk;
  const char* pieces[] = {"line\r\n", "\r\n", "x", "\r", "\n", "long line of text\r\n", "\r\r\n"};
  while (disk.size() < 40000) disk += pieces[rng() % 7];
  disk +=
      "\x1A"
      "after the end";
  ASSERT_TRUE(write_file(path, disk));
  // The model: from disk offset o, the next character and its width on disk.
  const size_t z = disk.find('\x1A');
  auto next = [&](size_t o, char* ch) -> size_t {
    if (o >= z) return 0;
    if (disk[o] == '\r' && o + 1 < z && disk[o + 1] == '\n') {
      *ch = '\n';
      return 2;
    }
    *ch = disk[o];
    return 1;
  };
  FILE* f = stream(path, O_RDONLY, "rt");
  ASSERT_NE(nullptr, f);
  size_t o = 0, last_width = 0;
  int last_char = EOF;
  std::vector<long> marks = {0};
  for (int step = 0; step < 4000; ++step) {
    const unsigned op = rng() % 8;
    if (op <= 1) {  // fgetc
      char ch;
      const size_t w = next(o, &ch);
      const int got = fgetc(f);
      ASSERT_EQ(w == 0 ? EOF : static_cast<unsigned char>(ch), got) << "step " << step;
      o += w;
      last_width = w;
      last_char = got;
    } else if (op == 2) {  // fgets
      char line[40];
      std::string want;
      char ch;
      for (size_t w; want.size() < sizeof line - 1 && (w = next(o, &ch)) != 0;) {
        want += ch;
        o += w;
        if (ch == '\n') break;
      }
      char* got = fgets(line, sizeof line, f);
      if (want.empty()) {
        ASSERT_EQ(nullptr, got) << "step " << step;
      } else {
        ASSERT_NE(nullptr, got) << "step " << step;
        ASSERT_EQ(want, std::string(line)) << "step " << step;
      }
      last_char = EOF;
    } else if (op == 3) {  // fread, small or large
      const size_t n = (rng() % 2) ? rng() % 30 : 9000 + rng() % 9000;
      std::string want;
      char ch;
      for (size_t w; want.size() < n && (w = next(o, &ch)) != 0;) {
        want += ch;
        o += w;
      }
      std::string got(n, '\0');
      got.resize(fread(got.data(), 1, n, f));
      ASSERT_EQ(want, got) << "step " << step;
      last_char = EOF;
    } else if (op == 4) {
      ASSERT_EQ(static_cast<long>(o), ftell(f)) << "step " << step;
      marks.push_back(static_cast<long>(o));
    } else if (op == 5) {
      const long m = marks[rng() % marks.size()];
      ASSERT_EQ(0, fseek(f, m, SEEK_SET));
      o = static_cast<size_t>(m);
      last_char = EOF;
    } else if (op == 6 && last_char != EOF) {
      ASSERT_EQ(last_char, ungetc(last_char, f));
      o -= last_width;
      ASSERT_EQ(static_cast<long>(o), ftell(f)) << "step " << step;
      last_char = EOF;
    } else if (op == 7) {
      ASSERT_EQ(0, fseek(f, 0, SEEK_CUR));
      ASSERT_EQ(static_cast<long>(o), ftell(f)) << "step " << step;
      last_char = EOF;
    }
  }
  fclose(f);
}

TEST(TextStream, WritesOfEveryKindKeepFtellOnDisk) {
  TempDir tmp;
  const std::string path = tmp / "W.TXT";
  FILE* f = stream(path, O_RDWR | O_CREAT, "w");
  ASSERT_NE(nullptr, f);
  std::mt19937 rng(7);
  std::string expect;
  for (int step = 0; step < 3000; ++step) {
    std::string piece;
    for (unsigned i = rng() % 12; i > 0; --i) piece += "ab\n\r"[rng() % 4];
    switch (rng() % 5) {
      case 0:
        fputs(piece.c_str(), f);
        break;
      case 1:
        for (char c : piece) fputc(c, f);
        break;
      case 2:
        fwrite(piece.data(), 1, piece.size(), f);
        break;
      case 3:
        fflush(f);
        piece.clear();
        break;
      default:
        fprintf(f, "%s", piece.c_str());
    }
    for (char c : piece) expect += (c == '\n') ? std::string("\r\n") : std::string(1, c);
    ASSERT_EQ(static_cast<long>(expect.size()), ftell(f)) << "step " << step;
  }
  ASSERT_EQ(0, fclose(f));
  EXPECT_EQ(expect, read_file(path));
}

TEST(BinaryStream, BytesPassUnchanged) {
  TempDir tmp;
  const std::string path = tmp / "B.DAT";
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i % 256);
  FILE* f = stream(path, O_RDWR | O_CREAT, "w+b");
  ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), f));
  EXPECT_EQ(70000, ftell(f));
  rewind(f);
  std::string back(bytes.size(), '\0');
  ASSERT_EQ(bytes.size(), fread(back.data(), 1, back.size(), f));
  EXPECT_EQ(bytes, back);
  ASSERT_EQ(0, fseek(f, 13, SEEK_SET));
  EXPECT_EQ(13, fgetc(f));
  EXPECT_EQ(14, ftell(f));
  fclose(f);
  EXPECT_EQ(bytes, read_file(path));
}

TEST(Stream, SwitchesFromTextToBinaryMidway) {
  TempDir tmp;
  const std::string path = tmp / "E.TXT";
  ASSERT_TRUE(write_file(path, "begin 644 x\r\nM\r\n\x1A\r\n"));
  FILE* f = stream(path, O_RDONLY, "rt");
  char line[32];
  ASSERT_NE(nullptr, fgets(line, sizeof line, f));
  EXPECT_STREQ("begin 644 x\n", line);
  plat::set_stream_binary(f, true);
  char rest[16];
  const size_t n = fread(rest, 1, sizeof rest, f);
  EXPECT_EQ("M\r\n\x1A\r\n", std::string(rest, n));
  EXPECT_EQ(19, ftell(f));
  // And back: text again from a seek.
  plat::set_stream_binary(f, false);
  ASSERT_EQ(0, fseek(f, 13, SEEK_SET));
  ASSERT_NE(nullptr, fgets(line, sizeof line, f));
  EXPECT_STREQ("M\n", line);
  EXPECT_EQ(EOF, fgetc(f));
  fclose(f);

  // From binary to text with the library's buffer full of bytes read ahead.
  f = stream(path, O_RDONLY, "rb");
  char head[6];
  ASSERT_EQ(6u, fread(head, 1, sizeof head, f));
  plat::set_stream_binary(f, false);
  EXPECT_EQ(6, ftell(f));
  ASSERT_NE(nullptr, fgets(line, sizeof line, f));
  EXPECT_STREQ("644 x\n", line);
  EXPECT_EQ(13, ftell(f));
  fclose(f);
}

TEST(Stream, StartsAtTheDescriptorsPositionAndOwnsIt) {
  TempDir tmp;
  const std::string path = tmp / "A.TXT";
  ASSERT_TRUE(write_file(path, "old\r\n"));
  const int fd = plat::open_shared(path, O_RDWR, kBoth, plat::Share::kDenyRead);
  ASSERT_GE(fd, 0);
  lseek(fd, 0, SEEK_END);  // as an "a" open does, once
  FILE* f = plat::stream_from_fd(fd, "at");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(5, ftell(f));
  EXPECT_EQ(fd, fileno(f));
  fputs("new\n", f);
  // The lock lives as long as the stream.
  EXPECT_EQ(EACCES, open_error(path, O_RDWR, plat::Share::kDenyRead));
  EXPECT_EQ(0, fclose(f));
  EXPECT_EQ(0, open_error(path, O_RDWR, plat::Share::kDenyRead));
  EXPECT_EQ("old\r\nnew\r\n", read_file(path));
  EXPECT_EQ(nullptr, plat::stream_from_fd(-1, "r"));
}

// ---- whole records and whole files ---------------------------------------------------------

TEST(AppendRecord, WholeOrCutBack) {
  TempDir tmp;
  const std::string path = tmp / "P.NET";
  ASSERT_TRUE(write_file(path, std::string(100, 'h')));
  const testing_support::ChildResult child = testing_support::in_child(150, [&] {
    // SIGXFSZ keeps its default action: the append itself keeps the limit from ending the
    // process halfway through a record, and gives the signal its action back after.
    signal(SIGXFSZ, SIG_DFL);
    const int fd = plat::open_shared(path, O_RDWR | plat::kBinary, kBoth, plat::Share::kExclusive);
    if (fd < 0) return 11;
    const std::string_view fits[2] = {std::string_view("0123456789"), std::string_view("abcde")};
    if (!plat::append_record(fd, fits, 2)) return 12;
    const std::string big(60, 'x');
    const std::string_view torn[2] = {std::string_view("HEADER"), std::string_view(big)};
    if (plat::append_record(fd, torn, 2)) return 13;  // 115 + 66 > 150
    if (lseek(fd, 0, SEEK_CUR) != 115) return 14;
    const std::string_view more = "tail";
    if (!plat::append_record(fd, &more, 1)) return 15;
    struct sigaction now = {};
    if (sigaction(SIGXFSZ, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return 16;
    return 0;
  });
  EXPECT_EQ(0, child.exit_code);
  EXPECT_EQ(std::string(100, 'h') + "0123456789abcdetail", read_file(path));
}

TEST(CutBack, AStreamThatFailsAtItsCloseIsCutBackAfterIt) {
  TempDir tmp;
  const std::string path = tmp / "MAILTEXT";
  ASSERT_TRUE(write_file(path, "kept\r\n"));
  const testing_support::ChildResult child = testing_support::in_child(4096, [&] {
    signal(SIGXFSZ, SIG_DFL);  // the guard holds the limit's signal off by itself
    const int fd = plat::open_shared(path, O_RDWR | plat::kBinary, kBoth, plat::Share::kExclusive);
    if (fd < 0) return 11;
    if (plat::seek_fd(fd, 0, SEEK_END) != 6) return 12;
    FILE* out = plat::stream_from_fd(fd, "r+b");
    if (out == nullptr) return 13;
    plat::CutBack torn(fd);
    if (!torn.ready() || torn.length() != 6) return 14;
    const std::string big(10000, 'x');
    const bool written = fwrite(big.data(), 1, big.size(), out) == big.size();
    const bool closed = fclose(out) == 0;
    if (written && closed) return 15;
    // The stream and its descriptor are gone; the guard cuts through its own duplicate.
    return torn.cut() ? 0 : 16;
  });
  EXPECT_EQ(0, child.exit_code);
  EXPECT_EQ("kept\r\n", read_file(path));

  // Kept, or left to go out of scope: the file stays or goes back to its length.
  const int fd = plat::open_shared(path, O_RDWR | plat::kBinary, kBoth, plat::Share::kExclusive);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(6, plat::seek_fd(fd, 0, SEEK_END));
  {
    plat::CutBack whole(fd);
    ASSERT_EQ(4, plat::fd_write_mode(fd, "more", 4));
    whole.keep();
  }
  {
    plat::CutBack torn(fd);
    ASSERT_EQ(4, plat::fd_write_mode(fd, "lost", 4));
  }
  EXPECT_EQ(10, plat::seek_fd(fd, 0, SEEK_CUR));  // the position goes back with the length
  plat::close_fd(fd);
  EXPECT_EQ("kept\r\nmore", read_file(path));
  EXPECT_FALSE(plat::CutBack(-1).ready());
}

TEST(FileInfo, WhatStatSaysOfPathsLinksAndDescriptors) {
  TempDir tmp;
  make_dirs(tmp / "Net");
  ASSERT_TRUE(write_file(tmp / "Net/News.Rc", "12345"));
  ASSERT_EQ(0, chmod((tmp / "Net/News.Rc").c_str(), 0640));
  ASSERT_TRUE(testing_support::set_mtime(tmp / "Net/News.Rc", 946684801));
  ASSERT_EQ(0, symlink("News.Rc", (tmp / "Net/LINK").c_str()));

  const plat::FileInfo file = plat::file_info(tmp / "NET/NEWS.RC");  // found without case
  EXPECT_TRUE(file.exists && file.is_regular);
  EXPECT_FALSE(file.is_dir || file.is_link);
  EXPECT_EQ(5, file.size);
  EXPECT_EQ(946684801, file.mtime);
  EXPECT_EQ(0640u, file.mode);

  const plat::FileInfo dir = plat::file_info(tmp / "net");
  EXPECT_TRUE(dir.exists && dir.is_dir && !dir.is_regular);
  EXPECT_FALSE(plat::file_info(tmp / "missing").exists);
  EXPECT_FALSE(plat::fd_info(-1).exists);

  EXPECT_TRUE(plat::file_info(tmp / "Net/LINK").is_regular);  // followed
  const plat::FileInfo link = plat::link_info(tmp / "Net/LINK");
  EXPECT_TRUE(link.exists && link.is_link && !link.is_regular);

  const int fd = open((tmp / "Net/News.Rc").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(5, plat::fd_info(fd).size);
  close(fd);

  EXPECT_FALSE(plat::is_executable(tmp / "Net/News.Rc"));
  ASSERT_EQ(0, chmod((tmp / "Net/News.Rc").c_str(), 0750));
  EXPECT_TRUE(plat::is_executable(tmp / "net/news.rc"));
  EXPECT_FALSE(plat::is_executable(tmp / "Net"));  // a directory is searchable, not a program

  const mode_t old = umask(027);
  EXPECT_EQ(0640u, plat::new_file_mode());
  EXPECT_EQ(027u, umask(old));  // reading it left the mask as it was
}

// A FIFO without a writer blocks a plain open for reading forever; with O_NONBLOCK it opens
// at once, and fd_info tells the caller it is no regular file.
TEST(OpenShared, NonBlockingOpensAFifoAtOnce) {
  TempDir tmp;
  ASSERT_EQ(0, mkfifo((tmp / "fifo").c_str(), 0600));
  const testing_support::ChildResult r = testing_support::in_child([&tmp] {
    alarm(10);  // a blocked open ends the child with SIGALRM instead of hanging the test
    const int fd =
        plat::open_shared(tmp / "FIFO", O_RDONLY | O_NONBLOCK, 0, plat::Share::kDenyWrite);
    if (fd < 0) return 1;
    const plat::FileInfo info = plat::fd_info(fd);
    plat::close_fd(fd);
    return info.exists && !info.is_regular && !info.is_dir ? 0 : 2;
  });
  EXPECT_EQ(0, r.exit_code);
}

TEST(TruncateFd, CutsAndGrows) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "F", "abcdef"));
  const int fd = open((tmp / "F").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(plat::truncate_fd(fd, 2));
  EXPECT_EQ("ab", read_file(tmp / "F"));
  EXPECT_TRUE(plat::truncate_fd(fd, 4));
  EXPECT_EQ(std::string("ab\0\0", 4), read_file(tmp / "F"));
  close(fd);
  errno = 0;
  EXPECT_FALSE(plat::truncate_fd(fd, 0));
  EXPECT_EQ(EBADF, errno);
}

TEST(RenameNew, NeverReplaces) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "FROM.TMP", "from"));
  ASSERT_TRUE(write_file(tmp / "P0-1.NET", "there"));
  errno = 0;
  EXPECT_FALSE(plat::rename_new(tmp / "from.tmp", tmp / "p0-1.net"));  // other case: same name
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ("there", read_file(tmp / "P0-1.NET"));
  EXPECT_EQ("from", read_file(tmp / "FROM.TMP"));
  EXPECT_TRUE(plat::rename_new(tmp / "from.tmp", tmp / "P0-2.NET"));
  EXPECT_EQ((std::vector<std::string>{"P0-1.NET", "P0-2.NET"}), list_dir(tmp.path()));
  EXPECT_FALSE(plat::rename_new(tmp / "missing", tmp / "P0-3.NET"));
}

TEST(RenameNew, AsSpelledFindsOnlyTheFolderWithoutRegardToCase) {
  TempDir tmp;
  make_dirs(tmp / "Out");
  make_dirs(tmp / "src");
  ASSERT_TRUE(write_file(tmp / "Out/MSG.1", "there"));
  // A folder changed a moment ago is listed again while the change may still be unseen.
  ASSERT_TRUE(testing_support::set_mtime(tmp.path(), 1000000000));
  plat::forget_directory_cache();
  const uint64_t reads = plat::directory_reads();
  for (int n = 2; n <= 40; ++n) {
    ASSERT_TRUE(write_file(tmp / "src/T", std::to_string(n)));
    ASSERT_TRUE(plat::rename_new_as_spelled(tmp / "src/T", tmp / ("OUT\\MSG." + std::to_string(n))));
  }
  // Neither the folder that grows nor the one the temporary file comes from is listed again
  // (with rename_new both would be, for each name).
  EXPECT_LE(plat::directory_reads() - reads, 2u);
  EXPECT_EQ("7", read_file(tmp / "Out/MSG.7"));
  ASSERT_TRUE(write_file(tmp / "src/T", "from"));
  errno = 0;
  EXPECT_FALSE(plat::rename_new_as_spelled(tmp / "SRC/T", tmp / "out/MSG.1"));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ("there", read_file(tmp / "Out/MSG.1"));
  EXPECT_EQ(40u, list_dir(tmp / "Out").size());
}

TEST(CopyNew, KeepsTheTimeAndNeverOverwrites) {
  TempDir tmp;
  const std::string src = tmp / "SRC.DAT";
  ASSERT_TRUE(write_file(src, std::string(100000, 'q')));
  const struct timespec times[2] = {{1200000000, 0}, {1234567890, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, src.c_str(), times, 0));
  EXPECT_TRUE(plat::copy_new(tmp / "src.dat", tmp / "Copy.Dat"));
  EXPECT_EQ(read_file(src), read_file(tmp / "Copy.Dat"));
  struct stat st;
  ASSERT_EQ(0, stat((tmp / "Copy.Dat").c_str(), &st));
  EXPECT_EQ(1234567890, st.st_mtim.tv_sec);

  ASSERT_TRUE(write_file(tmp / "OLD.DAT", "old"));
  errno = 0;
  EXPECT_FALSE(plat::copy_new(src, tmp / "old.dat"));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ("old", read_file(tmp / "OLD.DAT"));
  EXPECT_FALSE(plat::copy_new(tmp / "none", tmp / "NEW.DAT"));
  EXPECT_FALSE(testing_support::exists(tmp / "NEW.DAT"));
  {
    // A source someone is writing is not copied half-done.
    Holder writer(src, O_RDWR, plat::Share::kExclusive);
    errno = 0;
    EXPECT_FALSE(plat::copy_new(src, tmp / "NEW.DAT"));
    EXPECT_EQ(EACCES, errno);
    EXPECT_FALSE(testing_support::exists(tmp / "NEW.DAT"));
  }
  EXPECT_TRUE(plat::copy_new(src, tmp / "NEW.DAT"));
  // A copy that cannot be finished (the disk is full) leaves no half file behind.
  const testing_support::ChildResult child = testing_support::in_child(1000, [&] {
    signal(SIGXFSZ, SIG_DFL);  // the copy or rewrite itself keeps the limit from ending us
    return plat::copy_new(src, tmp / "PART.DAT") ? 1 : 0;
  });
  EXPECT_EQ(0, child.exit_code);
  EXPECT_FALSE(testing_support::exists(tmp / "PART.DAT"));
}

TEST(Touch, SetsTheClocksTime) {
  TempDir tmp;
  const std::string path = tmp / "T.DAT";
  ASSERT_TRUE(write_file(path, "t"));
  plat::VirtualClock virtual_clock(1500000000);
  plat::ScopedClock scoped(&virtual_clock);
  EXPECT_TRUE(plat::touch(tmp / "t.dat"));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(1500000000, st.st_mtim.tv_sec);
  EXPECT_EQ("t", read_file(path));
  EXPECT_FALSE(plat::touch(tmp / "missing"));
  EXPECT_FALSE(testing_support::exists(tmp / "missing"));
}

TEST(ReplaceFile, WholeContentAndNothingLeftBehind) {
  TempDir tmp;
  const std::string path = tmp / "NEWS.RC";
  ASSERT_TRUE(write_file(path, "old content"));
  ASSERT_EQ(0, chmod(path.c_str(), 0640));
  EXPECT_TRUE(plat::replace_file(tmp / "news.rc", "new"));
  EXPECT_EQ("new", read_file(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
  EXPECT_TRUE(plat::replace_file(tmp / "FRESH.LST", ""));
  EXPECT_EQ((std::vector<std::string>{"FRESH.LST", "NEWS.RC"}), list_dir(tmp.path()));
  EXPECT_FALSE(plat::replace_file(tmp / "nodir/X", "x"));
  EXPECT_EQ(2u, list_dir(tmp.path()).size());
}

TEST(ReplaceFile, AtomicRewriteReplacesWholeWithoutLeavingATemporaryFile) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "NEWS.RC", "old"));
  EXPECT_TRUE(plat::replace_file(tmp / "NEWS.RC", "new", plat::Durability::kAtomic));
  EXPECT_EQ("new", read_file(tmp / "NEWS.RC"));
  EXPECT_EQ(std::vector<std::string>{"NEWS.RC"}, list_dir(tmp.path()));
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileWhole) {
  TempDir tmp;
  const std::string path = tmp / "LIST.NET";
  ASSERT_TRUE(write_file(path, "members"));
  const testing_support::ChildResult child = testing_support::in_child(10, [&] {
    signal(SIGXFSZ, SIG_DFL);  // the copy or rewrite itself keeps the limit from ending us
    return plat::replace_file(path, std::string(100, 'n')) ? 1 : 0;
  });
  EXPECT_EQ(0, child.exit_code);
  EXPECT_EQ("members", read_file(path));
  EXPECT_EQ(std::vector<std::string>{"LIST.NET"}, list_dir(tmp.path()));
}

TEST(ReadFile, WholeAndBinary) {
  TempDir tmp;
  const std::string bytes("a\r\n\x1A\0b", 6);
  ASSERT_TRUE(write_file(tmp / "R.BIN", bytes));
  std::string out;
  EXPECT_TRUE(plat::read_file(tmp / "r.bin", &out));
  EXPECT_EQ(bytes, out);
  EXPECT_FALSE(plat::read_file(tmp / "none", &out));
}

}  // namespace
