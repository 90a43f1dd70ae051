#include "common/packet.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "platform/path.h"
#include "tests/support/support.h"

namespace {

using testing_support::exists;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

PacketHeader header(uint16_t main_type, uint32_t timestamp = 0) {
  PacketHeader h;
  h.to_system = kInternetSystem;
  h.from_system = 1;
  h.from_user = 2;
  h.main_type = main_type;
  h.timestamp = timestamp;
  return h;
}

// One record of type 2 whose whole body is text, so its bytes are easy to tell apart.
std::string record(uint32_t timestamp, const std::string& body) {
  return encode_record(header(2, timestamp), body);
}

struct Seen {
  PacketHeader header;
  std::string body;
};

// A walker that keeps a copy of everything it is shown.
RecordHandler collect(std::vector<Seen>* seen) {
  return [seen](const PacketHeader& h, std::string_view body) {
    seen->push_back({h, std::string(body)});
    return WalkStep::kContinue;
  };
}

class PacketFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    set_net_data(dir.path() + "/");
    plat::forget_directory_cache();
  }
  std::string path(const std::string& name) const { return dir / name; }
  TempDir dir;
};

TEST(PacketBody, BuildAndSplitGoldenBytes) {
  PacketBody p;
  p.target_name = "TEST";
  p.title = "Hi";
  p.sender_line = "ALICE #2";
  p.date_line = "Wed Jun 30 21:49:08 1993";
  p.message_text = "Line\r\n";
  const std::string want = std::string("TEST\0Hi\0ALICE #2\r\nWed Jun 30 21:49:08 1993\r\nLine\r\n",
                                       4 + 1 + 2 + 1 + 10 + 26 + 6);
  EXPECT_EQ(want, build_body(kMainNewPost, p));
  // Types without a target_name start with the title.
  EXPECT_EQ(want.substr(5), build_body(kMainEmailByNumber, p));

  const PacketBody back = split_body(kMainNewPost, want);
  EXPECT_EQ("TEST", back.target_name);
  EXPECT_EQ("Hi", back.title);
  EXPECT_EQ("ALICE #2", back.sender_line);
  EXPECT_EQ("Wed Jun 30 21:49:08 1993", back.date_line);
  EXPECT_EQ("Line\r\n", back.message_text);
}

TEST(PacketBody, MissingTerminatorEndsThePieceAtTheBodyEnd) {
  using namespace std::string_literals;
  struct Case {
    unsigned type;
    std::string body, target, title, sender, date, text;
  };
  const Case cases[] = {
      {2, "", "", "", "", "", ""},
      {2, "no nul at all", "", "no nul at all", "", "", ""},
      {7, "only a target", "only a target", "", "", "", ""},
      {7, "bob@x\0Subj"s, "bob@x", "Subj", "", "", ""},
      {2, "T\0sender\r"s, "", "T", "sender\r", "", ""},
      {2, "T\0s\r\ndate"s, "", "T", "s", "date", ""},
      // A NUL inside the text is text.
      {2, "T\0s\r\nd\r\na\0b"s, "", "T", "s", "d", "a\0b"s},
      {26, "\0\0\r\n\r\n"s, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.body));
    const PacketBody p = split_body(c.type, c.body);
    EXPECT_EQ(c.target, p.target_name);
    EXPECT_EQ(c.title, p.title);
    EXPECT_EQ(c.sender, p.sender_line);
    EXPECT_EQ(c.date, p.date_line);
    EXPECT_EQ(c.text, p.message_text);
    // Every piece lies inside the body.
    for (std::string_view v :
         {p.target_name, p.title, p.sender_line, p.date_line, p.message_text}) {
      if (v.empty()) continue;
      EXPECT_GE(v.data(), c.body.data());
      EXPECT_LE(v.data() + v.size(), c.body.data() + c.body.size());
    }
  }
}

TEST(PacketRecord, EncodeSetsTheBodyLength) {
  PacketHeader h = header(2, 0x11223344);
  h.body_length = 9999;  // ignored: the body says how long it is
  const std::string rec = encode_record(h, "abc");
  EXPECT_EQ(bytes({0xFF, 0x7F, 0,    0,    1,    0,    2, 0, 2, 0, 0, 0,
                   0,    0,    0x44, 0x33, 0x22, 0x11, 3, 0, 0, 0, 0, 0}) +
                "abc",
            rec);
}

