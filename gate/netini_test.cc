/*
 * Checks how NET.INI and ACCT.INI text turns into gateway settings, mailing lists and addresses.
 * The tests write real files into the folders of a GateDirs, call the parser and compare both the
 * resulting GateRun and the exact text printed on the way. Most NET.INI rules sit in one table of
 * cases that run through the helper parsed(), which cuts off the postmaster lookup's trace. The
 * tests for the lookup itself and for a missing file call parse_net_ini directly, because there
 * the full output matters.
 */
#include "gate/netini.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gate/identity.h"
#include "gate/test_dirs.h"
#include "tests/support/stdout_capture.h"

namespace {

using testing_support::write_file;

// Runs parse_net_ini on the given NET.INI text; what it logged, beyond the postmaster lookup's
// trace lines, into *said.
GateRun parsed(const GateDirs& dirs, const std::string& ini, std::string* said) {
  // Written in capitals while parse_net_ini asks for "net.ini", so these tests also rely on the
  // open ignoring case.
  write_file(dirs.bbs + "NET.INI", ini);
  // parse_net_ini does not reset digest, spam_control or the signature names, so every text needs
  // a GateRun of its own or an earlier case would show through.
  GateRun run = dirs.run();
  StdoutCapture out;
  parse_net_ini(run);
  *said = out.take();
  // The marker is printed after the last line of NET.INI is handled, so cutting from it to the end
  // keeps the parser's own messages. Without the marker there is nothing to cut, and erase would
  // throw on npos.
  const size_t trace = said->find("5c-loop-17\n");
  if (trace != std::string::npos) said->erase(trace);
  return run;
}

TEST(ParseNetIni, KeysAndLineRules) {
  GateDirs dirs;
  // Has to exist before the cases run: a SIGNATURE naming a missing file is stored as empty. The
  // parser checks that the file exists and does not read it.
  write_file(dirs.bbs + "SIG.TXT", "-- \nme\n");
  // An empty said is a check too: the case must print nothing before the postmaster lookup.
  struct Case {
    const char* what;
    std::string ini;
    std::function<void(const GateRun&)> check;
    std::string said = "";
  };
  // Keys are compared by their beginning, so POSTMASTERS=5 sets the postmaster as well, until the
  // next line makes it 7. In the long-line case "; " and 77 dashes fill one piece of 79
  // characters, so USERNUM=Y starts the second piece and is no longer part of the comment.
  const Case cases[] = {
      {"defaults", "; nothing\n\n",
       [](const GateRun& r) {
         EXPECT_EQ(1, r.postmaster_user);
         EXPECT_TRUE(r.user_mail);
         EXPECT_FALSE(r.user_numbers);
         EXPECT_FALSE(r.spam_control);
         EXPECT_EQ(1, r.use_handles);
         EXPECT_EQ("", r.pop_domain);
         EXPECT_EQ("gw.example", r.suite_domain) << "the DOMAIN argument when SUITEDOMAIN is unset";
         EXPECT_TRUE(r.mail_lists.empty());
       }},
      {"blanks and small letters", "postmaster = 12\r\n",
       [](const GateRun& r) { EXPECT_EQ(12, r.postmaster_user); }},
      {"prefix match, last one wins", "POSTMASTERS=5\nPOSTMASTER=7x\n",
       [](const GateRun& r) { EXPECT_EQ(7, r.postmaster_user); }},
      {"no value, no equals, comment", "POSTMASTER=\nPOSTMASTER 9\n;POSTMASTER=3\n",
       [](const GateRun& r) { EXPECT_EQ(1, r.postmaster_user); }},
      {"yes and no by the first character",
       "USERMAIL=No\nSPAMCONTROL=yup\nUSERNUM=Y\nREALNAME=yes\n",
       [](const GateRun& r) {
         // USERMAIL starts on and reacts to N alone; the other three react to Y alone. REALNAME
         // works in reverse, as yes turns use_handles off.
         EXPECT_FALSE(r.user_mail);
         EXPECT_TRUE(r.spam_control);
         EXPECT_TRUE(r.user_numbers);
         EXPECT_EQ(0, r.use_handles);
       }},
      {"other values leave the defaults", "USERMAIL=0\nSPAMCONTROL=1\nUSERNUM=on\nREALNAME=\n",
       [](const GateRun& r) {
         // "0", "1" and "on" begin with neither letter. REALNAME= has no value, so setting()
         // returns before it compares any key.
         EXPECT_TRUE(r.user_mail);
         EXPECT_FALSE(r.spam_control);
         EXPECT_FALSE(r.user_numbers);
         EXPECT_EQ(1, r.use_handles);
       }},
      {"spam address DEFAULT", "SPAMADDRE = default\n",
       [](const GateRun& r) { EXPECT_EQ(kDefaultSpamAddress, r.spam_address); }},
      {"spam address as written", "SPAMADDRESS=No.Spam@Example.ORG\n",
       [](const GateRun& r) { EXPECT_EQ("No.Spam@Example.ORG", r.spam_address); }},
      {"reply-to keeps its inner blanks", "REPLYTO =  The Sysop  <sysop@bbs.example> \r\n",
       [](const GateRun& r) { EXPECT_EQ("The Sysop  <sysop@bbs.example>", r.reply_to); }},
      {"keys in any section", "[news]\nPOPDOMAIN = bbs.example\nSUITEDOMAIN=ids.example\n",
       [](const GateRun& r) {
         // A header other than [MAILLIST] merely ends a list section; its name is not looked at.
         EXPECT_EQ("bbs.example", r.pop_domain);
         EXPECT_EQ("ids.example", r.suite_domain);
         EXPECT_EQ("ids.example", suite_domain(r));
       }},
      {"signature found", "SIGNATURE=" + dirs.bbs + "SIG.TXT\n",
       [&dirs](const GateRun& r) {
         EXPECT_EQ(dirs.bbs + "SIG.TXT", r.default_signature);
         EXPECT_EQ(dirs.bbs + "SIG.TXT", r.signature_file);
       }},
      {"signature missing", "SIGNATURE=NOSUCH.SIG\n",
       [](const GateRun& r) {
         // The name is cleared before it is stored, so both fields end up empty instead of holding
         // a path that cannot be opened.
         EXPECT_EQ("", r.default_signature);
         EXPECT_EQ("", r.signature_file);
       },
       "\n \xFE Default signature file NOSUCH.SIG not found!"},
      // Read 79 characters at a time: the rest of a longer line is a line of its own.
      {"long line in pieces", "; " + std::string(77, '-') + "USERNUM=Y\n",
       [](const GateRun& r) { EXPECT_TRUE(r.user_numbers); }},
      {"mailing lists",
       "[MAILLIST]\n"
       "Chat-L@Lists.Example.ORG * CHATTER \"chat l\"\n"
       "; a comment\n"
       "\n"
       "news@vendor.example *1201\n"
       "broken@example.org\n"
       "digest = yes\n"
       "POSTMASTER=5\n"
       "Digest-Lovers@example.org * DIG\n"
       "[other]\n"
       "POSTMASTER=4\n",
       [](const GateRun& r) {
         // The two lines without "*" are reported and dropped. A failed ASSERT leaves just this
         // lambda, so the loop still compares the printed text.
         ASSERT_EQ(2u, r.mail_lists.size());
         // The address is turned to small letters, while the subtype keeps its case.
         EXPECT_EQ("chat-l@lists.example.org", r.mail_lists[0].list_address);
         EXPECT_EQ("CHATTER", r.mail_lists[0].list_subtype);
         EXPECT_EQ("chatl", r.mail_lists[0].list_match) << "blanks dropped, the match's too";
         EXPECT_EQ("news@vendor.example", r.mail_lists[1].list_address);
         EXPECT_EQ("1201", r.mail_lists[1].list_subtype);
         EXPECT_EQ("", r.mail_lists[1].list_match);
         EXPECT_TRUE(r.digest) << "Digest-Lovers is a DIGEST line";
         EXPECT_EQ(4, r.postmaster_user) << "a key inside the section is an entry";
       },
       "\n \xFE Missing *subtype in maillist for broken@example.org."
       "\n \xFE Missing *subtype in maillist for POSTMASTER=5."},
      {"a second section starts a new table", "[MAILLIST]\na@b*ONE\n[MAILLIST]\nc@d*TWO\n",
       [](const GateRun& r) {
         ASSERT_EQ(1u, r.mail_lists.size());
         EXPECT_EQ("TWO", r.mail_lists[0].list_subtype);
       }},
      {"entries beyond their fields",
       "[MAILLIST]\n" + std::string(60, 'a') + "*LONG\n" + std::string(59, 'b') + "*OK\n" +
           "x@y*TOOLONG1\nx@y*../UP\nx@y*A:B\nx@y*SEVEN77\"" + std::string(40, 'm') + "\"\n",
       [](const GateRun& r) {
         // 60 characters of address and 8 of subtype are each one too many; "../UP" and "A:B" are
         // short enough but fail safe_file_part.
         ASSERT_EQ(2u, r.mail_lists.size());
         EXPECT_EQ(std::string(59, 'b'), r.mail_lists[0].list_address);
         EXPECT_EQ("SEVEN77", r.mail_lists[1].list_subtype);
         // A long match text is cut, from 40 characters to 29, and its entry kept.
         EXPECT_EQ(std::string(kListMatchCapacity, 'm'), r.mail_lists[1].list_match);
       },
       "\n ! Maillist address " + std::string(60, 'a') +
           " is longer than 59 characters: entry refused."
           "\n ! Maillist subtype TOOLONG1 for x@y is not a subtype of at most 7 characters: entry "
           "refused."
           "\n ! Maillist subtype ../UP for x@y is not a subtype of at most 7 characters: entry "
           "refused."
           "\n ! Maillist subtype A:B for x@y is not a subtype of at most 7 characters: entry "
           "refused."},
  };
  // The cases share one folder and rewrite the same NET.INI, so they run one after another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string said;
    const GateRun run = parsed(dirs, c.ini, &said);
    c.check(run);
    EXPECT_EQ(c.said, said);
  }
}

