#include "common/bbsdata.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"
#include "tests/support/support.h"

namespace {

using testing_support::exists;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

class BbsData : public ::testing::Test {
 protected:
  void SetUp() override {
    set_data_dir(dir.path() + "/");
    plat::forget_directory_cache();
  }
  std::string path(const std::string& name) const { return dir / name; }
  TempDir dir;
};

std::string user_bytes(const UserRecord& u) {
  std::string raw(kUserRecordSize, '\0');
  encode_user_record(u, reinterpret_cast<uint8_t*>(raw.data()));
  return raw;
}

std::string message_bytes(const std::string& text, uint16_t system, uint16_t user) {
  std::string raw(kShortMessageSize, '\0');
  encode_short_message({text, system, user}, reinterpret_cast<uint8_t*>(raw.data()));
  return raw;
}

TEST_F(BbsData, ConfigShortMissingAndWhole) {
  BbsConfig c;
  c.data_dir = "DATA\\";
  c.system_name = "Sample";
  c.max_dirs = 20;
  std::string raw(kBbsConfigSize, '\0');
  encode_bbs_config(c, reinterpret_cast<uint8_t*>(raw.data()));

  BbsConfig got;
  ASSERT_TRUE(write_file(path("CONFIG.DAT"), raw + "trailing bytes are not read"));
  ASSERT_TRUE(read_bbs_config(path("CONFIG.DAT"), &got));
  EXPECT_EQ("DATA\\", got.data_dir);
  EXPECT_EQ("Sample", got.system_name);
  EXPECT_EQ(20, got.max_dirs);

  // A file that ends inside system_name: the fields after it are empty and 0.
  ASSERT_TRUE(write_file(path("SHORT.DAT"), raw.substr(0, 775)));
  ASSERT_TRUE(read_bbs_config(path("SHORT.DAT"), &got));
  EXPECT_EQ("DATA\\", got.data_dir);
  EXPECT_EQ("Sam", got.system_name);
  EXPECT_EQ("", got.system_info);
  EXPECT_EQ(0, got.max_dirs);

  EXPECT_FALSE(read_bbs_config(path("NONE.DAT"), &got));
  EXPECT_EQ("", got.data_dir);
}

TEST_F(BbsData, UserListRecordsAndCounts) {
  // 3072 bytes: records 0, 1 and 2; a partial record after them is not counted.
  const std::string users = user_bytes({}) + user_bytes({"ALICE", "Alice Archer", 0}) +
                            user_bytes({"GONE", "", kUserStatusDeleted});
  ASSERT_TRUE(write_file(path("USER.LST"), users + std::string(100, 'z')));
  EXPECT_EQ(3, user_record_count());
  UserRecord u;
  ASSERT_TRUE(read_user_record(1, &u));
  EXPECT_EQ("ALICE", u.user_name);
  EXPECT_EQ("Alice Archer", u.user_real_name);
  EXPECT_FALSE(is_deleted(u));
  ASSERT_TRUE(read_user_record(2, &u));
  EXPECT_TRUE(is_deleted(u));
  EXPECT_FALSE(read_user_record(3, &u));  // only the partial tail is there
  EXPECT_FALSE(read_user_record(-1, &u));
  EXPECT_FALSE(read_user_record(LONG_MAX, &u));
  // Counted and read from one open: the record only for a number below the count.
  for (const long n : {2L, 3L, -1L, LONG_MAX}) {
    UserRecord c;
    bool got = true;
    EXPECT_EQ(3, read_counted_user_record(n, &c, &got)) << n;
    EXPECT_EQ(n == 2, got) << n;
    if (n == 2) {
      EXPECT_EQ("GONE", c.user_name);
    }
  }
  ASSERT_TRUE(plat::remove_file(path("USER.LST")));
  bool got = true;
  EXPECT_EQ(-1, read_counted_user_record(0, &u, &got));
  EXPECT_FALSE(got);
}

TEST_F(BbsData, SubsNetworksAndDirs) {
  std::string subs;
  for (const SubRecord& s : {SubRecord{"General", 0x01, 500}, SubRecord{"Anon", 0x14, 50}}) {
    std::string raw(kSubRecordSize, '\0');
    encode_sub_record(s, reinterpret_cast<uint8_t*>(raw.data()));
    subs += raw;
  }
  ASSERT_TRUE(write_file(path("SUBS.DAT"), subs + "four"));  // 130 bytes: two sub-boards
  EXPECT_EQ(2, sub_record_count());
  SubRecord s;
  ASSERT_TRUE(read_sub_record(1, &s));
  EXPECT_EQ("Anon", s.sub_name);
  EXPECT_EQ(kNamingForcedAnonymous, naming_mode(s));  // 0x14: the high bits are ignored
  EXPECT_EQ(50, s.sub_max_msgs);
  EXPECT_FALSE(read_sub_record(2, &s));
  {
    // A walk holds the file it opened: records still read after the name has gone.
    SubsFile walk;
    ASSERT_EQ(2, walk.count());
    ASSERT_EQ(0, unlink(path("SUBS.DAT").c_str()));
    ASSERT_TRUE(walk.read(0, &s));
    EXPECT_EQ("General", s.sub_name);
    ASSERT_TRUE(walk.read(1, &s));
    EXPECT_EQ("Anon", s.sub_name);
    EXPECT_FALSE(walk.read(2, &s));
    EXPECT_FALSE(walk.read(-1, &s));
    // In any order, also after a read that stopped in the partial tail.
    for (const long n : {1L, 0L, 0L, 1L}) {
      ASSERT_TRUE(walk.read(n, &s)) << n;
      EXPECT_EQ(n == 0 ? "General" : "Anon", s.sub_name) << n;
    }
  }
  SubsFile missing;
  EXPECT_EQ(-1, missing.count());
  EXPECT_FALSE(missing.read(0, &s));

  std::string net(kNetRecordSize, '\0');
  encode_net_record({"TOVEX", "..\\net\\"}, reinterpret_cast<uint8_t*>(net.data()));
  ASSERT_TRUE(write_file(path("NETWORKS.DAT"), net));
  NetRecord n;
  ASSERT_TRUE(read_net_record(0, &n));
  EXPECT_EQ("TOVEX", n.net_name);
  EXPECT_EQ(1, net_record_count());

  std::string dirs(kDirRecordSize, '\0');
  encode_dir_record({"Uploads", "SYSOP", "FILES\\SYSOP\\", 0},
                    reinterpret_cast<uint8_t*>(dirs.data()));
  ASSERT_TRUE(write_file(path("DIRS.DAT"), dirs + dirs));
  DirRecord d;
  ASSERT_TRUE(read_dir_record(1, &d));
  EXPECT_EQ("FILES\\SYSOP\\", d.dir_path);
  EXPECT_EQ(2, dir_record_count());

  set_data_dir(path("elsewhere") + "/");
  EXPECT_EQ(-1, sub_record_count());
  EXPECT_EQ(-1, dir_record_count());
  EXPECT_FALSE(read_net_record(0, &n));
}

TEST_F(BbsData, GetSubtype) {
  struct Case {
    const char* xtr;
    long number;
    const char* want;
  };
  const Case cases[] = {
      {"!3\n$TOVEX GENCHAT 0\n", 3, "GENCHAT"},
      {"!3\r\n$TOVEX GENCHAT 0\r\n", 3, "GENCHAT"},
      // Only the block's first network line is looked at.
      {"!3\n$OTHERNET XYZ 0\n$TOVEX CHAT 0\n", 3, ""},
      // A sub line right after another ends the first block without a network line.
      {"!3\n!4\n$TOVEX CHAT 0\n", 3, ""},
      {"!3\n!4\n$TOVEX CHAT 0\n", 4, "CHAT"},
      // The network name is compared without regard to case; the subtype keeps its case.
      {"!7\n$tovex MixedCase\n", 7, "MixedCase"},
      {"!7\n$ToVeX \t 42 \t1 2 3\n", 7, "42"},
      {"!7\n$TOVEX\n", 7, ""},        // no second field
      {"!7\n$ TOVEX CHAT\n", 7, ""},  // the first field is "$" alone: no network name
      {"!7\n$TOVEXX CHAT\n", 7, ""},
      {"!17\n$TOVEX SEVENTEEN\n!7\n$TOVEX SEVEN\n", 7, "SEVEN"},
      // Only the first block of a sub-board counts.
      {"!3\n$OTHERNET X\n!3\n$TOVEX LATER\n", 3, ""},
      {"!3\n!3\n$TOVEX LATER\n", 3, ""},
      // A number too big for any sub-board is no sub-board's, however it would wrap.
      {"!4294967299\n$TOVEX WRAPPED 0\n", 3, ""},
      {"$TOVEX BEFORE\n!7\n# a remark\n$TOVEX AFTER\n", 7, "AFTER"},
      {"!7\n", 7, ""},
      {"", 0, ""},
      // A line of more than 79 characters is read in pieces; a piece that starts with "$"
      // counts as a line of its own.
      {"!5\n; "
       "01234567890123456789012345678901234567890123456789012345678901234567890123456"
       "$TOVEX PIECE 0\n",
       5, "PIECE"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file(path("SUBS.XTR"), c.xtr));
    plat::forget_directory_cache();
    EXPECT_EQ(c.want, get_subtype(c.number)) << c.xtr << " / " << c.number;
    EXPECT_EQ(c.want, SubtypeTable().of(c.number)) << c.xtr << " / " << c.number;
  }
  // A walk over the sub-boards reads SUBS.XTR once and gets what get_subtype gives each.
  ASSERT_TRUE(write_file(path("SUBS.XTR"),
                         "!0\n$TOVEX GENERAL\n!2\n$OTHERNET X\n!1\n$TOVEX 1201 0\n!0\n$TOVEX NOT\n"
                         "!4\n!3\n$TOVEX THREE\n"));
  const std::vector<std::string> want = {"GENERAL", "1201", "", "THREE", "", ""};
  for (long n = 0; n < 6; ++n) EXPECT_EQ(want[n], get_subtype(n)) << n;
  const SubtypeTable table;
  ASSERT_TRUE(plat::remove_file(path("SUBS.XTR")));
  for (long n = -1; n < 6; ++n) EXPECT_EQ(n < 0 ? "" : want[n], table.of(n)) << n;
  set_data_dir(path("missing") + "/");
  EXPECT_EQ("", get_subtype(3));
  EXPECT_EQ("", SubtypeTable().of(3));
}

// A FIFO under a data file's name would hold the run until some writer came; each reader
// treats it as the missing file at once. Each read runs in a child with an alarm, so a reader
// that waits fails the case instead of the suite.
TEST_F(BbsData, AFifoReadsAsAMissingFileAtOnce) {
  struct Case {
    const char* file;
    std::function<bool()> missing;  // true when the reader gave what a missing file gives
  };
  const Case cases[] = {
      {"USER.LST",
       [] {
         UserRecord u;
         return !read_user_record(0, &u);
       }},
      {"USER.LST", [] { return user_record_count() == -1; }},
      {"USER.LST",
       [] {
         UserRecord u;
         bool got = true;
         return read_counted_user_record(0, &u, &got) == -1 && !got;
       }},
      {"SUBS.DAT",
       [] {
         SubRecord s;
         return !read_sub_record(0, &s);
       }},
      {"SUBS.DAT", [] { return sub_record_count() == -1; }},
      {"SUBS.DAT",
       [] {
         SubsFile walk;
         SubRecord s;
         return walk.count() == -1 && !walk.read(0, &s);
       }},
      {"SUBS.XTR", [] { return get_subtype(3).empty() && SubtypeTable().of(3).empty(); }},
      {"NETWORKS.DAT",
       [] {
         NetRecord n;
         return !read_net_record(0, &n);
       }},
      {"NETWORKS.DAT", [] { return net_record_count() == -1; }},
      {"DIRS.DAT",
       [] {
         DirRecord d;
         return !read_dir_record(0, &d);
       }},
      {"DIRS.DAT", [] { return dir_record_count() == -1; }},
      {"CONFIG.DAT",
       [this] {
         BbsConfig c;
         return !read_bbs_config(path("CONFIG.DAT"), &c) && c.system_name.empty();
       }},
  };
  for (const Case& c : cases) {
    if (!exists(path(c.file))) {
      ASSERT_EQ(0, mkfifo(path(c.file).c_str(), 0600)) << c.file;
    }
    plat::forget_directory_cache();
    const testing_support::ChildResult child = testing_support::in_child([&] {
      alarm(5);
      return c.missing() ? 0 : 1;
    });
    EXPECT_EQ(0, child.exit_code) << c.file << " (" << 128 + SIGALRM << ": it waited)";
  }
}

TEST_F(BbsData, SsmOnAMissingFileCreatesOneRecord) {
  ssm("First note");
  EXPECT_EQ(message_bytes("First note", 0, 1), read_file(path("SMW.DAT")));
}

TEST_F(BbsData, SsmSlotsAndUntouchedRecords) {
  const std::string used_a = message_bytes("for user 5", 0, 5);
  const std::string used_b = message_bytes("for system 9", 9, 0);
  const std::string free_slot = message_bytes("", 0, 0);
  // A free record keeps its stale text: a slot is free by its numbers alone.
  const std::string free_stale = message_bytes("stale", 0, 0);
  const std::string note = message_bytes("note", 0, 1);
  struct Case {
    const char* what;
    std::string before, after;
  };
  const Case cases[] = {
      {"last two free: slot 1", used_a + free_stale + free_slot, used_a + note + free_slot},
      {"last in use: appended", used_a + used_b, used_a + used_b + note},
      {"all free: slot 0", free_slot + free_stale, note + free_stale},
      {"free in the middle is not reused", used_a + free_slot + used_b,
       used_a + free_slot + used_b + note},
      {"a partial record at the end is written over", used_a + "partial", used_a + note},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file(path("SMW.DAT"), c.before));
    ssm("note");
    EXPECT_EQ(c.after, read_file(path("SMW.DAT"))) << c.what;
  }
}

