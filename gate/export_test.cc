#include "gate/export.h"

#include <gtest/gtest.h>

#include <string>

#include "common/packet.h"
#include "gate/test_dirs.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/support.h"

namespace {

using testing_support::read_file;
using testing_support::write_file;

TEST(Stripcolors, KeepsPrintableBytesAndTabOnly) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"\x03" "5red\x03" "0 text", "red text"},
      {"end\x03", "end"},  // a colour byte at the very end goes alone
      {"tab\there", "tab\there"},
      {"cr\r\nlf \x01\x7F\xE3\xFE~", "crlf ~"},
      {"\x03\x03" "x", "x"},  // the second 0x03 is the first one's colour digit
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    stripcolors(text);
    EXPECT_EQ(c.want, text) << testing::PrintToString(c.in);
  }
}

TEST(ConvertText, CodesAreDroppedAndLinesCentred) {
  struct Case {
    std::string in, want, references;
  };
  const std::string line78(78, 'x');
  const Case cases[] = {
      // Centring: 10 characters get (80 - 11) / 2 spaces; 78 or more get none.
      {"\x02" "0123456789\r\nnext", std::string(34, ' ') + "0123456789\r\nnext", ""},
      {"\x02" + line78 + "\r\n", line78 + "\r\n", ""},
      // A 0xE3 that ends the centred line is a CR from then on.
      {"\x02" "abc\xE3" "d\xE3", std::string(38, ' ') + "abc\rd\xE3", ""},
      {"\x02", std::string(39, ' '), ""},
      // Pipe codes need two digits; colour codes take their byte along.
      {"|03Hello", "Hello", ""},
      {"|3Hello |x1 a|0", "|3Hello |x1 a|0", ""},
      {"\x03" "1red\x03", "red", ""},
      {"a\x01" "b\x7F" "c\xE3\xFE", "abc\xE3\xFE", ""},
      // A control line goes through its CR; the LF after it stays.
      {"\x04" "0RMessage-ID: <m@x>\r\nText\r\n", "\nText\r\n", ""},
      {"\x04" "0RReferences:  <a@x> <b@y> \r\nText", "\nText", "<a@x> <b@y>"},
      // Every control line empties references: only a last one counts.
      {"\x04" "0RReferences: <a@x>\r\n\x04" "0RReply-To: r@x\r\nT", "\n\nT", ""},
      {"\x04" "0Rreferences:<a@x>", "", "<a@x>"},
      {"\x04x stays", "\x04x stays", ""},
  };
  for (const Case& c : cases) {
    OutMessage m;
    ASSERT_TRUE(convert_text(c.in, &m)) << testing::PrintToString(c.in);
    EXPECT_EQ(c.want, m.converted_text) << testing::PrintToString(c.in);
    EXPECT_EQ(c.references, m.references) << testing::PrintToString(c.in);
  }

  // A control line without a CR ends after 254 bytes; the rest is text again.
  OutMessage m;
  ASSERT_TRUE(convert_text("\x04" "1" + std::string(252, 'c') + "tail", &m));
  EXPECT_EQ("tail", m.converted_text);
  // 254 bytes are the whole limit: a CR after them is not part of the line.
  ASSERT_TRUE(convert_text("\x04" "1" + std::string(251, 'c') + "\r\nT", &m));
  EXPECT_EQ("\nT", m.converted_text);
  ASSERT_TRUE(convert_text("\x04" "1" + std::string(252, 'c') + "\r\nT", &m));
  EXPECT_EQ("\r\nT", m.converted_text);
}

TEST(ConvertText, TextThatWouldOverrunItsBufferIsRefused) {
  OutMessage m;
  EXPECT_TRUE(convert_text(std::string(kConvertedCapacity - 1, 'a'), &m));
  EXPECT_EQ(kConvertedCapacity - 1, m.converted_text.size());
  EXPECT_FALSE(convert_text(std::string(kConvertedCapacity, 'a'), &m));
  // Centring adds up to 39 spaces a line: 3 body bytes become 41.
  std::string centred;
  for (int i = 0; i < 1000; ++i) centred += "\x02\r\n";
  EXPECT_FALSE(convert_text(centred, &m));
  EXPECT_LE(m.converted_text.size(), kConvertedCapacity - 1);
}

