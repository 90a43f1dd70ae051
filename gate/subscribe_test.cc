/*
 * Runs the mailing list requests against temporary gateway folders and checks the files and
 * messages they leave. The first tests take file name checks and send_note alone; the later ones
 * write a request into INBOUND, call subscribe and compare the list file, the queued answer and
 * the console text. Where another run holds a file, a virtual clock takes the pauses, and a child
 * process takes the limit on file size. A theme of the failure tests is that the old list stays
 * whole and no answer is queued unless the new list is in place.
 */
#include "gate/subscribe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gate/focus.h"
#include "gate/names.h"
#include "gate/test_dirs.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "tests/support/stdout_capture.h"

namespace {

using testing_support::exists;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::write_file;

TEST(FileNames, OkfnAndSafeFilePart) {
  // The names with 0x7F and 0xE9 are written as two literals because a hex escape would otherwise
  // take the A after it as another digit. Bytes above 126 are refused, while a tab is not among
  // the refused characters.
  const std::pair<std::string, bool> okfn_cases[] = {
      {"MFOO.NET", true},
      {"", false},
      {"-X", false},
      {" X", false},
      {".X", false},
      {"@X", false},
      {"M A.NET", false},
      {"M/A.NET", false},
      {"M\\A.NET", false},
      {"C:A.NET", false},
      {"M>A", false},
      {"M<A", false},
      {"M|A", false},
      {"M+A", false},
      {"M,A", false},
      {"M;A", false},
      {"M^A", false},
      {"M\"A", false},
      {"M'A", false},
      {"M\x7F"
       "A",
       false},
      {"M\xE9"
       "A",
       false},
      {"M\tA.NET", true},
      {"M~A!#.NET", true},
  };
  for (const auto& [name, ok] : okfn_cases) EXPECT_EQ(ok, okfn(name)) << name;

  // Here the text is only a part of a file name: a single dot inside it is accepted, two in a row
  // are not.
  const std::pair<std::string, bool> part_cases[] = {
      {"FOO", true}, {"", false},   {"a/b", false},  {"a\\b", false},
      {"C:", false}, {"..", false}, {"a..b", false}, {"a.b", true},
  };
  for (const auto& [text, ok] : part_cases) EXPECT_EQ(ok, safe_file_part(text)) << text;
}

// The one file in MQUEUE, or "" when there is none (and a failure when there are more).
std::string queued(const GateDirs& dirs, const std::string& name = "MSG.1") {
  const std::vector<std::string> names = list_dir(dirs.net + "MQUEUE");
  if (names.empty()) return "";
  // A wrong or additional name is reported without stopping the test, and the named file is still
  // read for the caller's own comparison.
  EXPECT_EQ(std::vector<std::string>{name}, names);
  return read_file(dirs.net + "MQUEUE/" + name);
}

TEST(SendNote, EveryKindWithAndWithoutItsTexts) {
  // send_note builds its mail with bare LF and writes it in text mode, so the file is expected
  // with CR LF.
  const std::string head =
      "From: \"FOO\" <gate@gw.example>\r\nTo: Ann <ann@x.org>\r\nSubject: FOO Mailing List\r\n\r\n";
  struct Case {
    NoteKind kind;
    // With both rules files present the list's own text is expected; GLOBAL.RLZ is used only when
    // R<list>.RLZ does not exist.
    bool rules;          // R<list>.RLZ
    bool global;         // GLOBAL.RLZ
    bool list_of_lists;  // MAILLIST.TXT
    std::string mail;
    // Empty for kAlreadyMember and kNotMember, about which send_note tells the operator nothing.
    // An addition answered with a rules text is told without the 0xFE mark that the other lines
    // carry.
    std::string said;
  };
  // The line ends add up from the text and what send_note appends. Welcome to FOO. brings its own
  // line end and gets two more, so three are expected; House rules. has none and ends with two.
  const Case cases[] = {
      {NoteKind::kRemoved, true, true, true,
       head + "\r\nAnn <ann@x.org> removed from mailing list: FOO\r\n\r\n",
       "\n \xFE Ann <ann@x.org> removed from mailing list: FOO"},
      {NoteKind::kAdded, true, true, false, head + "Welcome to FOO.\r\n\r\n\r\n",
       "\nAnn <ann@x.org> added to mailing list: FOO"},
      {NoteKind::kAdded, false, true, false, head + "House rules.\r\n\r\n",
       "\nAnn <ann@x.org> added to mailing list: FOO"},
      {NoteKind::kAdded, false, false, false,
       head + "\r\nAnn <ann@x.org> added to mailing list: FOO\r\n\r\n",
       "\n \xFE Ann <ann@x.org> added to mailing list: FOO"},
      {NoteKind::kAlreadyMember, true, false, false, head + "Welcome to FOO.\r\n\r\n\r\n", ""},
      {NoteKind::kAlreadyMember, false, false, false,
       head + "\r\nAnn <ann@x.org> was already subscribed to mailing list:\r\n\r\n   FOO\r\n\r\n",
       ""},
      {NoteKind::kNotMember, true, true, true,
       head + "\r\nAnn <ann@x.org> not subscribed to mailing list:\r\n\r\n   FOO\r\n\r\n", ""},
      {NoteKind::kNoSuchList, true, true, true,
       "From: <gate@gw.example>\r\nTo: Ann <ann@x.org>\r\nSubject: FOO Mailing List\r\n\r\n"
       "\r\nAnn <ann@x.org> requested an invalid mailing list: FOO\r\n\r\n",
       "\n \xFE Ann <ann@x.org> requested an invalid mailing list: FOO"},
      {NoteKind::kListOfLists, false, false, true,
       head + "FOO - talk\r\n\r\n\r\n\r\nSent MAILLIST.TXT to Ann <ann@x.org>.\r\n\r\n",
       "\n \xFE Sent MAILLIST.TXT to Ann <ann@x.org>."},
      {NoteKind::kListOfLists, true, true, false,
       head + "\r\nNo mailing list file found.  Notify system operator.\r\n\r\n",
       "\n \xFE No mailing list file found.  Notify system operator."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // Fresh folders for each row: the answer is then always MSG.1, and the log and the operator's
    // messages hold this row's text only.
    GateDirs dirs;
    testing_support::make_dirs(dirs.root / "text");
    if (c.rules) write_file(dirs.net + "RFOO.RLZ", "Welcome to FOO.\r\n");
    if (c.global) write_file(dirs.net + "GLOBAL.RLZ", "House rules.");
    if (c.list_of_lists) write_file(dirs.root / "text/MAILLIST.TXT", "FOO - talk\r\n");
    StdoutCapture out;
    send_note(dirs.run(), c.kind, "Ann <ann@x.org>", "FOO");
    EXPECT_EQ(c.said, out.take());
    // The same text goes to the console and to the log; as_logged gives the form it has in the
    // file.
    EXPECT_EQ(as_logged(c.said), read_file(dirs.net + "NEWS.LOG"));
    EXPECT_EQ(c.mail, queued(dirs));
    // The operator hears of what is logged, in the same words (cut to a short message).
    const std::string smw = read_file(dirs.data + "SMW.DAT");
    // A kind that tells the operator nothing must leave no short message either.
    if (c.said.empty()) {
      EXPECT_EQ("", smw);
    } else {
      // Exactly one record is expected. The size has to be right before the bytes are decoded, so
      // a mismatch ends the test here.
      ASSERT_EQ(kShortMessageSize, smw.size());
      EXPECT_EQ(c.said.substr(0, kSmTextCapacity),
                decode_short_message(reinterpret_cast<const uint8_t*>(smw.data())).sm_text);
    }
  }
}

TEST(SendNote, NumbersFromOneAndNeverLeavesAPartialFile) {
  GateDirs dirs;
  // With 1 and 3 taken, the two answers below must fill the gap at 2 and then go on to 4, leaving
  // the taken files alone.
  write_file(dirs.net + "MQUEUE/MSG.1", "taken");
  write_file(dirs.net + "MQUEUE/MSG.3", "taken");
  StdoutCapture out;
  send_note(dirs.run(), NoteKind::kNotMember, "a@b", "L\"Q");
  send_note(dirs.run(), NoteKind::kNotMember, "a@b", "FOO");
  out.take();
  EXPECT_EQ((std::vector<std::string>{"MSG.1", "MSG.2", "MSG.3", "MSG.4"}),
            list_dir(dirs.net + "MQUEUE"));
  // A quote in the list's name would end the display name early.
  EXPECT_TRUE(
      read_file(dirs.net + "MQUEUE/MSG.2").starts_with("From: \"L\\\"Q\" <gate@gw.example>\r\n"));

  // No MQUEUE folder: reported, and nothing is left in net_data.
  GateDirs none;
  // The folder must really be gone, or the note would be queued and the rest of the test would
  // check nothing.
  ASSERT_EQ(0, rmdir((none.net + "MQUEUE").c_str()));
  const std::vector<std::string> before = list_dir(none.net);
  StdoutCapture out2;
  // kRemoved normally tells the operator something. The exact output below shows that this is left
  // out when the answer could not be queued.
  send_note(none.run(), NoteKind::kRemoved, "a@b", "FOO");
  // With no file in the way, the number named in the report is the first one tried, 1.
  EXPECT_EQ("\n ! Unable to create " + none.net + "MQUEUE/MSG.1.", out2.take());
  std::vector<std::string> after = list_dir(none.net);
  // The failure report itself creates the log, so it is taken out before comparing. A temporary
  // file left behind would still show.
  after.erase(std::remove(after.begin(), after.end(), "NEWS.LOG"), after.end());
  EXPECT_EQ(before, after);
}

// A request file in INBOUND.
std::string request(const GateDirs& dirs, const std::string& text) {
  // The path is the same for each call, so a second request in the same folders overwrites the
  // first. subscribe itself leaves the file where it is.
  const std::string path = dirs.net + "INBOUND/SUB1.REQ";
  write_file(path, text);
  return path;
}

// Ann's request to join FOO, with the clock given (its pauses are virtual); what was said
// into *said.
int ann_joins_foo(const GateDirs& dirs, plat::VirtualClock* clock, std::string* said) {
  // Set before subscribe runs, so that its pauses advance this clock instead of taking real time.
  plat::set_clock(clock);
  GateRun run = dirs.run();
  StdoutCapture out;
  const int result =
      subscribe(run, request(dirs, "From: Ann <ann@x.org>\r\nSubject: subscribe FOO\r\n"));
  // The clock belongs to the caller and may go out of scope after the return, so it must not stay
  // installed.
  plat::set_clock(nullptr);
  *said = out.take();
  return result;
}

TEST(Subscribe, ListHeldOpenByAnotherRunIsWaitedFor) {
  GateDirs dirs;
  write_file(dirs.net + "MFOO.NET", "bob@example.org\r\n");
  // Opened for exclusive use, so subscribe cannot read the list until this descriptor is closed.
  const int holder =
      plat::open_shared(dirs.net + "MFOO.NET", O_RDWR | plat::kBinary, 0, plat::Share::kExclusive);
  ASSERT_GE(holder, 0);
  plat::VirtualClock clock;
  int pauses = 0;
  // The other run lets go of the list during the third pause of the retries.
  clock.on_advance = [&](int64_t) {
    // Equality rather than a minimum: the descriptor is closed once, however many pauses follow.
    if (++pauses == 3) plat::close_fd(holder);
  };
  std::string said;
  EXPECT_EQ(kRequestHandled, ann_joins_foo(dirs, &clock, &said));
  // Shows that the run did wait: a list opened at the first try would have caused no pause.
  EXPECT_GE(pauses, 3);
  EXPECT_EQ("bob@example.org\r\nAnn <ann@x.org>\r\n", read_file(dirs.net + "MFOO.NET"));
  EXPECT_NE("", queued(dirs));
}

TEST(Subscribe, ListThatCannotBeReplacedStaysWholeAndNobodyIsTold) {
  GateDirs dirs;
  // The list is 2031 bytes long, and Ann's line of 17 would make it 2048, well past the 1024
  // allowed below.
  const std::string members = "bob@example.org\r\n" + std::string(2000, 'x') + "@example.org\r\n";
  write_file(dirs.net + "MFOO.NET", members);
  // The list and the request are written before the child starts, so the limit on file size does
  // not touch the preparation.
  const std::string path = request(dirs, "From: Ann <ann@x.org>\r\nSubject: subscribe FOO\r\n");
  // The new list is longer than a file may grow: as on a full disk.
  const testing_support::ChildResult r = testing_support::in_child(1024, [&] {
    GateRun run = dirs.run();
    return subscribe(run, path);
  });
  EXPECT_EQ(kRequestRetry, r.exit_code);
  // The exact match also shows that the line about the added subscriber was held back. It waits
  // among the answers, which run only after the commit.
  EXPECT_EQ(
      "\n ! Unable to write " + dirs.net + "MFOO.TMP: " + dirs.net + "MFOO.NET stays as it was.",
      r.out);
  EXPECT_EQ(members, read_file(dirs.net + "MFOO.NET"));
  EXPECT_EQ("", queued(dirs)) << "no answer claims what did not happen";
  EXPECT_EQ((std::vector<std::string>{"INBOUND", "MFOO.NET", "MQUEUE", "NEWS.LOG"}),
            list_dir(dirs.net))
      << "no temporary file is left";
}

// The new list is written as M<list>.TMP: an old one is reused, one that cannot be had (a
// folder of that name, another run holding it all along) stops the rewrite before it starts.
TEST(Subscribe, TemporaryListFile) {
  struct Case {
    const char* what;
    std::function<int(const GateDirs&)> obstacle;  // a descriptor to close after, or -1
    int result;
    // A % stands for the gateway's folder, whose path is not known until the row has made its own.
    const char* said;  // after the added-subscriber lines; "" for none
  };
  const Case cases[] = {
      {"left by a run that stopped",
       [](const GateDirs& d) {
         // The 500 bytes are far more than the 34 of the new list, so any rest of the old content
         // would show in the result.
         write_file(d.net + "MFOO.TMP", std::string(500, 'z'));
         return -1;
       },
       kRequestHandled, ""},
      {"a folder",
       [](const GateDirs& d) {
         testing_support::make_dirs(d.net + "MFOO.TMP");
         return -1;
       },
       kRequestRetry, "\n ! Unable to open output file %MFOO.TMP."},
      {"held by another run",
       [](const GateDirs& d) {
         write_file(d.net + "MFOO.TMP", "");
         // The descriptor stays open during the whole run. subscribe makes at most 100 tries with
         // 99 pauses of 10 ms, 990 ms in all, before it gives up.
         return plat::open_shared(d.net + "MFOO.TMP", O_RDWR | plat::kBinary, 0,
                                  plat::Share::kExclusive);
       },
       kRequestRetry, "\n ! Unable to open output file %MFOO.TMP."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GateDirs dirs;
    write_file(dirs.net + "MFOO.NET", "bob@example.org\r\n");
    const int holder = c.obstacle(dirs);
    plat::VirtualClock clock;
    std::string said;
    EXPECT_EQ(c.result, ann_joins_foo(dirs, &clock, &said));
    // Closed only after subscribe has returned, so that the file is held through all the tries.
    if (holder >= 0) plat::close_fd(holder);
    std::string want;
    for (const char* p = c.said; *p != '\0'; ++p) want += *p == '%' ? dirs.net : std::string(1, *p);
    // The console text is compared only for the rows that fail. A handled request is judged by the
    // new list, the temporary file being gone and an answer being queued.
    if (c.result == kRequestHandled) {
      EXPECT_EQ("bob@example.org\r\nAnn <ann@x.org>\r\n", read_file(dirs.net + "MFOO.NET"));
      EXPECT_FALSE(testing_support::exists(dirs.net + "MFOO.TMP"));
      EXPECT_NE("", queued(dirs));
    } else {
      EXPECT_EQ(want, said);
      EXPECT_EQ("bob@example.org\r\n", read_file(dirs.net + "MFOO.NET"));
      EXPECT_TRUE(testing_support::exists(dirs.net + "MFOO.TMP")) << "left as it was";
      EXPECT_EQ("", queued(dirs)) << "nobody is told of what did not happen";
    }
  }
}

TEST(Subscribe, FocusTrailOfANewMember) {
  GateDirs dirs;
  write_file(dirs.net + "MFOO.NET", "");
  GateRun run = dirs.run();
  const std::string path = request(dirs, "From: Ann <ann@x.org>\r\nSubject: subscribe FOO\r\n");
  // Drops what the preparation may have recorded, so the trail begins with subscribe.
  clear_focus_trail();
  StdoutCapture out;
  EXPECT_EQ(kRequestHandled, subscribe(run, path));
  out.take();
  std::vector<std::string> trail;
  // The trail ends at the first empty slot, or after kFocusSlots entries when all are filled.
  for (int i = 0; i < kFocusSlots && *focus_slot(i) != '\0'; ++i) trail.emplace_back(focus_slot(i));
  // The operator's note on the addition, the answer, and the answer's note.
  EXPECT_EQ((std::vector<std::string>{"subscribe()", "okfn()", "ssm()", "send_note()", "ssm()"}),
            trail);
}

// A member whose address merely contains the sender's is somebody else.
TEST(Subscribe, LongerAddressIsAnotherMember) {
  GateDirs dirs;
  write_file(dirs.net + "MFOO.NET", "Jo <joann@x.org>\r\njimbob@x.org\r\nBob <bob@x.org>\r\n");
  GateRun run = dirs.run();
  StdoutCapture out;
  EXPECT_EQ(kRequestHandled,
            subscribe(run, request(dirs, "From: Ann <ann@x.org>\r\nSubject: subscribe FOO\r\n")));
  EXPECT_EQ(kRequestHandled,
            subscribe(run, request(dirs, "From: <bob@x.org>\r\nSubject: unsubscribe FOO\r\n")));
  const std::string said = out.take();
  EXPECT_NE(std::string::npos, said.find("Added new subscriber Ann <ann@x.org> to FOO list."))
      << said;
  const size_t removed = said.find("Removing <bob@x.org> from FOO");
  EXPECT_NE(std::string::npos, removed) << said;
  EXPECT_EQ(std::string::npos, said.find("Removing", removed + 1)) << "only Bob leaves";
  // The members that stay keep their order, and Ann is added at the end with her whole From text.
  EXPECT_EQ("Jo <joann@x.org>\r\njimbob@x.org\r\nAnn <ann@x.org>\r\n",
            read_file(dirs.net + "MFOO.NET"));
}

TEST(Subscribe, RequestThatCannotBeOpenedIsRefused) {
  GateDirs dirs;
  GateRun run = dirs.run();
  const std::string path = dirs.net + "INBOUND/SUB9.REQ";  // gone since the folder was read
  StdoutCapture out;
  // Refused, not kept for a retry: kRequestRetry is for a list file that could not be read or
  // replaced.
  EXPECT_EQ(kRequestRefused, subscribe(run, path));
  EXPECT_EQ("\n ! Unable to open " + path + ".", out.take());
}

}  // namespace