TEST_F(BbsData, SsmCutsTheTextAt80) {
  const std::string text(100, 'n');
  ssm(text);
  const std::string raw = read_file(path("SMW.DAT"));
  ASSERT_EQ(kShortMessageSize, raw.size());
  EXPECT_EQ(text.substr(0, 80),
            decode_short_message(reinterpret_cast<const uint8_t*>(raw.data())).sm_text);
  EXPECT_EQ('\0', raw[80]);
}

// Two programs adding notes at the same moment: the exclusive open serialises them, so every
// note lands whole in a slot of its own.
TEST_F(BbsData, SsmFromTwoProcessesAtOnceLosesNothing) {
  constexpr int kNotes = 25;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    if (children[c] == 0) {
      for (int i = 0; i < kNotes; ++i)
        ssm("child " + std::to_string(c) + " note " + std::to_string(i));
      _exit(0);
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string raw = read_file(path("SMW.DAT"));
  ASSERT_EQ(2 * kNotes * kShortMessageSize, raw.size());
  int next[2] = {0, 0};
  for (size_t at = 0; at < raw.size(); at += kShortMessageSize) {
    const ShortMessage m = decode_short_message(reinterpret_cast<const uint8_t*>(raw.data() + at));
    ASSERT_EQ(1, m.sm_user);
    const int c = m.sm_text[6] - '0';
    ASSERT_TRUE(c == 0 || c == 1) << m.sm_text;
    EXPECT_EQ("child " + std::to_string(c) + " note " + std::to_string(next[c]), m.sm_text);
    ++next[c];
  }
}

TEST_F(BbsData, SsmOnAFullDiskLeavesTheFileAsItWas) {
  // A partial record at the end is written over; with no room the file keeps its length.
  const std::string before = message_bytes("in use", 0, 5) + "partial";
  for (const std::string& content : {before, before.substr(0, kShortMessageSize)}) {
    ASSERT_TRUE(testing_support::write_file(path("SMW.DAT"), content));
    const int64_t room = static_cast<int64_t>(content.size()) + 10;
    const testing_support::ChildResult child = testing_support::in_child(room, [&] {
      ssm("no room for this");
      return 0;
    });
    EXPECT_EQ(0, child.exit_code) << "128 + the signal that ended it";
    EXPECT_EQ(content.size(), read_file(path("SMW.DAT")).size());
    EXPECT_EQ(content.substr(0, kShortMessageSize),
              read_file(path("SMW.DAT")).substr(0, kShortMessageSize));
  }
}

TEST_F(BbsData, SsmWithoutADataDirectoryLosesTheNoteQuietly) {
  set_data_dir(path("missing") + "/");
  ssm("lost");
  EXPECT_FALSE(exists(path("missing")));
}

}  // namespace