// A record from a foreign system (no USER.LST needed) with the given text.
struct Foreign {
  GateDirs dirs;
  GateRun run;
  Foreign() { run.own_system = 1; }
  RecordVerdict read(uint16_t main_type, const std::string& target, const std::string& text,
                     OutMessage* m, uint16_t from_system = 345,
                     const std::string& sender = "Ann Smith #99 @1") {
    PacketHeader h;
    h.to_system = kInternetSystem;
    h.from_system = from_system;
    h.from_user = 12;
    h.main_type = main_type;
    PacketBody pieces;
    pieces.target_name = target;
    pieces.title = "Subject \x03" "3line";
    pieces.sender_line = sender;
    pieces.date_line = "Wed Jun 30 21:49:08 1993";
    pieces.message_text = text;
    return read_record(run, h, build_body(main_type, pieces), m);
  }
};

TEST(ReadRecord, ForeignAuthorTitleReplyAndAddresseeLines) {
  Foreign f;
  struct Case {
    std::string text;
    std::string title, recipient, converted;
  };
  const Case cases[] = {
      {"Body\r\n", "Subject line", "ALL", "Body\r\n"},
      {"RE: Lunch\r\nBody", "Re: Lunch", "ALL", "Body"},
      {"re: Re: Lunch\r\nBody", "Re: Lunch", "ALL", "Body"},
      {"RE: " + std::string(90, 't') + "\r\n", "Re: " + std::string(80, 't'), "ALL", ""},
      {"RE: Lunch\nBcc: all@example.org\x03" "1\r\n", "Re: LunchBcc: all@example.org", "ALL", ""},
      {"TO: Bob Jones <bob@example.org>\r\nBody", "Subject line", "bob@example.org", "Body"},
      {"TO: \"Bob\" <bob@example.org>\r\n", "Subject line", "\"Bob\" <bob@example.org>", ""},
      {"BY: bob@example.org (Bob) <b>\r\n", "Subject line", "bob@example.org (Bob) <b>", ""},
      {"TO: Bob <bob@example.org\r\n", "Subject line", "bob@example.org", ""},
      {"RE: Lunch\r\nBY: Bob\x03" "1!\r\nBody", "Re: Lunch", "Bob!", "Body"},
      {"to: lower case is text\r\n", "Subject line", "ALL", "to: lower case is text\r\n"},
  };
  for (const Case& c : cases) {
    OutMessage m;
    ASSERT_EQ(RecordVerdict::kExport, f.read(kMainNewPost, "TEST", c.text, &m)) << c.text;
    EXPECT_EQ(c.title, m.title) << c.text;
    EXPECT_EQ(c.recipient, m.recipient) << c.text;
    EXPECT_EQ(c.converted, m.converted_text) << c.text;
    EXPECT_EQ("Ann Smith #12 @345", m.author);
    EXPECT_EQ("TEST", m.subtype_text);
    EXPECT_EQ("TEST", f.run.target_subtype);
    EXPECT_EQ(kNoNamingMode, m.naming_mode);
  }

  // From the Internet the sender line is the author, without a system suffix.
  OutMessage m;
  ASSERT_EQ(RecordVerdict::kExport,
            f.read(kMainEmailByName, "ann@example.org", "Hi", &m, kInternetSystem,
                   "  john@example.net (John \x03" "2Doe)  "));
  EXPECT_EQ("john@example.net (John Doe)", m.author);
  EXPECT_EQ("ann@example.org", m.recipient);
  EXPECT_EQ("", f.run.target_subtype);
}