// The postmaster's address is built from POPDOMAIN, so the lookup has to wait until the whole file
// is read.
TEST(ParseNetIni, PostmasterLookedUpLast) {
  GateDirs dirs;
  // This one user answers to number 1, the default postmaster, as the file has no POSTMASTER line.
  dirs.users({{"THE SYSOP", "Sam Sysop", 0}});
  write_file(dirs.bbs + "NET.INI", "POPDOMAIN=bbs.example\n");
  GateRun run = dirs.run();
  StdoutCapture out;
  parse_net_ini(run);
  // The nn lines come from num_to_name and must stand between the parser's two markers.
  EXPECT_EQ("5c-loop-17\nnn20\nnn22\nnn23\nnn24\n5c-loop-18\n", out.take());
  EXPECT_EQ("The Sysop", run.postmaster_name);
  EXPECT_EQ("the_sysop@bbs.example", run.postmaster_address);
}

TEST(ParseNetIni, MissingFileKeepsTheDefaults) {
  GateDirs dirs;
  GateRun run = dirs.run();
  StdoutCapture out;
  // With no file the parser returns before the lookup, so no trace is printed and the postmaster's
  // name stays empty; the suite domain is still filled from the gateway domain.
  parse_net_ini(run);
  const std::string said = "\n \xFE Unable to open " + dirs.bbs + "net.ini.";
  EXPECT_EQ(said, out.take());
  EXPECT_EQ(as_logged(said), dirs.log());
  EXPECT_EQ(1, run.postmaster_user);
  EXPECT_EQ("", run.postmaster_name);
  EXPECT_EQ("gw.example", suite_domain(run));
  EXPECT_EQ("anonymous@gw.example", anonymous_address(run));
}

