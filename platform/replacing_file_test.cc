#include "platform/replacing_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using testing_support::list_dir;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Whether the file system of dir gives files without a name (O_TMPFILE); where it does not,
// the writer falls back on a named temporary file.
bool unnamed_files_in(const std::string& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool named_later = access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) == 0;
  close(fd);
  return named_later;
}

TEST(ReplacingFile, PiecesReplaceTheTargetOnlyAtCommit) {
  TempDir tmp;
  const std::string path = tmp / "LIST";
  ASSERT_TRUE(write_file(path, "old\r\n"));
  ASSERT_EQ(0, chmod(path.c_str(), 0640));
  const std::string big(200000, 'b');  // more than the buffer holds, in one piece
  {
    plat::ReplacingFile f(tmp / "list");  // found without regard to case
    ASSERT_TRUE(f.ok());
    EXPECT_TRUE(f.write("one "));
    EXPECT_TRUE(f.write(big));
    EXPECT_TRUE(f.write(" two"));
    EXPECT_EQ("old\r\n", read_file(path));  // nothing is seen before the commit
    EXPECT_EQ(unnamed_files_in(tmp.path()) ? 1u : 2u, list_dir(tmp.path()).size());
    EXPECT_TRUE(f.commit());
  }
  EXPECT_EQ("one " + big + " two", read_file(path));
  EXPECT_EQ((std::vector<std::string>{"LIST"}), list_dir(tmp.path()));
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
}

TEST(ReplacingFile, WithoutCommitTheTargetStaysAndNothingIsLeft) {
  TempDir tmp;
  const std::string path = tmp / "LIST";
  ASSERT_TRUE(write_file(path, "old\r\n"));
  {
    plat::ReplacingFile f(path);
    EXPECT_TRUE(f.write(std::string(100000, 'n')));
  }
  EXPECT_EQ("old\r\n", read_file(path));
  EXPECT_EQ((std::vector<std::string>{"LIST"}), list_dir(tmp.path()));

  plat::ReplacingFile nowhere(tmp / "NO-DIR/LIST");
  EXPECT_FALSE(nowhere.ok());
  EXPECT_EQ(ENOENT, nowhere.error());
  EXPECT_FALSE(nowhere.write("x"));
  EXPECT_FALSE(nowhere.commit());
}

// A run killed in the middle of a long rewrite (the listing of a slow server takes hours) leaves
// no temporary file behind in net_data: the file has no name before the commit.
TEST(ReplacingFile, WriterKilledHalfwayLeavesNothingBehind) {
  TempDir tmp;
  if (!unnamed_files_in(tmp.path())) GTEST_SKIP() << "no files without a name on this file system";
  const std::string path = tmp / "NEWSRC";
  ASSERT_TRUE(write_file(path, "old.group 12\r\n"));
  const pid_t child = fork();
  ASSERT_LE(0, child);
  if (child == 0) {
    plat::ReplacingFile f(path);
    (void)f.write(std::string(200000, 'n'));
    kill(getpid(), SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ("old.group 12\r\n", read_file(path));
  EXPECT_EQ((std::vector<std::string>{"NEWSRC"}), list_dir(tmp.path()));
}

TEST(ReplacingFile, OldContentThenNewLines) {
  TempDir tmp;
  const std::string path = tmp / "LIST";
  const std::string old(150000, 'o');  // read in more than one piece
  ASSERT_TRUE(write_file(path, old));
  plat::ReplacingFile f(path);
  EXPECT_TRUE(f.write_file_of(path));
  EXPECT_TRUE(f.write("new\r\n"));
  EXPECT_TRUE(f.commit());
  EXPECT_EQ(old + "new\r\n", read_file(path));

  // A file that is there but cannot be read (a folder here) fails the writer: going on would
  // replace the old file without its lines.
  plat::ReplacingFile unreadable(tmp / "LIST");
  EXPECT_FALSE(unreadable.write_file_of(tmp.path()));
  EXPECT_FALSE(unreadable.ok());
  EXPECT_FALSE(unreadable.commit());
  EXPECT_EQ(old + "new\r\n", read_file(path));

  plat::ReplacingFile fresh(tmp / "FRESH");
  EXPECT_TRUE(fresh.write_file_of(tmp / "FRESH"));  // none yet: nothing to add
  EXPECT_TRUE(fresh.write("first\r\n"));
  EXPECT_TRUE(fresh.commit());
  EXPECT_EQ("first\r\n", read_file(tmp / "FRESH"));
}

TEST(ReplacingFile, TemporaryFileOfAFixedName) {
  TempDir tmp;
  const std::string path = tmp / "MFOO.NET";
  const std::string temp = tmp / "MFOO.TMP";
  ASSERT_TRUE(write_file(path, "old\r\n"));
  ASSERT_TRUE(write_file(temp, "left by a run that stopped halfway, and longer than the new list"));
  {
    plat::ReplacingFile f(path, temp);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(temp, f.temp_path());
    EXPECT_EQ("", read_file(temp)) << "the old one is emptied";
    // A second writer of the same name while the first has it: refused, the first untouched.
    plat::ReplacingFile second(path, temp);
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(EACCES, second.error());
    EXPECT_TRUE(f.write("new\r\n"));
    EXPECT_TRUE(f.commit());
  }
  EXPECT_EQ("new\r\n", read_file(path));
  EXPECT_EQ((std::vector<std::string>{"MFOO.NET"}), list_dir(tmp.path()));

  // Without a commit the name goes too.
  { plat::ReplacingFile dropped(path, temp); }
  EXPECT_EQ((std::vector<std::string>{"MFOO.NET"}), list_dir(tmp.path()));

  // A folder of that name is no temporary file: nothing is written, the folder stays.
  ASSERT_EQ(0, mkdir(temp.c_str(), 0755));
  plat::ReplacingFile folder(path, temp);
  EXPECT_FALSE(folder.ok());
  EXPECT_EQ(EISDIR, folder.error());
  EXPECT_FALSE(folder.commit());
  EXPECT_EQ("new\r\n", read_file(path));
  EXPECT_EQ((std::vector<std::string>{"MFOO.NET", "MFOO.TMP"}), list_dir(tmp.path()));

  // Nor is a FIFO, and nobody waits for a reader of it.
  const std::string fifo = tmp / "MFOO.FIF";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  plat::ReplacingFile pipe(path, fifo);
  EXPECT_FALSE(pipe.ok());
  EXPECT_EQ("new\r\n", read_file(path));
}

TEST(ReplacingFile, WriteThatFailsLeavesTheOldFileWhole) {
  TempDir tmp;
  const std::string path = tmp / "LIST";
  ASSERT_TRUE(write_file(path, "old\r\n"));
  // A file size limit below the new content: the failure may come at a write or at the
  // commit's flush; either way nothing replaces the old file.
  const testing_support::ChildResult child = testing_support::in_child(100000, [&] {
    signal(SIGXFSZ, SIG_DFL);  // the writer holds the limit's signal off by itself
    plat::ReplacingFile f(path);
    if (!f.ok()) return 11;
    bool wrote = true;
    for (int i = 0; i < 100 && wrote; ++i) wrote = f.write(std::string(4000, 'x'));
    if (f.commit()) return 12;
    return f.error() == EFBIG ? 0 : 13;
  });
  EXPECT_EQ(0, child.exit_code);
  EXPECT_EQ("old\r\n", read_file(path));
  EXPECT_EQ((std::vector<std::string>{"LIST"}), list_dir(tmp.path()));
}

}  // namespace