TEST(ReadRecord, RecordsThatCannotBeExportedSafelyGoToDeadNet) {
  Foreign f;
  OutMessage m;
  // A subtype becomes part of file names: it must stay inside its folder and fit 7 characters.
  for (const char* target : {"", "../X", "A/B", "C:X", "A\\B", "LONGNAME"}) {
    EXPECT_EQ(RecordVerdict::kDead, f.read(kMainNewPost, target, "Body", &m)) << target;
  }
  EXPECT_EQ(RecordVerdict::kExport, f.read(kMainNewPost, "SEVEN77", "Body", &m));
  // Mail from a foreign system names its recipient in the text, or nowhere.
  EXPECT_EQ(RecordVerdict::kDead, f.read(kMainEmailByName, "CHATTER", "Body", &m));
  EXPECT_EQ(RecordVerdict::kDead, f.read(kMainSsm, "CHATTER", "Body", &m));
  EXPECT_EQ(RecordVerdict::kExport, f.read(kMainSsm, "CHATTER", "TO: bob@example.org\r\n", &m));
  EXPECT_EQ("bob@example.org", m.recipient);
  // Without a target name it is mail without a list name, not a name outside its folder.
  EXPECT_EQ(RecordVerdict::kExport, f.read(kMainEmailByName, "", "BY: ann@example.org\r\n", &m));
  EXPECT_EQ("ann@example.org", m.recipient);
  EXPECT_EQ("", m.subtype_text);
  EXPECT_EQ("", f.run.target_subtype);
  // A recipient that does not fit is not cut into another address.
  EXPECT_EQ(RecordVerdict::kDead,
            f.read(kMainEmailByName, std::string(81, 'r'), "Body", &m, kInternetSystem));
  // Nor is one with a line break let into the To line.
  EXPECT_EQ(RecordVerdict::kDead,
            f.read(kMainEmailByName, "a@example.org\nBcc: b@example.org", "Body", &m, 1));
  // A text too long once converted.
  EXPECT_EQ(RecordVerdict::kDead,
            f.read(kMainNewPost, "TEST", std::string(kConvertedCapacity, 'x'), &m));
  const std::string log = read_file(f.dirs.net + "NEWS.LOG");
  EXPECT_NE(std::string::npos,
            log.find("\r\n ! Subtype \"../X\" cannot be part of a file name... moving to DEAD.NET."))
      << log;
  EXPECT_NE(std::string::npos,
            log.find("\r\n ! Recipient of \"Subject line\" is not an address... moving to DEAD.NET."))
      << log;
  EXPECT_NE(std::string::npos,
            log.find("\r\n ! Subtype LONGNAME is longer than 7 characters... moving to DEAD.NET."));
  EXPECT_NE(std::string::npos,
            log.find("\r\n ! Mail from @345 names no recipient (no BY: or TO: line)... moving to "
                     "DEAD.NET."));
}

TEST(ReadRecord, LocalMailKeepsItsTargetAsRecipient) {
  GateDirs dirs;
  dirs.users({{"SYSOP", "Sam Sysop", 0}, {"ALICE", "Alice Archer", 0}});
  GateRun run = dirs.run();
  run.own_system = 1;
  run.pop_domain = "bbs.example";
  for (uint16_t type : {kMainEmailByName, kMainSsm}) {
    PacketHeader h;
    h.to_system = kInternetSystem;
    h.from_system = 1;
    h.from_user = 1;
    h.main_type = type;
    PacketBody pieces;
    pieces.target_name = "sysop@remote.example";
    pieces.title = "Down";
    pieces.sender_line = "SYSOP #1";
    pieces.message_text = "No addressee line.\r\n";
    OutMessage m;
    ASSERT_EQ(RecordVerdict::kExport, read_record(run, h, build_body(type, pieces), &m));
    // An SSM to "ALL" would be mail to nobody: the target stays the recipient.
    EXPECT_EQ("sysop@remote.example", m.recipient) << type;
    EXPECT_EQ("Sysop", m.author);  // by handle, as REALNAME is off
    EXPECT_EQ(1, m.naming_mode);
    EXPECT_EQ("sysop@bbs.example", m.author_address);
  }
}

TEST(ReadRecord, NothingCarriesOverFromTheRecordBefore) {
  Foreign f;
  OutMessage m;
  ASSERT_EQ(RecordVerdict::kExport,
            f.read(kMainNewPost, "TEST", "\x04" "0RReferences: <r@x>\r\nTO: Bob\r\n", &m));
  EXPECT_EQ("<r@x>", m.references);
  m.naming_mode = 2;
  m.gated = m.list_message = m.rime_group = true;
  ASSERT_EQ(RecordVerdict::kExport, f.read(kMainPostToSubHost, "", "Text", &m));
  EXPECT_EQ(kMainPostFromSubHost, m.main_type);
  EXPECT_EQ("", m.references);
  EXPECT_EQ("ALL", m.recipient);
  EXPECT_EQ(kNoNamingMode, m.naming_mode);
  EXPECT_FALSE(m.gated || m.list_message || m.rime_group);
  EXPECT_EQ("0", m.subtype_text);
  EXPECT_EQ("", f.run.target_subtype);
}

