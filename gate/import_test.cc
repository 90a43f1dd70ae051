/*
 * Runs import_message on spool files in a sample installation and compares the packets, the screen
 * output and the files left behind, byte for byte where it can. Each test goes through the same
 * path: a message is written to one fixed spool name, imported with the output captured, and then
 * looked for as a packet, as a held CHK file or still in the spool. The run state is shared by all
 * imports within one test, so its clock and the packet numbers move on from one message to the
 * next unless the test puts them back. The expected records carry the first second of the run,
 * which is why that matters.
 */
#include "gate/import.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/bbsdata_format.h"
#include "gate/import_test_bbs.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tests/support/stdout_capture.h"

namespace {

using import_test::kFirstReceived;
using import_test::kFirstTime;
using import_test::record;
using import_test::spool;
using testing_support::exists;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::write_file;

// A body as the import lays it out: [target NUL] subject NUL, author CR LF, date CR LF, the
// Received line, the whole spool message.
std::string body(const std::string& subject, const std::string& author, const std::string& text,
                 const std::string& target = "", const std::string& date = kFirstTime) {
  std::string b;
  // The NUL is appended as a character of its own and ends the target. Mail and posts to a numeric
  // subtype pass no target, and their body begins with the subject.
  if (!target.empty()) b += target + '\0';
  return b + subject + '\0' + author + "\r\n" + date + "\r\n" + kFirstReceived + text;
}

// Adds to the sample installation a single spool file and the means to import it and see what came
// of it.
class Import : public import_test::ImportBbs {
 protected:
  std::string spool_path() const { return net("SPOOL/UNK0001.MSG"); }
  // Overwrites the spool file, imports it and hands back the result, with the output in shown if
  // wanted. The directory cache is dropped before the import because the file was written
  // directly, and again afterwards because the import may have moved it or added others.
  int import(const std::string& message, std::string* shown = nullptr) {
    EXPECT_TRUE(write_file(spool_path(), message));
    plat::forget_directory_cache();
    StdoutCapture out;
    const int result = import_message(run_, spool_path());
    const std::string text = out.take();
    if (shown != nullptr) *shown = text;
    plat::forget_directory_cache();
    return result;
  }
  // A missing packet reads as empty, so a comparison with an expected record fails instead of the
  // read.
  std::string packet(const char* name = "P0-0.001") const {
    return exists(net(name)) ? read_file(net(name)) : "";
  }
  // Temporary files are listed too, so a half-finished packet left behind shows up as a
  // difference.
  std::vector<std::string> new_files() const {
    return import_test::packets_and_temps(inst_.net_data);
  }
};

TEST_F(Import, SpoolMessagesBecomeRecords) {
  const std::string hello = spool(
      {"From: joe@example.com", "To: alice@sample.example", "Subject: Hello"}, "\r\nHi Alice\r\n");
  const std::string unknown =
      spool({"From: joe@example.com", "To: nobody@example.com", "Subject: Hello"}, "\r\nHi\r\n");
  // Alice is a local user, but the Cc line comes later and names an unknown address, so the
  // message goes to the postmaster.
  const std::string cc = spool({"From: joe@example.com", "To: alice@sample.example",
                                "Cc: nobody@example.com", "Subject: Hello"},
                               "\r\nHi\r\n");
  const std::string display =
      spool({"From: Joe Bloggs <joe@example.com>", "To: alice@sample.example", "Subject: Hi"}, "");
  const std::string reply =
      spool({"From: Joe Bloggs <joe@example.com>", "Reply-To: Help Desk <desk@example.com>",
             "To: alice@sample.example", "Subject: Hi"},
            "");
  const std::string twice =
      spool({"Subject: first", "To: alice@sample.example", "Subject: second"}, "");
  const std::string dated =
      spool({"Date: Mon, 21 Dec 2026 01:02:03 +0000", "To: alice@sample.example"}, "");
  // The forced user number wins over the To line, whose address would otherwise lead to the
  // postmaster.
  const std::string forced =
      spool({"X-NAVO-User: #3", "To: whoever@example.com", "From: joe@example.com"}, "\r\nx\r\n");
  // The author is spelled CAROL here and carol in the member list; the post is accepted all the
  // same.
  const std::string navo_list = spool(
      {"X-NAVO-List: *CHATTER", "From: Carol <CAROL@example.org>", "Subject: news"}, "\r\nb\r\n");
  const std::string numeric =
      spool({"Sender: misc-l@lists.example.org", "From: joe@example.com", "Subject: numeric"}, "");
  const std::string multiple =
      spool({"From: vendor@example.com",
             "To: Multiple recipients of Vendor-News <v@lists.example.org>", "Subject: v"},
            "");
  // The target keeps the spelling of the To line, so the record holds "chatter" in lower case.
  const std::string named_list =
      spool({"From: dave@example.net", "To: chatter@sample.example", "Subject: to the list"}, "");
  std::string biggest = spool({"To: alice@sample.example", "Subject: big"}, "\r\n");
  // Pads the message to exactly 32767 bytes, the largest size still imported.
  biggest += std::string(32767 - biggest.size(), 'b');

  struct Case {
    const char* name;
    std::string message;
    std::string packet;
    std::string shown;  // a part of what is shown and logged
  };
  // The numbers given to record are system, user, main type and subtype. Mail has main type 2 and
  // a user; a post has user 0, and either main type 26 with the sub-board's name in the body or
  // main type 5 with its number as subtype, as with 42. Posts to CHATTER expect two records in one
  // packet, the second addressed to system 32767.
  const Case cases[] = {
      {"local user by local part", hello,
       record(1, 2, 2, 0, body("Hello", "joe@example.com", hello)),
       "\n \xFE From    : joe@example.com\r\n \xFE Sent to : ALICE@SAMPLE.EXAMPLE #2"
       "\n \xFE Subject : Hello"},
      {"unknown address to the postmaster", unknown,
       record(1, 1, 2, 0, body("Hello", "joe@example.com", unknown)), " \xFE Sent to : SYSOP #1"},
      {"the last recipient header decides", cc,
       record(1, 1, 2, 0, body("Hello", "joe@example.com", cc)), " \xFE Sent to : SYSOP #1"},
      {"display name", display,
       record(1, 2, 2, 0, body("Hi", "Joe Bloggs <joe@example.com>", display)), ""},
      {"Reply-To above From in mail", reply,
       record(1, 2, 2, 0, body("Hi", "Help Desk <desk@example.com>", reply)), ""},
      {"the first Subject counts", twice, record(1, 2, 2, 0, body("first", "Unknown", twice)), ""},
      {"Date header", dated,
       record(1, 2, 2, 0, body("None", "Unknown", dated, "", "Mon, 21 Dec 2026 01:02:03 +0000")),
       ""},
      {"X-NAVO-User", forced, record(1, 3, 2, 0, body("None", "joe@example.com", forced)),
       " \xFE Sent to : BOB SMITH #3"},
      {"X-NAVO-List from a member: the post and the copy for the gateway", navo_list,
       record(1, 0, 26, 0, body("news", "Carol <CAROL@example.org>", navo_list, "CHATTER")) +
           record(32767, 0, 26, 0, body("news", "Carol <CAROL@example.org>", navo_list, "CHATTER")),
       " \xFE Post to : Sub CHATTER"},
      {"a list's Sender with a numeric subtype", numeric,
       record(1, 0, 5, 42, body("numeric", "joe@example.com", numeric)), " \xFE Post to : Sub 42"},
      {"Multiple recipients of a carried list", multiple,
       record(1, 0, 26, 0, body("v", "vendor@example.com", multiple, "VENDOR")), ""},
      {"a recipient that names a list of the gateway", named_list,
       record(1, 0, 26, 0, body("to the list", "dave@example.net", named_list, "chatter")) +
           record(32767, 0, 26, 0, body("to the list", "dave@example.net", named_list, "chatter")),
       ""},
      {"an empty spool file", "", record(1, 1, 2, 0, body("None", "Unknown", "")), ""},
      {"32767 bytes", biggest, record(1, 2, 2, 0, body("big", "Unknown", biggest)), ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The import adds one second before it stamps a message, so going back to kStart gives each
    // case the time kStart + 1 that record and kFirstTime hold.
    run_.run_clock = import_test::kStart;
    EXPECT_EQ(0, import(c.message, &shown)) << c.name;
    EXPECT_EQ(c.packet, packet()) << c.name;
    EXPECT_NE(std::string::npos, shown.find(c.shown)) << c.name << ":\n" << shown;
    EXPECT_EQ(std::vector<std::string>{"P0-0.001"}, new_files()) << c.name;
    // Frees the name, so that the next case gets P0-0.001 again.
    std::remove(net("P0-0.001").c_str());
  }
}

TEST_F(Import, MessagesThatStayOrGoWithoutAPacket) {
  // One byte above the limit of 32767.
  std::string too_big(32768, 'b');
  struct Case {
    const char* name;
    std::string message;
    int result;
    std::string shown;
  };
  // Result 1 keeps the file in the spool, 0 means it is done with. The last message carries a
  // Message-ID ending in the run's own mailbox name and domain, by which the import knows its own
  // post; it is dropped before the author is looked up in the member list.
  const Case cases[] = {
      {"32768 bytes", too_big, 1, "\n \xFE Skipped UU/Base64 " + spool_path() + "."},
      {"Internet Rex", spool({"From: a@example.com", "X-Mailer: Internet Rex 2.29"}, ""), 1, ""},
      {"own post back from a list",
       spool({"X-NAVO-List: *CHATTER", "From: carol@example.org",
              "Message-ID: <3b9ac9ff-gate@sample.example>"},
             ""),
       0, "\n \xFE Return Post from Listserv - not reposted."},
  };
  for (const Case& c : cases) {
    std::string shown;
    EXPECT_EQ(c.result, import(c.message, &shown)) << c.name;
    EXPECT_EQ(std::vector<std::string>{}, new_files()) << c.name;
    EXPECT_NE(std::string::npos, shown.find(c.shown)) << c.name << ":\n" << shown;
    EXPECT_EQ(c.message, read_file(spool_path())) << c.name;  // main deletes it, or not
  }
  // The message too large to be read does not use up a second of the time base; the others do.
  EXPECT_EQ(import_test::kStart + 2, run_.run_clock);
  // One that cannot be opened (gone since the folder was read) stays for the next run.
  EXPECT_EQ(1, import_message(run_, net("SPOOL/UNK-GONE.MSG")));
  // The file is loaded before the clock moves, so a failed open leaves the time base alone as
  // well.
  EXPECT_EQ(import_test::kStart + 2, run_.run_clock);
}

// Joins the texts of the short messages in the file, each followed by "|", so that their number
// can be seen as well as their wording. A tail shorter than one record is ignored.
std::string sysop_notes(const std::string& smw) {
  std::string notes;
  for (size_t at = 0; at + kShortMessageSize <= smw.size(); at += kShortMessageSize) {
    const ShortMessage m = decode_short_message(reinterpret_cast<const uint8_t*>(smw.data() + at));
    notes += m.sm_text + "|";
  }
  return notes;
}

TEST_F(Import, PostsHeldForTheOperator) {
  const std::string stranger =
      spool({"X-NAVO-List: *CHATTER", "From: Mallory <mallory@example.com>"}, "\r\nspam\r\n");
  std::string shown;
  EXPECT_EQ(0, import(stranger, &shown));
  const std::string held = net("INBOUND/CHK-000.MSG");
  const std::string note =
      "\n \xFE No \"mallory@example.com\" in MCHATTER.NET... message " + held + " not posted.";
  EXPECT_NE(std::string::npos, shown.find(note)) << shown;
  EXPECT_EQ(stranger, read_file(held));
  // The file was moved to INBOUND, not copied, so nothing is left to import a second time.
  EXPECT_FALSE(exists(spool_path()));
  EXPECT_EQ(std::vector<std::string>{}, new_files());
  // The short message holds no more than the first 80 characters of the note, whereas the screen
  // shows it whole.
  EXPECT_EQ(note.substr(0, 80) + "|", sysop_notes(read_file(inst_.data_dir + "SMW.DAT")));

  // A member is matched by the whole address, not by a part of one: rol@example.org is no
  // carol@example.org, and ave@example.ne no dave@example.net.
  for (const char* part : {"rol@example.org", "ave@example.ne"}) {
    EXPECT_EQ(0, import(spool({"X-NAVO-List: *CHATTER", std::string("From: <") + part + ">"}, ""),
                        &shown));
    EXPECT_NE(std::string::npos, shown.find(std::string("\n \xFE No \"") + part + "\" in MCHATTER"))
        << part;
  }

  // Names that cannot be a sub-board's: refused, held, never posted to a guess.
  struct Case {
    std::string list;
    std::string shown_name;
  };
  // The first three names contain characters that could lead out of the net data directory once
  // used in a file name. EIGHTCHR is harmless in that respect but one character longer than
  // CHATTER, which is accepted. Of the 24 letters only 23 are kept, and the dots in the notice
  // stand for the rest.
  const Case cases[] = {
      {"../CHATTER", "../CHATTER"},
      {"A/B", "A/B"},
      {"C:X", "C:X"},
      {"EIGHTCHR", "EIGHTCHR"},
      {std::string(24, 'L'), std::string(23, 'L') + "..."},
  };
  int number = 3;  // CHK-000 to CHK-002 hold the strangers above
  for (const Case& c : cases) {
    // The author is a member of CHATTER, and the name is checked before membership, so it is the
    // name alone that gets the post held.
    EXPECT_EQ(0, import(spool({"X-NAVO-List: *" + c.list, "From: carol@example.org"}, ""), &shown))
        << c.list;
    char name[32];
    std::snprintf(name, sizeof name, "INBOUND/CHK-%03d.MSG", number++);
    EXPECT_NE(std::string::npos, shown.find("\n ! Unusable sub-board name \"" + c.shown_name +
                                            "\"... message " + net(name) + " not posted."))
        << shown;
    EXPECT_TRUE(exists(net(name))) << c.list;
    EXPECT_EQ(std::vector<std::string>{}, new_files()) << c.list;
  }

  // With every CHK name taken the message stays in the spool.
  for (int n = 0; n <= 999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "INBOUND/CHK-%03d.MSG", n);
    ASSERT_TRUE(write_file(net(name), "x"));
  }
  // The file cannot be held, so the import returns 1 before it sends the operator a note.
  EXPECT_EQ(1, import(stranger));
  EXPECT_EQ(stranger, read_file(spool_path()));
}

TEST_F(Import, PacketNamesCountPerInstanceAndNeverReplace) {
  // The instance becomes the extension of the packet name, here .007.
  run_.instance = 7;
  const std::string mail = spool({"To: alice@sample.example"}, "");
  // The lower-case name counts as taken, so the two imports get numbers 1 and 2.
  ASSERT_TRUE(write_file(net("p0-0.007"), "not ours"));
  EXPECT_EQ(0, import(mail));
  EXPECT_EQ(0, import(mail));
  EXPECT_EQ("not ours", read_file(net("p0-0.007")));
  // Each message gets the next second of the run.
  EXPECT_EQ(
      import_test::kStart + 1,
      decode_header(reinterpret_cast<const uint8_t*>(read_file(net("P0-1.007")).data())).timestamp);
  EXPECT_EQ(
      import_test::kStart + 2,
      decode_header(reinterpret_cast<const uint8_t*>(read_file(net("P0-2.007")).data())).timestamp);

  // Takes every number still free and leaves the packets already written as they are.
  for (int n = 0; n <= 999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "P0-%d.007", n);
    if (!exists(net(name))) {
      ASSERT_TRUE(write_file(net(name), "taken"));
    }
  }
  std::string shown;
  EXPECT_EQ(1, import(mail, &shown));
  // The packet named is the last of the series, built from the pattern because no free name was
  // found.
  EXPECT_NE(std::string::npos, shown.find("\n \xFE Unable to create packet " + net("P0-999.007")))
      << shown;
  EXPECT_EQ("taken", read_file(net("P0-999.007")));
  EXPECT_EQ(mail, read_file(spool_path()));
  // The search for a name comes before the temporary file is opened, so a failed search must not
  // leave one.
  for (const std::string& name : list_dir(inst_.net_data)) {
    EXPECT_EQ(std::string::npos, name.find(".TMP")) << name;
  }
}

TEST_F(Import, ShortWriteLeavesNoPacket) {
  const std::string mail =
      spool({"To: alice@sample.example", "Subject: big"}, "\r\n" + std::string(6000, 'm'));
  // Written in the parent, before the limit applies: the message is over 6000 bytes and would
  // itself be cut at 4000.
  ASSERT_TRUE(write_file(spool_path(), mail));
  // The file size limit cuts the packet in its message text.
  const auto result = testing_support::in_child(4000, [&] {
    // Going over the file size limit raises a signal that by default ends the process. With it
    // ignored the write falls short instead, and the import can report that and clean up.
    plat::ignore_file_size_signal();
    return import_message(run_, spool_path());
  });
  EXPECT_EQ(1, result.exit_code);
  // The expected count is the size of the message text alone, which shows that the record's head
  // was written whole and the second part was cut.
  EXPECT_NE(std::string::npos,
            result.out.find("\n \xFE Expected " + std::to_string(mail.size()) + " bytes, wrote "))
      << result.out;
  // Neither the packet nor its temporary file remains, and the message is still in the spool for
  // another run.
  EXPECT_EQ(std::vector<std::string>{}, new_files());
  EXPECT_EQ(mail, read_file(spool_path()));
}

}  // namespace