TEST(GetListAddr, ListLinesOfAcctIni) {
  GateDirs dirs;
  std::string out = "left over";
  get_list_addr(&out, "chatter");
  EXPECT_EQ("", out) << "no ACCT.INI";
  write_file(dirs.net + "ACCT.INI",
             "USER1=sysop@example.org\nLISTX-chatter=wrong@example.org\nLIST-other=o@example.org\n"
             "list- CHATTER  =  chatter@lists.example.org  \nLIST-chatter=second@example.org\n"
             "LIST-empty=\n");
  const std::pair<const char*, const char*> cases[] = {{"chatter", "chatter@lists.example.org"},
                                                       {"OTHER", "o@example.org"},
                                                       {"empty", ""},
                                                       {"none", ""},
                                                       {"", ""}};
  for (const auto& [name, want] : cases) {
    // Filled again before each call, to show that get_list_addr clears it even when no line
    // matches.
    out = "left over";
    get_list_addr(&out, name);
    EXPECT_EQ(want, out) << name;
  }
}

TEST(ParseNetIni, MailingListSectionBeyondTheTableIsRefusedWhole) {
  GateDirs dirs;
  // Counted as the lines stand: comments and DIGEST lines are no entries, blank lines are.
  std::string ini = "[MAILLIST]\n; lists\nDIGEST=Y\nUSERNUM=Y\n";
  for (int i = 0; i < 10000; ++i) ini += "l" + std::to_string(i) + "@x*S\n";
  // The count is 10002: the 10000 entries, the USERNUM line and the blank line made here by the
  // leading line break.
  ini += "\n[GATE]\nPOSTMASTER=3\n";
  std::string said;
  GateRun run = parsed(dirs, ini, &said);
  EXPECT_EQ("\n \xFE Not enough memory to process 10002 mailing lists.", said);
  EXPECT_TRUE(run.mail_lists.empty());
  EXPECT_FALSE(run.digest) << "the section's lines are ignored";
  EXPECT_FALSE(run.user_numbers) << "a key among them too";
  EXPECT_EQ(3, run.postmaster_user) << "the keys after it are read";

  // Removes the nine characters of USERNUM=Y and their line break; with the blank line gone too,
  // the count is exactly the limit, which is still accepted.
  ini.erase(ini.find("USERNUM=Y\n"), 10);
  ini.erase(ini.find("\n\n[GATE]"), 1);  // 10000 entries fit
  run = parsed(dirs, ini, &said);
  EXPECT_EQ("", said);
  EXPECT_EQ(10000u, run.mail_lists.size());
  EXPECT_TRUE(run.digest);
}

}  // namespace
