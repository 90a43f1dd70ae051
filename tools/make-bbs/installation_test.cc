/*
 * Writes sample installations into temporary directories with write_installation and checks them
 * from outside. The first test reads the files back through the BBS record readers and walks the
 * sample packet, the second does the same in part for a plan with changed options, and the third
 * checks that refused or failed calls leave the disk as it was. The readers take no path for their
 * records: they depend on set_data_dir, set_net_data and, for relative paths, the current
 * directory, so these must be set before the reads that use them.
 */
#include "tools/make-bbs/installation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bbsdata.h"
#include "common/files.h"
#include "common/log.h"
#include "platform/path.h"
#include "tests/support/support.h"

namespace {

using testing_support::exists;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::TempDir;

// The installation read back through the suite's own readers, from the BBS main directory as
// the programs run.
TEST(Installation, ReadsBackThroughTheSuitesReaders) {
  TempDir tmp;
  Installation bbs;
  std::string error;
  // The folder "site" does not exist yet, so this also covers a root that write_installation has
  // to make itself.
  ASSERT_TRUE(write_installation(tmp / "site", InstallationPlan{}, &bbs, &error)) << error;
  EXPECT_EQ(tmp / "site/net/", bbs.net_data);
  EXPECT_EQ(tmp / "site/net/S32767.NET", bbs.packet_path);

  // The default plan stores relative paths such as DATA\, which resolve only from the BBS main
  // directory. The old directory is kept here and restored once the last of those paths has been
  // used.
  const std::string start = get_dir(true);
  change_dir(bbs.bbs_dir);
  BbsConfig config;
  ASSERT_TRUE(read_bbs_config("CONFIG.DAT", &config));
  EXPECT_EQ("DATA\\", config.data_dir);
  EXPECT_EQ("TEXT\\", config.text_dir);
  EXPECT_EQ("Orvanet Sample BBS", config.system_name);
  EXPECT_EQ("ZIP", config.archivers[0].arc_extension);
  set_data_dir(config.data_dir);

  const std::vector<InstallUser> users = default_users();
  // User records are read from 1 and sub-board records from 0: users[0] is record 1, while subs[0]
  // is record 0. The count is therefore one more than the number of users.
  EXPECT_EQ(static_cast<long>(users.size()) + 1, user_record_count());
  for (size_t i = 0; i < users.size(); ++i) {
    UserRecord u;
    ASSERT_TRUE(read_user_record(static_cast<long>(i) + 1, &u));
    EXPECT_EQ(users[i].name, u.user_name);
    EXPECT_EQ(users[i].real_name, u.user_real_name);
    EXPECT_EQ(users[i].status == kUserStatusDeleted, is_deleted(u));
  }

  const std::vector<InstallSub> subs = default_subs();
  EXPECT_EQ(static_cast<long>(subs.size()), sub_record_count());
  for (size_t i = 0; i < subs.size(); ++i) {
    SubRecord s;
    ASSERT_TRUE(read_sub_record(static_cast<long>(i), &s));
    EXPECT_EQ(subs[i].name, s.sub_name);
    EXPECT_EQ(subs[i].subtype, get_subtype(static_cast<long>(i))) << i;
  }

  NetRecord net;
  ASSERT_TRUE(read_net_record(0, &net));
  EXPECT_EQ("TOVEX", net.net_name);
  // The file name is appended directly, so the stored net_dir has to end in a separator. Being
  // relative, it must be tested before the change back to the starting directory.
  EXPECT_TRUE(file_exists(net.net_dir + "S32767.NET")) << net.net_dir;
  for (long i = 0; i < dir_record_count(); ++i) {
    DirRecord d;
    ASSERT_TRUE(read_dir_record(i, &d));
    EXPECT_TRUE(file_exists(d.dir_path)) << d.dir_path;
  }
  change_dir(start);

  // The group file names every sub-board with a newsgroup, in DOS text.
  EXPECT_EQ(
      "alt.test 0 TEST\r\nmisc.test 0 1201\r\nalt.anonymous 0 ANON\r\n"
      "alt.binaries.test 0 0BIN\r\n",
      read_file(bbs.net_data + "NEWS.RC"));
  EXPECT_NE(std::string::npos, read_file(bbs.net_data + "N1201.NET").find("32767\r\n"));
  EXPECT_NE(std::string::npos, read_file(bbs.bbs_dir + "NET.INI").find("NEWSHOST1=127.0.0.1\r\n"));
  for (const char* folder : {"SPOOL", "INBOUND", "OUTBOUND", "MQUEUE/DIGEST", "SENT"}) {
    EXPECT_TRUE(exists(bbs.net_data + folder)) << folder;
  }

  // The packet: mail by name, a post to a newsgroup's sub-board, a post to a mailing list.
  set_net_data(bbs.net_data);
  std::vector<std::string> seen;
  const std::string copy = bbs.net_data + "COPY.NET";
  ASSERT_TRUE(testing_support::write_file(copy, read_file(bbs.packet_path)));
  // COPY.NET was just added by the test's own helper, so a directory listing remembered from
  // earlier could lack it.
  plat::forget_directory_cache();
  EXPECT_EQ(WalkResult::kFinished,
            walk_packet(copy, [&](const PacketHeader& h, std::string_view body) {
              const PacketBody p = split_body(h.main_type, body);
              EXPECT_EQ(kInternetSystem, h.to_system);
              EXPECT_EQ(1, h.from_system);
              // One string per record, type, target and sender, lets a single comparison below
              // check the number of records and their order as well as their contents.
              seen.push_back(std::to_string(h.main_type) + " " + std::string(p.target_name) +
                             " / " + std::string(p.sender_line));
              // The length of a ctime text without its newline, as in "Thu Jan  1 00:00:00 1970".
              EXPECT_EQ(24u, p.date_line.size());
              return WalkStep::kContinue;
            }));
  EXPECT_EQ((std::vector<std::string>{"7 friend@example.com / ALICE #2", "26 TEST / BOB SMITH #3",
                                      "26 CHATTER / ALICE #2"}),
            seen);
  EXPECT_TRUE(exists(bbs.net_data + "MCHATTER.NET"));
}

TEST(Installation, AbsolutePathsAndOptions) {
  TempDir tmp;
  InstallationPlan plan;
  plan.absolute_paths = true;
  plan.net_dir_name = "NETDATA";
  plan.system_number = 42;
  plan.news_host = "127.0.0.1:1119";
  plan.net_ini_extra = "XPOSTS=3\r\n";
  Installation bbs;
  std::string error;
  ASSERT_TRUE(write_installation(tmp.path(), plan, &bbs, &error)) << error;
  BbsConfig config;
  // With absolute paths stored, nothing here depends on the current directory, so this test never
  // changes it.
  ASSERT_TRUE(read_bbs_config(bbs.bbs_dir + "CONFIG.DAT", &config));
  EXPECT_EQ(bbs.data_dir, config.data_dir);
  set_data_dir(config.data_dir);
  NetRecord net;
  ASSERT_TRUE(read_net_record(0, &net));
  EXPECT_EQ(tmp / "NETDATA/", net.net_dir);
  const std::string ini = read_file(bbs.bbs_dir + "NET.INI");
  EXPECT_NE(std::string::npos, ini.find("NEWSHOST1=127.0.0.1:1119\r\n"));
  // The appended line is 8 characters and CR LF, 10 bytes in all, and must be the very end of the
  // file.
  EXPECT_EQ("XPOSTS=3\r\n", ini.substr(ini.size() - 10));
  // The mailing-list section is closed before the appended lines, or gate would take them
  // for list entries.
  const size_t lists = ini.find("[MAILLIST]");
  // Fatal on failure, because npos + 1 wraps to 0 and the searches below would then start at the
  // top of the file and could match an unrelated section.
  ASSERT_NE(std::string::npos, lists);
  EXPECT_NE(std::string::npos, ini.find("\r\n[", lists + 1));
  EXPECT_LT(ini.find("\r\n[", lists + 1), ini.size() - 10);
  EXPECT_EQ("42\r\n32767\r\n", read_file(bbs.net_data + "N1201.NET"));
  const std::string packet = read_file(bbs.packet_path);
  // decode_header gets only a pointer and cannot check the length, so a short packet must stop the
  // test here.
  ASSERT_GE(packet.size(), kPacketHeaderSize);
  EXPECT_EQ(42, decode_header(reinterpret_cast<const uint8_t*>(packet.data())).from_system);
}

TEST(Installation, RefusesAndLeavesNothingBehind) {
  TempDir tmp;
  Installation bbs;
  std::string error;
  ASSERT_TRUE(write_installation(tmp.path(), InstallationPlan{}, &bbs, &error)) << error;
  const std::string config = read_file(bbs.bbs_dir + "CONFIG.DAT");
  // A second installation over the first is refused and changes nothing.
  EXPECT_FALSE(write_installation(tmp.path(), InstallationPlan{}, &bbs, &error));
  EXPECT_NE(std::string::npos, error.find("exists")) << error;
  // The path is built from tmp because bbs was also handed to the refused call and need not
  // describe the first installation any more.
  EXPECT_EQ(config, read_file(tmp / "bbs/CONFIG.DAT"));

  // A directory too long for CONFIG.DAT's 80-character paths is refused before anything is
  // made; a cut path would name another place.
  TempDir other;
  InstallationPlan plan;
  plan.absolute_paths = true;
  // The last component alone has 80 characters, so with the temporary directory in front the path
  // is over the limit however short that directory is.
  const std::string deep = other / std::string(80, 'd');
  EXPECT_FALSE(write_installation(deep, plan, &bbs, &error));
  EXPECT_TRUE(list_dir(other.path()).empty());

  // A sample packet or net_data folder that is not a plain name would land outside net_data.
  for (const char* name : {"../S1.NET", "sub/S1.NET", "..\\S1.NET", ".."}) {
    // A fresh plan each time drops absolute_paths and the previous name, so the packet name is the
    // only difference from a plan that succeeds.
    plan = InstallationPlan{};
    plan.packet_name = name;
    EXPECT_FALSE(write_installation(other.path(), plan, &bbs, &error)) << name;
  }
  plan = InstallationPlan{};
  plan.net_dir_name = "a/b";
  EXPECT_FALSE(write_installation(other.path(), plan, &bbs, &error));
  // One listing covers all five refusals above, since anything made by an earlier one would still
  // be there.
  EXPECT_TRUE(list_dir(other.path()).empty());

  // A failure half way takes back what was made.
  plan = InstallationPlan{};
  // Replaces the default list with one entry whose folder has no existing parent, so making it
  // fails.
  plan.file_dirs = {{"Broken", "BROKEN", "no/such/parent", 0}};
  EXPECT_FALSE(write_installation(other.path(), plan, &bbs, &error));
  EXPECT_TRUE(list_dir(other.path()).empty()) << testing::PrintToString(list_dir(other.path()));
}

}  // namespace