TEST(ReadRecord, RouteToAListOrAGatedSubBoard) {
  Foreign f;
  f.run.mail_lists = {{"first@lists.example.org", "1201", ""},
                      {"chatter@lists.example.org", "chatter", ""},
                      {"second@lists.example.org", "CHATTER", ""}};
  OutMessage m;
  // Gated: the first entry for the subtype, by name (any case) or by number.
  ASSERT_EQ(RecordVerdict::kExport, f.read(kMainNewPost, "CHATTER", "Text", &m));
  EXPECT_TRUE(m.gated);
  EXPECT_EQ(kMainEmailByName, m.main_type);
  EXPECT_EQ("chatter@lists.example.org", m.recipient);
  PacketHeader h;
  h.to_system = kInternetSystem;
  h.from_system = 345;
  h.main_type = kMainPostToSubHost;
  h.subtype = 1201;
  PacketBody pieces;
  pieces.message_text = "Text";
  ASSERT_EQ(RecordVerdict::kExport, read_record(f.run, h, build_body(5, pieces), &m));
  EXPECT_TRUE(m.gated);
  EXPECT_EQ("first@lists.example.org", m.recipient);

  // A list the gateway runs wins over an entry for the same subtype.
  ASSERT_TRUE(write_file(f.dirs.net + "MCHATTER.NET", "carol@example.org\r\n"));
  ASSERT_TRUE(write_file(f.dirs.net + "ACCT.INI", "LIST-chatter = chatter-l@example.org\r\n"));
  ASSERT_EQ(RecordVerdict::kExport, f.read(kMainNewPost, "CHATTER", "Text", &m));
  EXPECT_TRUE(m.list_message);
  EXPECT_FALSE(m.gated);
  EXPECT_EQ(kMainEmailByName, m.main_type);
  EXPECT_EQ("chatter-l@example.org", m.list_reply_address);
}

TEST(FindAnony, NamingModeOfTheSubBoardWithItsProgress) {
  GateDirs dirs;
  {
    StdoutCapture out;
    EXPECT_EQ(0, find_anony("TEST"));
    EXPECT_EQ("\n \xFE Unable to read " + dirs.data + "SUBS.DAT.", out.take());
  }
  EXPECT_EQ("\r\n \xFE Unable to read " + dirs.data + "SUBS.DAT.", dirs.log());

  std::string subs;
  for (uint8_t naming : {uint8_t{0x01}, uint8_t{0x14}, uint8_t{0x00}, uint8_t{0x02}}) {
    uint8_t raw[kSubRecordSize] = {};
    SubRecord sub;
    sub.sub_name = "Sub " + std::to_string(subs.size() / kSubRecordSize);
    sub.sub_naming = naming;
    encode_sub_record(sub, raw);
    subs.append(reinterpret_cast<const char*>(raw), sizeof raw);
  }
  ASSERT_TRUE(write_file(dirs.data + "SUBS.DAT", subs));
  ASSERT_TRUE(write_file(dirs.data + "SUBS.XTR",
                         "!0\r\n$OTHER TEST\r\n!1\r\n$TOVEX ANON\r\n!2\r\n$tovex alias\r\n"
                         "!3\r\n$TOVEX REAL\r\n"));
  struct Case {
    const char* subtype;
    int mode;
    const char* shown;
  };
  const Case cases[] = {
      // Only the low four bits count: 0x14 is forced anonymous.
      {"anon", 2, "    \b\b\b\b0   \b\b\b\b1   \b\b\b\bSub 1 - forced anonymous."},
      {"ALIAS", 1, "    \b\b\b\b0   \b\b\b\b1   \b\b\b\b2   \b\b\b\bSub 2 - aliases."},
      {"REAL", 0,
       "    \b\b\b\b0   \b\b\b\b1   \b\b\b\b2   \b\b\b\b3   \b\b\b\bSub 3 - real names."},
      // A subtype on another network is no match.
      {"TEST", 0,
       "    \b\b\b\b0   \b\b\b\b1   \b\b\b\b2   \b\b\b\b3   \b\b\b\bnot found."},
  };
  for (const Case& c : cases) {
    StdoutCapture out;
    EXPECT_EQ(c.mode, find_anony(c.subtype)) << c.subtype;
    EXPECT_EQ(c.shown, out.take()) << c.subtype;
  }
}