TEST(PacketRecord, Framing) {
  const std::string one = record(1, "hello");
  const std::string empty = record(2, "");
  struct Case {
    std::string packet;
    size_t offset;
    Framing want;
    size_t body_offset;
  };
  const Case cases[] = {
      {"", 0, Framing::kEnd, 0},
      {one, 0, Framing::kRecord, 24},
      {one, one.size(), Framing::kEnd, 0},
      {one + empty, one.size(), Framing::kRecord, one.size() + 24},
      {one.substr(0, 23), 0, Framing::kShortHeader, 0},
      {one.substr(0, 1), 0, Framing::kShortHeader, 0},
      {one.substr(0, 28), 0, Framing::kShortBody, 0},
      {one + "x", one.size(), Framing::kShortHeader, 0},
  };
  for (const Case& c : cases) {
    const Frame f = frame_record(c.packet, c.offset);
    EXPECT_EQ(c.want, f.status) << c.packet.size() << " @" << c.offset;
    if (c.want == Framing::kRecord) {
      EXPECT_EQ(c.body_offset, f.body_offset);
    }
  }
  // A body length near 4 GB must not wrap around the size check.
  PacketHeader h = header(2);
  std::string huge = encode_record(h, "");
  huge[18] = huge[19] = huge[20] = huge[21] = '\xFF';
  EXPECT_EQ(Framing::kShortBody, frame_record(huge, 0).status);
}

TEST_F(PacketFiles, ZeroBytePacketIsFinishedAndDeleted) {
  ASSERT_TRUE(write_file(path("P.NET"), ""));
  std::vector<Seen> seen;
  EXPECT_EQ(WalkResult::kFinished, walk_packet(path("P.NET"), collect(&seen)));
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(exists(path("P.NET")));
}

TEST_F(PacketFiles, RecordsBackToBackIncludingAnEmptyBody) {
  // The second header follows the first body directly; an empty body puts the third header
  // right after the second.
  const std::string packet = record(1, "first body") + record(2, "") + record(3, "third");
  ASSERT_TRUE(write_file(path("P.NET"), packet));
  std::vector<Seen> seen;
  EXPECT_EQ(WalkResult::kFinished, walk_packet(path("P.NET"), collect(&seen)));
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(1u, seen[0].header.timestamp);
  EXPECT_EQ("first body", seen[0].body);
  EXPECT_EQ(2u, seen[1].header.timestamp);
  EXPECT_EQ("", seen[1].body);
  EXPECT_EQ(3u, seen[2].header.timestamp);
  EXPECT_EQ("third", seen[2].body);
  EXPECT_FALSE(exists(path("P.NET")));
}

TEST_F(PacketFiles, StoppedWalkAndMissingFileLeaveThePacket) {
  ASSERT_TRUE(write_file(path("P.NET"), record(1, "a") + record(2, "b")));
  int calls = 0;
  EXPECT_EQ(WalkResult::kStopped,
            walk_packet(path("P.NET"), [&](const PacketHeader&, std::string_view) {
              ++calls;
              return WalkStep::kStop;
            }));
  EXPECT_EQ(1, calls);
  EXPECT_TRUE(exists(path("P.NET")));

  std::vector<Seen> seen;
  EXPECT_EQ(WalkResult::kOpenFailed, walk_packet(path("MISSING.NET"), collect(&seen)));
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(exists(path("NEWS.LOG")));  // the reader itself says nothing
}

// A packet that is a FIFO would hold the walk until some writer came: it is a packet that
// cannot be opened, at once, and stays where it is. The walk runs in a child with an alarm, so
// a walk that waits fails instead of hanging the suite.
TEST_F(PacketFiles, AFifoIsAPacketThatCannotBeOpened) {
  ASSERT_EQ(0, mkfifo(path("P.NET").c_str(), 0600));
  const testing_support::ChildResult child = testing_support::in_child([&] {
    alarm(5);
    int calls = 0;
    const WalkResult result =
        walk_packet(path("P.NET"), [&](const PacketHeader&, std::string_view) {
          ++calls;
          return WalkStep::kContinue;
        });
    return result == WalkResult::kOpenFailed && calls == 0 ? 0 : 1;
  });
  EXPECT_EQ(0, child.exit_code) << 128 + SIGALRM << ": it waited";
  EXPECT_TRUE(exists(path("P.NET")));
  EXPECT_FALSE(exists(path("NEWS.LOG")));
}

