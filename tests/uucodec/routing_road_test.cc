// What uucodec does with a decoded message, run as the network driver starts it (through a
// link in the BBS main directory) on a sample installation: packets to their network's
// directory or CHECKNET, plain mail back to SPOOL, file transfers into the BBS's file
// directories with their listing entry, descriptions unpacked by zip/unzip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/bbsdata_format.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/support.h"
#include "uucodec/listing_format.h"

namespace {

using testing_support::bin;
using testing_support::exists;
using testing_support::list_dir;
using testing_support::make_dirs;
using testing_support::read_file;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kPacket =
    std::string("\x01\x00\xFF\x7F\x00\x00\x00\x00\x05\x00", 10) + "packet body";

// The classic encoding with CR LF line ends, as a mail text stores it.
std::string uuencode(const std::string& name, const std::string& data) {
  const auto ch = [](unsigned v) { return v ? static_cast<char>(v + 32) : '`'; };
  std::string out = "begin 666 " + name + "\r\n";
  for (size_t i = 0; i < data.size(); i += 45) {
    const size_t n = std::min<size_t>(45, data.size() - i);
    out += ch(static_cast<unsigned>(n));
    for (size_t j = 0; j < n; j += 3) {
      const auto at = [&](size_t k) { return k < n ? static_cast<uint8_t>(data[i + k]) : 0u; };
      const unsigned x = at(j), y = at(j + 1), z = at(j + 2);
      out += ch(x >> 2);
      out += ch(((x & 3) << 4) | (y >> 4));
      out += ch(((y & 15) << 2) | (z >> 6));
      out += ch(z & 63);
    }
    out += "\r\n";
  }
  return out + "`\r\nend\r\n\r\n";
}

std::string without_cr(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

std::string record(const uint8_t* raw, size_t size) {
  return std::string(reinterpret_cast<const char*>(raw), size);
}

std::string net_records(const std::vector<NetRecord>& nets) {
  std::string bytes;
  for (const NetRecord& n : nets) {
    uint8_t raw[kNetRecordSize] = {};
    encode_net_record(n, raw);
    bytes += record(raw, sizeof raw);
  }
  return bytes;
}

// The SMW.DAT notes in order.
std::vector<std::string> notes(const std::string& smw) {
  std::vector<std::string> out;
  for (size_t at = 0; at + kShortMessageSize <= smw.size(); at += kShortMessageSize)
    out.push_back(std::string(smw.c_str() + at));
  return out;
}

struct Bbs : testing_support::SampleBbs {
  const TempDir& root = dir;
  std::string program = link_program("uucodec");
  std::string inbound = SampleBbs::inbound();

  explicit Bbs(const InstallationPlan& plan = {}) : SampleBbs(plan) {}
  void message(const std::string& name, const std::string& text) const {
    ASSERT_TRUE(write_file(inbound + name, text));
  }
  RunResult decode(const std::string& name) const {
    RunOptions options;
    options.cwd = inst.bbs_dir;
    return run(program, {"-decode", name, inbound, inst.net_data}, options);
  }
  std::string data(const std::string& name) const { return read_file(inst.data_dir + name); }
  // NEWS.LOG of a directory, line ends as the program meant them.
  std::string log(const std::string& dir) const { return without_cr(read_file(dir + "NEWS.LOG")); }
  // Nothing of the message or of the decoder's temporary files is left in the inbound folder.
  std::vector<std::string> inbound_files() const {
    std::vector<std::string> left;
    for (const std::string& n : list_dir(inbound))
      if (n != "NEWS.LOG") left.push_back(n);
    return left;
  }
};

// --- packets ---------------------------------------------------------------------------------

// The network line names MAINNET in small letters with blanks around it; the record named Main
// takes it, so the packet goes to that network's directory, not to the one on the command line.
TEST(UucodecPacket, KnownNetworkGetsTheNextInboundPacket) {
  Bbs bbs;
  make_dirs(bbs.root / "mainnet");
  ASSERT_TRUE(write_file(bbs.inst.data_dir + "NETWORKS.DAT",
                         net_records({{"OTHER", "..\\other\\"}, {"Main", "..\\MAINNET"}})));
  const std::string text =
      "From: hub@example.org\r\nnet:    mainnet  \r\n\r\n" + uuencode("P0-12.NET", kPacket);
  for (const char* want : {"P1-000.NET", "P1-001.NET"}) {
    bbs.message("PKT0001.MSG", text);
    const RunResult r = bbs.decode("PKT0001.MSG");
    EXPECT_EQ(2, r.exit_code) << r.out;
    EXPECT_EQ(kPacket, read_file(bbs.root / "mainnet/" + want)) << r.out;
    EXPECT_TRUE(bbs.inbound_files().empty());
  }
  EXPECT_EQ((std::vector<std::string>{"P1-000.NET", "P1-001.NET"}), list_dir(bbs.root / "mainnet"));
  EXPECT_FALSE(exists(bbs.inst.net_data + "P1-000.NET"));
  EXPECT_EQ("", bbs.log(bbs.root / "mainnet/"));
}

// The sample's own network: its directory is the one the driver named.
TEST(UucodecPacket, SampleNetwork) {
  Bbs bbs;
  bbs.message("PKT0001.MSG", "NET: TOVEX\r\n\r\n" + uuencode("P0-12.NET", kPacket));
  const RunResult r = bbs.decode("PKT0001.MSG");
  EXPECT_EQ(2, r.exit_code);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(kPacket, read_file(bbs.inst.net_data + "P1-000.NET"));
  EXPECT_TRUE(bbs.inbound_files().empty());
}

TEST(UucodecPacket, UnknownNetworkGoesToChecknet) {
  Bbs bbs;
  bbs.message("PKT0001.MSG", "NET: NOWHERE\r\n\r\n" + uuencode("P0-12.NET", kPacket));
  const RunResult r = bbs.decode("PKT0001.MSG");
  EXPECT_EQ(2, r.exit_code);
  EXPECT_EQ(kPacket, read_file(bbs.inst.net_data + "CHECKNET/P1-000.NET"));
  const std::string line = "\n ! Unknown network NOWHERE in P0-12.NET - moved to CHECKNET.";
  EXPECT_EQ(line, r.out);
  // The last network read (the sample's only one) keeps the log.
  EXPECT_EQ(line, bbs.log(bbs.inst.net_data));
  EXPECT_TRUE(bbs.inbound_files().empty());
  EXPECT_FALSE(exists(bbs.inst.net_data + "P1-000.NET"));
}

// Without NETWORKS.DAT no network is known: a packet naming one is kept for the operator.
TEST(UucodecPacket, NoNetworkListMeansUnknown) {
  Bbs bbs;
  ASSERT_EQ(0, unlink((bbs.inst.data_dir + "NETWORKS.DAT").c_str()));
  bbs.message("PKT0001.MSG", "NET: TOVEX\r\n\r\n" + uuencode("P0-12.NET", kPacket));
  const RunResult r = bbs.decode("PKT0001.MSG");
  EXPECT_EQ(2, r.exit_code);
  EXPECT_EQ(kPacket, read_file(bbs.inst.net_data + "CHECKNET/P1-000.NET"));
  EXPECT_NE(std::string::npos,
            r.out.find("\n ! Unknown network TOVEX in P0-12.NET - moved to CHECKNET."));
}

TEST(UucodecPacket, NoNetworkLineStaysInTheArrivalNetwork) {
  Bbs bbs;
  bbs.message("pkt0002.msg", uuencode("p0-12.net", kPacket));
  const RunResult r = bbs.decode("pkt0002.msg");
  EXPECT_EQ(2, r.exit_code);
  EXPECT_EQ(kPacket, read_file(bbs.inst.net_data + "P1-000.NET"));
  // Logged, not echoed, while no network has been read: to NEWS.LOG where the run stands.
  EXPECT_EQ("\n \xFE No network specified in p0-12.net packet.", bbs.log(bbs.inbound));
  EXPECT_EQ(std::string::npos, r.out.find("No network specified\n \xFE")) << r.out;
  EXPECT_TRUE(bbs.inbound_files().empty());
}

// A network whose directory does not exist: the packet is not dropped into the BBS main
// directory; it stays in the inbound folder under its own name and the job counts as not done.
TEST(UucodecPacket, MissingNetworkDirectoryKeepsThePacket) {
  Bbs bbs;
  ASSERT_TRUE(
      write_file(bbs.inst.data_dir + "NETWORKS.DAT", net_records({{"GONE", "..\\gone\\"}})));
  bbs.message("PKT0001.MSG", "NET: GONE\r\n\r\n" + uuencode("P0-12.NET", kPacket));
  const RunResult r = bbs.decode("PKT0001.MSG");
  EXPECT_EQ(0, r.exit_code);
  EXPECT_NE(std::string::npos,
            r.out.find("\n \xFE Error creating " + bbs.inst.bbs_dir + "..\\gone\\P1-000.NET"))
      << r.out;
  EXPECT_EQ((std::vector<std::string>{"P0-12.NET"}), bbs.inbound_files());
  EXPECT_EQ(kPacket, read_file(bbs.inbound + "P0-12.NET"));
  EXPECT_FALSE(exists(bbs.inst.bbs_dir + "P1-000.NET"));
}

// Only a message named PKT* carries a packet: any other .NET file is a file transfer.
TEST(UucodecPacket, NetFileInAnotherMessageIsATransfer) {
  Bbs bbs;
  bbs.message("MSG0001.MSG", "NET: TOVEX\r\n\r\n" + uuencode("P0-12.NET", kPacket));
  EXPECT_EQ(2, bbs.decode("MSG0001.MSG").exit_code);
  EXPECT_EQ(kPacket, read_file(bbs.files("sysop") + "P0-12.NET"));
  EXPECT_FALSE(exists(bbs.inst.net_data + "P1-000.NET"));
}

// --- messages that are no packets --------------------------------------------------------------

TEST(UucodecPlainMail, BackToSpool) {
  Bbs bbs;
  for (const char* want : {"UNK-0000.MSG", "UNK-0001.MSG"}) {
    bbs.message("PKT0003.MSG", "From: someone@example.org\r\n\r\nJust words.\r\n");
    const RunResult r = bbs.decode("PKT0003.MSG");
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("From: someone@example.org\r\n\r\nJust words.\r\n",
              read_file(bbs.inst.net_data + "SPOOL/" + want));
  }
  EXPECT_TRUE(bbs.inbound_files().empty());
}

TEST(UucodecDamaged, SecondOfTheSameNameGetsANumberAndTheOperatorANote) {
  Bbs bbs;
  std::string text = uuencode("X.BIN", std::string(100, 'x'));
  text.erase(text.find('\n') + 5, 3);  // the first data line loses three characters
  for (int round = 0; round < 2; ++round) {
    bbs.message("FILE.MSG", text);
    EXPECT_EQ(0, bbs.decode("FILE.MSG").exit_code);
  }
  EXPECT_EQ((std::vector<std::string>{"FILE.000", "FILE.MSG"}),
            list_dir(bbs.inst.net_data + "CHECKNET"));
  const std::string note = "Checksum error decoding FILE.MSG - moved to CHECKNET!";
  EXPECT_EQ((std::vector<std::string>{note, note}), notes(bbs.data("SMW.DAT")));
  EXPECT_EQ("\n \xFE " + note + "\n \xFE " + note, bbs.log(bbs.inst.bbs_dir));
  EXPECT_TRUE(bbs.inbound_files().empty());
}

// CHECKNET or SPOOL gone: a message that cannot be moved there stays in the inbound folder as
// it came, and the operator's note says it is not in CHECKNET; plain mail goes without a word.
TEST(UucodecDamaged, MissingFolderKeepsTheMessageWhereItIs) {
  std::string damaged = uuencode("X.BIN", std::string(100, 'x'));
  damaged.erase(damaged.find('\n') + 5, 3);
  std::string endless = uuencode("X.BIN", "x");
  endless.erase(endless.find("end\r\n"));
  struct Case {
    const char* folder;  // removed before the run
    std::string text;
    std::string note;  // empty: none
  };
  const Case cases[] = {
      {"CHECKNET", damaged, "Checksum error decoding FILE.MSG - could not move to CHECKNET!"},
      {"CHECKNET", endless, "No 'end' found in FILE.MSG - could not move to CHECKNET!"},
      {"SPOOL", "From: someone@example.org\r\n\r\nJust words.\r\n", ""},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    ASSERT_EQ(0, rmdir((bbs.inst.net_data + c.folder).c_str())) << c.folder;
    bbs.message("FILE.MSG", c.text);
    const RunResult r = bbs.decode("FILE.MSG");
    EXPECT_EQ(0, r.exit_code) << c.note;
    EXPECT_EQ((std::vector<std::string>{"FILE.MSG"}), bbs.inbound_files()) << c.note;
    EXPECT_EQ(c.text, read_file(bbs.inbound + "FILE.MSG")) << c.note;
    if (c.note.empty()) {
      EXPECT_EQ("", r.out);
      EXPECT_FALSE(exists(bbs.inst.data_dir + "SMW.DAT"));
    } else {
      EXPECT_NE(std::string::npos, r.out.find("\n \xFE " + c.note)) << r.out;
      EXPECT_EQ(std::vector<std::string>{c.note}, notes(bbs.data("SMW.DAT")));
    }
  }
}

// --- file transfers ------------------------------------------------------------------------------

uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// A listing entry read back from its bytes, independently of the code that wrote it.
struct Entry {
  std::string name, description, date, origin;
  uint16_t flags;
  uint32_t time, size;
  std::string bytes;
};

// The listing's header count and its entries.
std::vector<Entry> entries(const std::string& listing, uint32_t* count) {
  std::vector<Entry> out;
  *count = 0;
  if (listing.size() < kListingRecordSize) return out;
  EXPECT_EQ(std::string("|MARKER|\0", 9), listing.substr(0, 9));
  *count = u32_at(listing, 140);
  for (size_t at = kListingRecordSize; at + kListingRecordSize <= listing.size();
       at += kListingRecordSize) {
    const std::string r = listing.substr(at, kListingRecordSize);
    out.push_back(
        {std::string(r.c_str()), std::string(r.c_str() + 13), std::string(r.c_str() + 72),
         std::string(r.c_str() + 81),
         static_cast<uint16_t>(static_cast<uint8_t>(r[134]) | static_cast<uint8_t>(r[135]) << 8),
         u32_at(r, 136), u32_at(r, 140), r});
  }
  return out;
}

// A transfer for file area 1, the dir_type of directory 1: filed there without any FDLFTS.CFG,
// with a listing entry whose every byte is pinned, and two notes for the operator.
TEST(UucodecTransfer, IntoNumberedDirectoryWithItsEntry) {
  Bbs bbs;
  const std::string content(3000, 'r');
  bbs.message("FILE0001.MSG",
              "Subject: readme\r\nDescription: Read this first\r\nFDL Type: 1\r\n"
              "Originating System: Far Away BBS\r\n\r\n" +
                  uuencode("readme.txt", content));
  const time_t before = time(nullptr);
  const RunResult r = bbs.decode("FILE0001.MSG");
  const time_t after = time(nullptr);
  EXPECT_EQ(2, r.exit_code) << r.out;
  EXPECT_EQ(content, read_file(bbs.files("general") + "readme.txt"));
  EXPECT_TRUE(bbs.inbound_files().empty());

  uint32_t count;
  const std::vector<Entry> listed = entries(bbs.data("GENERAL.DIR"), &count);
  ASSERT_EQ(1u, listed.size());
  EXPECT_EQ(1u, count);
  const Entry& e = listed[0];
  EXPECT_GE(e.time, static_cast<uint32_t>(before));
  EXPECT_LE(e.time, static_cast<uint32_t>(after));
  struct tm local;
  const time_t at = e.time;
  localtime_r(&at, &local);
  char date[16];
  strftime(date, sizeof date, "%m/%d/%y", &local);

  std::string want(kListingRecordSize, '\0');
  want.replace(0, 12, "README  .TXT");
  want.replace(13, 15, "Read this first");
  want.replace(72, 8, date);
  want.replace(81, 12, "Far Away BBS");
  want[132] = 1;
  memcpy(want.data() + 136, listed[0].bytes.data() + 136, 4);  // the time, checked above
  want.replace(140, 4, std::string("\xB8\x0B\0\0", 4));        // 3000 bytes
  EXPECT_EQ(want, listed[0].bytes);
  EXPECT_FALSE(exists(bbs.inst.data_dir + "GENERAL.EXT"));

  const std::string received = "Received : readme.txt (FDL 1)";
  const std::string uploaded = "FDL : README  .TXT uploaded on General Files";
  EXPECT_EQ((std::vector<std::string>{received, uploaded}), notes(bbs.data("SMW.DAT")));
  // The run logs where it stands: the inbound folder until the directory is found, then the
  // BBS main directory. Nothing else is said.
  EXPECT_EQ("\n \xFE " + received + "\n - Total dirs 3", bbs.log(bbs.inbound));
  // The data directory as CONFIG.DAT gives it, behind the BBS main directory.
  EXPECT_EQ("\n \xFE Creating new directory " + bbs.inst.bbs_dir + "DATA\\GENERAL.DIR.\n \xFE " +
                uploaded,
            bbs.log(bbs.inst.bbs_dir));
}

// Header texts longer than their fields are cut, never into the next field.
TEST(UucodecTransfer, LongTextsAreCutToTheEntryFields) {
  Bbs bbs;
  const std::string description(70, 'd'), origin(60, 'o');
  bbs.message("FILE0001.MSG", "FDL Type: 1\r\nDescription: " + description +
                                  "\r\nOriginating System: " + origin + "\r\n\r\n" +
                                  uuencode("A.TXT", "a"));
  ASSERT_EQ(2, bbs.decode("FILE0001.MSG").exit_code);
  uint32_t count;
  const std::vector<Entry> listed = entries(bbs.data("GENERAL.DIR"), &count);
  ASSERT_EQ(1u, listed.size());
  EXPECT_EQ(description.substr(0, 58), listed[0].description);
  EXPECT_EQ(origin.substr(0, 39), listed[0].origin);
  EXPECT_EQ(1u, listed[0].size);
}

// A number nobody knows, and no FDLFTS.CFG: the operator's directory, with the reasons.
TEST(UucodecTransfer, IntoOperatorsDirectory) {
  Bbs bbs;
  bbs.message("FILE0001.MSG", "FDL Type: 7\r\n\r\n" + uuencode("TOOL.ZIP", "not really a zip"));
  const RunResult r = bbs.decode("FILE0001.MSG");
  EXPECT_EQ(2, r.exit_code);
  EXPECT_EQ("not really a zip", read_file(bbs.files("sysop") + "TOOL.ZIP"));
  EXPECT_EQ(
      "\n \xFE Received : TOOL.ZIP (FDL 7)\n - Total dirs 3"
      "\n \xFE FDL 7 not in DIREDIT... checking FDLFTS.CFG."
      "\n \xFE FDLFTS.CFG does not exist... uploading to Sysop."
      "\n \xFE FDL 7 not defined in FDLFTS.CFG... uploading to Sysop.",
      bbs.log(bbs.inbound));
  uint32_t count;
  EXPECT_EQ(1u, entries(bbs.data("SYSOP.DIR"), &count).size());
  EXPECT_EQ(1u, count);
}

// FDLFTS.CFG in the arrival network's directory: a directory line for the number, and the
// directory for files nobody asked for. A line with too few fields is skipped and said so.
TEST(UucodecTransfer, ThroughFdlftsCfg) {
  Bbs bbs;
  ASSERT_TRUE(
      write_file(bbs.inst.net_data + "FDLFTS.CFG",
                 ": file areas of this system\r\nFDL 7\r\nFDL 7 TEXT Y\r\nNOREQUEST_DIR GEN\r\n"));
  bbs.message("FILE0001.MSG",
              "FDL Type: 7\r\nDescription: Poems\r\n\r\n" + uuencode("POEMS.TXT", "roses"));
  RunResult r = bbs.decode("FILE0001.MSG");
  EXPECT_EQ(2, r.exit_code);
  EXPECT_EQ("roses", read_file(bbs.files("texts") + "POEMS.TXT"));
  EXPECT_NE(std::string::npos, r.out.find("\n ! Line 'FDL 7' of " + bbs.inst.net_data +
                                          "FDLFTS.CFG has fewer than three fields - skipped."))
      << r.out;

  // Without a number: the no-request directory, and the description and origin of such files.
  bbs.message("FILE0002.MSG", "Description: ignored\r\nOriginating System: ignored too\r\n\r\n" +
                                  uuencode("FREE.TXT", "gift"));
  r = bbs.decode("FILE0002.MSG");
  EXPECT_EQ(2, r.exit_code);
  EXPECT_EQ("gift", read_file(bbs.files("general") + "FREE.TXT"));
  uint32_t count;
  const std::vector<Entry> listed = entries(bbs.data("GENERAL.DIR"), &count);
  ASSERT_EQ(1u, listed.size());
  EXPECT_EQ("[No Description Found]", listed[0].description);
  EXPECT_EQ("Tovex Transfer", listed[0].origin);
  EXPECT_EQ("\n \xFE Received transferred file : FREE.TXT.\n - Total dirs 3",
            bbs.log(bbs.inbound).substr(bbs.log(bbs.inbound).rfind("\n \xFE Received")));
}

// A name that is taken in the directory sends the new file to CHECKNET; one that is only in the
// listing is filed and left unlisted.
TEST(UucodecTransfer, TakenNameOrListedName) {
  Bbs bbs;
  ASSERT_TRUE(write_file(bbs.files("general") + "OLD.TXT", "the old one"));
  bbs.message("FILE0001.MSG", "FDL Type: 1\r\n\r\n" + uuencode("OLD.TXT", "the new one"));
  RunResult r = bbs.decode("FILE0001.MSG");
  EXPECT_EQ(2, r.exit_code);
  EXPECT_EQ("the old one", read_file(bbs.files("general") + "OLD.TXT"));
  EXPECT_EQ("the new one", read_file(bbs.inst.net_data + "CHECKNET/OLD.TXT"));
  EXPECT_NE(std::string::npos,
            r.out.find("\n \xFE " + bbs.files("general") + "OLD.TXT already exists"))
      << r.out;
  EXPECT_TRUE(bbs.inbound_files().empty());

  bbs.message("FILE0002.MSG", "FDL Type: 1\r\n\r\n" + uuencode("new.txt", "one"));
  ASSERT_EQ(2, bbs.decode("FILE0002.MSG").exit_code);
  ASSERT_EQ(0, unlink((bbs.files("general") + "new.txt").c_str()));
  bbs.message("FILE0003.MSG", "FDL Type: 1\r\n\r\n" + uuencode("NEW.TXT", "two"));
  r = bbs.decode("FILE0003.MSG");
  EXPECT_EQ(2, r.exit_code);
  EXPECT_EQ("two", read_file(bbs.files("general") + "NEW.TXT"));
  EXPECT_NE(std::string::npos, r.out.find("\n \xFE NEW     .TXT already in General Files."))
      << r.out;
  uint32_t count;
  EXPECT_EQ(1u, entries(bbs.data("GENERAL.DIR"), &count).size());
}

// A file directory whose folder is gone: the file is not dropped into the BBS main directory
// (where the gone path would once have led) but waits in CHECKNET.
TEST(UucodecTransfer, GoneDirectoryMeansChecknet) {
  Bbs bbs;
  ASSERT_EQ(0, rmdir(bbs.files("general").c_str()));
  bbs.message("FILE0001.MSG", "FDL Type: 1\r\n\r\n" + uuencode("A.TXT", "a"));
  const RunResult r = bbs.decode("FILE0001.MSG");
  EXPECT_EQ(2, r.exit_code);
  EXPECT_EQ("a", read_file(bbs.inst.net_data + "CHECKNET/A.TXT"));
  EXPECT_NE(std::string::npos,
            r.out.find("\n \xFE Error copying " + bbs.inst.bbs_dir + "FILES\\general\\A.TXT"))
      << r.out;
  EXPECT_FALSE(exists(bbs.inst.bbs_dir + "A.TXT"));
  EXPECT_TRUE(bbs.inbound_files().empty());
}

// Without directories (max_dirs smaller than DIRS.DAT) the transfer waits in CHECKNET.
TEST(UucodecTransfer, NoDirectoriesMeansChecknet) {
  InstallationPlan plan;
  plan.max_dirs = 2;
  Bbs bbs(plan);
  bbs.message("FILE0001.MSG", "FDL Type: 1\r\n\r\n" + uuencode("A.TXT", "a"));
  const RunResult r = bbs.decode("FILE0001.MSG");
  EXPECT_EQ(2, r.exit_code);
  EXPECT_EQ("a", read_file(bbs.inst.net_data + "CHECKNET/A.TXT"));
  EXPECT_NE(std::string::npos,
            bbs.log(bbs.inbound)
                .find("\n - Total dirs 2\n \xFE Moving " + bbs.inbound + "A.TXT to CHECKNET"));
}

// --- descriptions from archives ----------------------------------------------------------------

struct Zipped {
  std::string name;
  std::string content;
};

std::string zip_of(const TempDir& dir, const std::vector<Zipped>& files) {
  const std::string work = dir / "zipwork";
  make_dirs(work);
  std::vector<std::string> args = {"zip", "-q", "-j", work + "/out.zip"};
  for (const Zipped& f : files) {
    EXPECT_TRUE(write_file(work + "/" + f.name, f.content));
    args.push_back(work + "/" + f.name);
  }
  const RunResult r = run("/usr/bin/env", args);
  EXPECT_EQ(0, r.exit_code) << r.err;
  const std::string bytes = read_file(work + "/out.zip");
  for (const Zipped& f : files) unlink((work + "/" + f.name).c_str());
  unlink((work + "/out.zip").c_str());
  return bytes;
}

TEST(UucodecDescription, FromTheArchiveOrTheMessage) {
  REQUIRE_PEER("zip");
  REQUIRE_PEER("unzip");
  struct Case {
    const char* what;
    std::vector<Zipped> files;
    std::string description;
    std::string ext;  // empty: no extended description, no flag
  };
  const Case cases[] = {
      {"FILE_ID.DIZ of three lines",
       {{"FILE_ID.DIZ", "Best tool ever\r\nSecond line\r\nThird line\r\n"}, {"TOOL.EXE", "MZ"}},
       "Best tool ever",
       "Second line\r\nThird line\r\n"},
      {"one-line FILE_ID.DIZ", {{"FILE_ID.DIZ", "Just one line\r\n"}}, "Just one line", ""},
      {"DESC.SDI only", {{"DESC.SDI", "From the SDI\r\n"}, {"README", "r"}}, "From the SDI", ""},
      {"both: FILE_ID.DIZ first",
       {{"DESC.SDI", "From the SDI\r\n"}, {"FILE_ID.DIZ", "From the DIZ\r\n"}},
       "From the DIZ",
       ""},
      {"neither", {{"README", "r"}}, "From the message", ""},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    bbs.message("FILE0001.MSG", "FDL Type: 1\r\nDescription: From the message\r\n\r\n" +
                                    uuencode("Tool.zip", zip_of(bbs.root, c.files)));
    const RunResult r = bbs.decode("FILE0001.MSG");
    EXPECT_EQ(2, r.exit_code) << c.what;
    EXPECT_TRUE(exists(bbs.files("general") + "Tool.zip")) << c.what;
    uint32_t count;
    const std::vector<Entry> listed = entries(bbs.data("GENERAL.DIR"), &count);
    ASSERT_EQ(1u, listed.size()) << c.what;
    EXPECT_EQ(c.description, listed[0].description) << c.what;
    if (c.ext.empty()) {
      EXPECT_EQ(0, listed[0].flags) << c.what;
      EXPECT_FALSE(exists(bbs.inst.data_dir + "GENERAL.EXT")) << c.what;
    } else {
      EXPECT_EQ(kExtendedDescriptionFlag, listed[0].flags) << c.what;
      EXPECT_EQ(std::string("TOOL    .ZIP\0", 13) +
                    std::string(1, static_cast<char>(c.ext.size())) + std::string(1, '\0') + c.ext,
                bbs.data("GENERAL.EXT"))
          << c.what;
    }
    // The unpacked description files do not stay behind.
    EXPECT_TRUE(bbs.inbound_files().empty())
        << c.what << testing::PrintToString(bbs.inbound_files());
  }
}

// An archive program that cannot be started is reported; the file is filed all the same, with
// the message's description.
TEST(UucodecDescription, MissingArchiverIsReportedAndTheFileFiled) {
  REQUIRE_PEER("zip");
  InstallationPlan plan;
  Archiver broken;
  broken.arc_extension = "ZIP";
  broken.arc_command_1 = "NOSUCHARC -x %1 %2";
  plan.archivers = {broken};
  Bbs bbs(plan);
  bbs.message("FILE0001.MSG",
              "FDL Type: 1\r\nDescription: From the message\r\n\r\n" +
                  uuencode("TOOL.ZIP", zip_of(bbs.root, {{"FILE_ID.DIZ", "In the zip\r\n"}})));
  const RunResult r = bbs.decode("FILE0001.MSG");
  EXPECT_EQ(2, r.exit_code);
  EXPECT_TRUE(exists(bbs.files("general") + "TOOL.ZIP"));
  EXPECT_NE(std::string::npos,
            r.out.find("\n ! Archiver could not be run: " + bbs.inst.bbs_dir + "NOSUCHARC -x " +
                       bbs.files("general") + "TOOL.ZIP FILE_ID.DIZ DESC.SDI"))
      << r.out;
  uint32_t count;
  const std::vector<Entry> listed = entries(bbs.data("GENERAL.DIR"), &count);
  ASSERT_EQ(1u, listed.size());
  EXPECT_EQ("From the message", listed[0].description);
  EXPECT_NE(std::string::npos, r.out.find("FDL : TOOL    .ZIP uploaded on General Files")) << r.out;
}

}  // namespace