TEST(FindNewsgroup, FirstMatchingLineOfTheGroupFile) {
  GateDirs dirs;
  GateRun run;
  ASSERT_TRUE(write_file(dirs.net + "NEWS.RC",
                         "newsrc\r\nshort 1\r\nalt.testing 5 TESTING\r\nalt.test 5 TEST\r\n"
                         "misc.test 100 1201\r\nmisc.other 100 1201\r\n"));
  struct Case {
    uint16_t main_type, subtype;
    std::string target, group;
  };
  const Case cases[] = {
      {kMainNewPost, 0, "test", "alt.testing"},  // the subtype's length is compared
      {kMainNewPost, 0, "TESTI", "alt.testing"},
      {kMainPostFromSubHost, 1201, "", "misc.test"},
      {kMainPostFromSubHost, 12, "", ""},
      {kMainNewPost, 0, "OTHER", ""},
  };
  for (const Case& c : cases) {
    OutMessage m;
    m.main_type = c.main_type;
    m.subtype = c.subtype;
    m.subtype_text = c.target.empty() ? std::to_string(c.subtype) : c.target;
    run.target_subtype = c.target;
    EXPECT_EQ(!c.group.empty(), find_newsgroup(run, &m)) << m.subtype_text;
    EXPECT_EQ(c.group, m.newsgroup) << m.subtype_text;
  }
  EXPECT_NE(std::string::npos,
            read_file(dirs.net + "NEWS.LOG").find("\r\n \xFE Subtype 12 not found in NEWS.RC!"));
}

TEST(FindNewsgroup, NumberedGroupFilesAndTheRimeSignature) {
  GateDirs dirs;
  GateRun run;
  run.bbs_config.text_dir = dirs.root / "text/";
  testing_support::make_dirs(run.bbs_config.text_dir);
  ASSERT_TRUE(write_file(dirs.net + "NEWS3.RC", "alt.test 1 TEST\r\nPRIME.chat 1 CHAT\r\n"));
  ASSERT_TRUE(write_file(dirs.net + "NEWS5.RC", "rime.other 1 OTHER\r\n"));
  OutMessage m;
  m.main_type = kMainNewPost;
  m.signature_file = "default.sig";
  run.target_subtype = "TEST";
  ASSERT_TRUE(find_newsgroup(run, &m));
  EXPECT_EQ("alt.test", m.newsgroup);
  EXPECT_FALSE(m.rime_group);

  run.target_subtype = "CHAT";
  ASSERT_TRUE(find_newsgroup(run, &m));
  EXPECT_TRUE(m.rime_group);
  EXPECT_EQ("default.sig", m.signature_file);  // no RIME.TAG
  ASSERT_TRUE(write_file(run.bbs_config.text_dir + "RIME.TAG", "-- rime\r\n"));
  plat::forget_directory_cache();
  run.target_subtype = "OTHER";
  m.rime_group = false;
  ASSERT_TRUE(find_newsgroup(run, &m));
  EXPECT_EQ("rime.other", m.newsgroup);
  EXPECT_TRUE(m.rime_group);
  EXPECT_EQ(run.bbs_config.text_dir + "RIME.TAG", m.signature_file);

  // A RIME group named in NEWS.RC gets no RIME signature.
  ASSERT_TRUE(write_file(dirs.net + "NEWS.RC", "rime.other 1 OTHER\r\n"));
  plat::forget_directory_cache();
  OutMessage plain;
  plain.main_type = kMainNewPost;
  ASSERT_TRUE(find_newsgroup(run, &plain));
  EXPECT_FALSE(plain.rime_group);
}

}  // namespace