TEST_F(PacketFiles, OversizeRecordGoesWholeToDeadNetAndTheWalkGoesOn) {
  std::string big(kPacketBodyCapacity * 2 + 5, 'x');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('A' + i % 26);
  const std::string oversize = record(2, big);
  const std::string at_capacity = record(3, std::string(kPacketBodyCapacity, 'c'));
  ASSERT_TRUE(write_file(path("P.NET"), record(1, "before") + oversize + at_capacity));
  std::vector<Seen> seen;
  EXPECT_EQ(WalkResult::kFinished, walk_packet(path("P.NET"), collect(&seen)));
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("before", seen[0].body);
  EXPECT_EQ(kPacketBodyCapacity, seen[1].body.size());  // exactly full is still read
  EXPECT_EQ(oversize, read_file(path("DEAD.NET")));
  const std::string log = read_file(path("NEWS.LOG"));
  EXPECT_NE(std::string::npos, log.find(" ! ")) << log;
  EXPECT_NE(std::string::npos, log.find("P.NET")) << log;
  EXPECT_NE(std::string::npos, log.find(std::to_string(big.size()))) << log;
  EXPECT_FALSE(exists(path("P.NET")));
}

TEST_F(PacketFiles, DamagedTailIsSavedUnchangedAndThePacketIsDone) {
  const std::string good = record(1, "good");
  const std::string cut_body = record(2, "a body that is cut").substr(0, 30);
  const std::string cut_header = record(3, "x").substr(0, 10);
  struct Case {
    const char* what;
    std::string tail;
  };
  const Case cases[] = {{"body past the end", cut_body}, {"header cut short", cut_header}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir net;
    set_net_data(net.path() + "/");
    ASSERT_TRUE(write_file(net / "DAMAGED.000", "an older one"));
    ASSERT_TRUE(write_file(net / "P.NET", good + c.tail));
    std::vector<Seen> seen;
    EXPECT_EQ(WalkResult::kFinished, walk_packet(net / "P.NET", collect(&seen)));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("good", seen[0].body);
    EXPECT_FALSE(exists(net / "P.NET"));
    EXPECT_EQ("an older one", read_file(net / "DAMAGED.000"));
    EXPECT_EQ(c.tail, read_file(net / "DAMAGED.001"));
    const std::string log = read_file(net / "NEWS.LOG");
    EXPECT_NE(std::string::npos, log.find("\r\n ! ")) << log;
    EXPECT_NE(std::string::npos, log.find("DAMAGED.001")) << log;
    EXPECT_NE(std::string::npos, log.find("byte " + std::to_string(good.size()))) << log;
  }
}

TEST_F(PacketFiles, WhatCannotBeSavedKeepsThePacket) {
  // No DEAD.NET for an oversize record (net_data is gone), no free DAMAGED name for a broken
  // tail: the packet stays as it is for the next run, and nothing is lost.
  const std::string oversize = record(1, std::string(kPacketBodyCapacity + 1, 'o'));
  const std::string broken = record(1, "ok") + record(2, "cut").substr(0, 26);
  ASSERT_TRUE(write_file(path("BIG.NET"), oversize));
  ASSERT_TRUE(write_file(path("CUT.NET"), broken));
  for (int n = 0; n <= kLastPacketNumber; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "DAMAGED.%03d", n);
    ASSERT_TRUE(write_file(path(name), ""));
  }
  plat::forget_directory_cache();
  std::vector<Seen> seen;
  EXPECT_EQ(WalkResult::kKept, walk_packet(path("CUT.NET"), collect(&seen)));
  EXPECT_EQ(broken, read_file(path("CUT.NET")));
  set_net_data(path("gone") + "/");
  EXPECT_EQ(WalkResult::kKept, walk_packet(path("BIG.NET"), collect(&seen)));
  EXPECT_EQ(oversize, read_file(path("BIG.NET")));
}

TEST_F(PacketFiles, ABodyThatCannotBeReadKeepsThePacketAndSaysSo) {
  // The first record's handler cuts the file inside the second body, after the walk took the
  // file's length: the body read comes up short.
  const std::string first = record(1, "first");
  const std::string packet = first + record(2, "second body");
  ASSERT_TRUE(write_file(path("P.NET"), packet));
  std::vector<Seen> seen;
  EXPECT_EQ(WalkResult::kKept,
            walk_packet(path("P.NET"), [&](const PacketHeader& h, std::string_view body) {
              seen.push_back({h, std::string(body)});
              EXPECT_TRUE(write_file(path("P.NET"), packet.substr(0, first.size() + 24 + 3)));
              return WalkStep::kContinue;
            }));
  EXPECT_EQ(1u, seen.size());
  EXPECT_TRUE(exists(path("P.NET")));
  EXPECT_EQ("\r\n ! Couldn't read '" + path("P.NET") + "'", read_file(path("NEWS.LOG")));
}

TEST_F(PacketFiles, AppendCreatesAndAppendsWholeRecords) {
  const PacketHeader h = header(7, 5);
  ASSERT_EQ(AppendResult::kAppended, append_packet_record(path("P0-0.001"), h, "one"));
  ASSERT_EQ(AppendResult::kAppended, append_packet_record(path("P0-0.001"), h, ""));
  EXPECT_EQ(encode_record(h, "one") + encode_record(h, ""), read_file(path("P0-0.001")));
  EXPECT_EQ(AppendResult::kOpenFailed,
            append_packet_record(path("NO-SUCH-DIR/P0-0.001"), h, "one"));

  EXPECT_TRUE(move_dead(h, "dead"));
  EXPECT_EQ(encode_record(h, "dead"), read_file(path("DEAD.NET")));
}

TEST_F(PacketFiles, MoveDeadReportsAnUnopenableDeadNet) {
  // A DEAD.NET that is a folder cannot be opened, while NEWS.LOG beside it can take the report.
  testing_support::make_dirs(path("DEAD.NET"));
  EXPECT_FALSE(move_dead(header(7), "x"));
  EXPECT_EQ("\r\n ! Couldn't open '" + path("DEAD.NET") + "'", read_file(path("NEWS.LOG")));

  set_net_data(path("missing") + "/");
  EXPECT_FALSE(move_dead(header(7), "x"));
}

// Runs body in a child whose files may grow to at most limit bytes (a full disk); the child's
// exit code, or 128 + the signal that ended it. SIGXFSZ keeps its default action: the appends
// themselves must keep it from ending the process halfway through a record.
template <typename Body>
int with_file_limit(off_t limit, Body body) {
  return testing_support::in_child(limit, body).exit_code;
}

TEST_F(PacketFiles, DiskFullLeavesDeadNetExactlyAsBefore) {
  const PacketHeader h = header(7, 9);
  // Longer than any log line, so NEWS.LOG stays within the limit and only DEAD.NET meets it.
  const std::string before = encode_record(h, std::string(2000, 'e'));
  ASSERT_TRUE(write_file(path("DEAD.NET"), before));
  // Room for part of the header, for the header but not the body, and for all but one byte.
  for (off_t room : {off_t{10}, off_t{24}, off_t{24 + 99}}) {
    const int code = with_file_limit(static_cast<off_t>(before.size()) + room,
                                     [&] { return move_dead(h, std::string(100, 'b')) ? 0 : 1; });
    EXPECT_EQ(1, code) << room;
    EXPECT_EQ(before, read_file(path("DEAD.NET"))) << room;
  }
  // With room enough the same append goes through.
  EXPECT_EQ(0, with_file_limit(static_cast<off_t>(before.size()) + 124,
                               [&] { return move_dead(h, std::string(100, 'b')) ? 0 : 1; }));
  EXPECT_EQ(before + encode_record(h, std::string(100, 'b')), read_file(path("DEAD.NET")));
}

TEST_F(PacketFiles, DiskFullDuringAnOversizeCopyKeepsThePacket) {
  const std::string before = record(1, "older dead record");
  ASSERT_TRUE(write_file(path("DEAD.NET"), before));
  const std::string packet = record(2, std::string(kPacketBodyCapacity + 100, 'z'));
  ASSERT_TRUE(write_file(path("P.NET"), packet));
  // DEAD.NET may grow by less than one buffer: the first chunk fits, the second does not.
  const int code = with_file_limit(static_cast<off_t>(before.size() + packet.size() - 50), [&] {
    std::vector<Seen> seen;
    return walk_packet(path("P.NET"), collect(&seen)) == WalkResult::kKept ? 0 : 1;
  });
  EXPECT_EQ(0, code);
  EXPECT_EQ(before, read_file(path("DEAD.NET")));
  EXPECT_EQ(packet, read_file(path("P.NET")));
}

TEST_F(PacketFiles, FirstFreeName) {
  EXPECT_EQ(path("P0-0.007"), first_free_name(dir.path(), kImportPacketPattern, 7));
  // Taken names are found without regard to case; a gap is taken first.
  ASSERT_TRUE(write_file(path("p0-0.007"), "x"));
  ASSERT_TRUE(write_file(path("P0-1.007"), "x"));
  ASSERT_TRUE(write_file(path("P0-3.007"), "x"));
  ASSERT_TRUE(write_file(path("P0-2.008"), "x"));  // another instance's
  plat::forget_directory_cache();
  EXPECT_EQ(path("P0-2.007"), first_free_name(dir.path() + "/", kImportPacketPattern, 7));
  EXPECT_EQ(path("P0-2.007"), first_free_name(dir.path(), kImportPacketPattern, 7, 2));
  EXPECT_EQ("", first_free_name(dir.path(), kImportPacketPattern, 7, 1));
}

TEST_F(PacketFiles, EveryNumberUpTo999Taken) {
  for (int n = 0; n <= kLastPacketNumber; ++n) {
    ASSERT_TRUE(write_file(path("P1-" +
                                std::string(n < 10    ? "00"
                                            : n < 100 ? "0"
                                                      : "") +
                                std::to_string(n) + ".NET"),
                           ""));
  }
  plat::forget_directory_cache();
  EXPECT_EQ("", first_free_name(dir.path(), kInboundPacketPattern, 0));
}

TEST_F(PacketFiles, PublishNumberedTakesTheFirstFreeNameAndNeverReplaces) {
  const std::string temp = temp_name(dir.path());
  EXPECT_NE(temp, temp_name(dir.path()));  // every call a name of its own
  ASSERT_TRUE(write_file(temp, "whole"));
  ASSERT_TRUE(write_file(path("MSG.1"), "older"));
  // MSG.2 made right after the directory was read (the cached listing may not know it yet, as
  // when a second gate takes the name at the same moment): it is passed over, not replaced.
  (void)first_free_name(dir.path(), "MSG.%d", 0);
  ASSERT_TRUE(write_file(path("MSG.2"), "raced"));
  EXPECT_EQ(path("MSG.3"), publish_numbered(temp, dir.path(), "MSG.%d", 0, 1, 999));
  EXPECT_EQ("older", read_file(path("MSG.1")));
  EXPECT_EQ("raced", read_file(path("MSG.2")));
  EXPECT_EQ("whole", read_file(path("MSG.3")));
  EXPECT_FALSE(exists(temp));

  // Every number taken: the file keeps its temporary name.
  const std::string last = temp_name(dir.path());
  ASSERT_TRUE(write_file(last, "kept"));
  plat::forget_directory_cache();
  EXPECT_EQ("", publish_numbered(last, dir.path(), "MSG.%d", 0, 1, 3));
  EXPECT_EQ("kept", read_file(last));
}

TEST_F(PacketFiles, HandOverRenamesFullTemporaryPacketsAndDropsEmptyOnes) {
  ASSERT_TRUE(write_file(path("P0-00000.001"), "first"));
  ASSERT_TRUE(write_file(path("P0-00001.001"), ""));
  ASSERT_TRUE(write_file(path("P0-00002.001"), "second"));
  ASSERT_TRUE(write_file(path("P0-00000.002"), "other instance"));
  ASSERT_TRUE(write_file(path("P0-0.NET"), "already there"));
  plat::forget_directory_cache();
  EXPECT_EQ(2, hand_over_temp_packets(dir.path() + "/", 1));
  EXPECT_EQ((std::vector<std::string>{"P0-0.NET", "P0-00000.002", "P0-1.NET", "P0-2.NET"}),
            list_dir(dir.path()));
  EXPECT_EQ("already there", read_file(path("P0-0.NET")));
  EXPECT_EQ("first", read_file(path("P0-1.NET")));
  EXPECT_EQ("second", read_file(path("P0-2.NET")));
}

TEST_F(PacketFiles, HandOverUsesNumber999LastAndThenKeepsTheTemporaryName) {
  for (int n = 0; n < kLastPacketNumber; ++n) {
    ASSERT_TRUE(write_file(path("P0-" + std::to_string(n) + ".NET"), ""));
  }
  ASSERT_TRUE(write_file(path("P0-00000.003"), "first"));
  ASSERT_TRUE(write_file(path("P0-00001.003"), "second"));
  ASSERT_TRUE(write_file(path("P0-00002.003"), ""));
  plat::forget_directory_cache();
  // 999 is the last free name; after it the second packet has none and stays as it is, and
  // an empty one is still deleted.
  EXPECT_EQ(1, hand_over_temp_packets(dir.path(), 3));
  EXPECT_EQ("first", read_file(path("P0-999.NET")));
  EXPECT_EQ("second", read_file(path("P0-00001.003")));
  EXPECT_FALSE(exists(path("P0-00000.003")));
  EXPECT_FALSE(exists(path("P0-00002.003")));
  EXPECT_FALSE(exists(path("P0-1000.NET")));
}

}  // namespace
