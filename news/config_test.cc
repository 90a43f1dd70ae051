/*
 * Checks the readers that fill a NewsRun from NET.INI and CONFIG.DAT, the range check of the
 * instance number, and the lookup of a group's article limit in SUBS.DAT and SUBS.XTR. A test
 * builds a Bbs, rewrites or deletes a file in it, calls the reader on bbs.run, and then compares
 * the run's fields, NEWS.LOG or the captured console output. Table tests build a new Bbs for each
 * row, so neither settings nor log text carry over. The net data directory, the data directory and
 * NAVO_INSTANCE belong to the whole process, so a test sets them before the call that depends on
 * them.
 */
#include "news/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/bbsdata.h"
#include "common/instance.h"
#include "common/log.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/support.h"

using testing_support::read_file;
using testing_support::write_file;

namespace {

// The sample installation, news started in its BBS directory; net_ini replaces NET.INI whole.
struct Bbs : testing_support::SampleBbs {
  NewsRun run;
  Bbs() {
    // The last character, the slash, is dropped because messages join start_dir and the file name
    // with a slash of their own; the expected texts below are built the same way.
    run.start_dir = inst.bbs_dir.substr(0, inst.bbs_dir.size() - 1);
    run.net_data = inst.net_data;
    // The log follows this process-wide directory, not run.net_data, so both must name the same
    // place for log() to find what the readers wrote.
    set_net_data(run.net_data);
  }
  void net_ini(const std::string& text) { write_file(bbs("NET.INI"), text); }
  std::string log() { return read_file(net("NEWS.LOG")); }
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

TEST(ReadNewsHosts, FileOrderDigitsAndCredentialsAnywhere) {
  Bbs bbs;
  bbs.net_ini(
      "[NEWS]\r\n"
      "NEWSPASS1=early pass\r\n"
      "NEWSHOST2 = second.example:8119\r\n"
      "; NEWSHOST3=commented.example\r\n"
      "NEWSHOST1=first.example\r\n"
      "NEWSHOSTX=not-a-digit.example\r\n"
      "NEWSHOST4=\r\n"
      "NEWSNAME1=reader\r\n"
      "NEWSPASS1=  later pass  \r\n"
      "newsname2=other\r\n");
  ASSERT_EQ(ConfigResult::kRead, read_news_hosts(bbs.run));
  // Of the five NEWSHOST lines only those for 2 and 1 count: the one behind a semicolon, the one
  // with X for a digit and the one with no value add no entry.
  ASSERT_EQ(2u, bbs.run.host_table.size());
  // Entries stand in file order, not digit order, so the server with digit 2 comes first.
  const NewsHost& two = bbs.run.host_table[0];
  EXPECT_EQ('2', two.host_digit);
  EXPECT_EQ("second.example:8119", two.host_name);
  // Keys match in any case, and credentials are tied to a server by digit: NEWSPASS1 even stands
  // before the NEWSHOST1 line it belongs to.
  EXPECT_EQ("other", two.host_user);
  EXPECT_EQ("", two.host_password);
  const NewsHost& one = bbs.run.host_table[1];
  EXPECT_EQ('1', one.host_digit);
  EXPECT_EQ("first.example", one.host_name);
  EXPECT_EQ("reader", one.host_user);
  // The credential lines keep their inner blanks; the later line counts.
  EXPECT_EQ("later pass", one.host_password);
}

TEST(ReadNewsHosts, EleventhServerIsIgnoredAndNamed) {
  Bbs bbs;
  std::string ini;
  // Digits run 0 to 9 and then 0 again, so the eleventh line is NEWSHOST0=host10.
  for (int i = 0; i < 11; ++i) ini += "NEWSHOST" + std::to_string(i % 10) + "=host" + std::to_string(i) + "\r\n";
  bbs.net_ini(ini);
  ASSERT_EQ(ConfigResult::kRead, read_news_hosts(bbs.run));
  ASSERT_EQ(10u, bbs.run.host_table.size());
  // The first ten lines stay in place; the last entry is host9 and has not given way to host10.
  EXPECT_EQ("host9", bbs.run.host_table[9].host_name);
  EXPECT_NE(std::string::npos, bbs.log().find("\n ! ")) << bbs.log();
  EXPECT_NE(std::string::npos, bbs.log().find("NEWSHOST0=host10 ignored")) << bbs.log();
}

TEST(ReadNewsHosts, ValuesOverTheirCapacityAreRefused) {
  struct Case {
    std::string ini;
    ConfigResult want;
  };
  // A value of 59 characters fits and one of 60 is refused. The limit is tried from both sides for
  // the host name and the password, and from above for the user name.
  const Case cases[] = {
      {"NEWSHOST1=" + repeat('h', 59) + "\r\n", ConfigResult::kRead},
      {"NEWSHOST1=" + repeat('h', 60) + "\r\n", ConfigResult::kTooLong},
      {"NEWSHOST1=h\r\nNEWSNAME1=" + repeat('u', 60) + "\r\n", ConfigResult::kTooLong},
      {"NEWSHOST1=h\r\nNEWSPASS1=" + repeat('p', 59) + "\r\n", ConfigResult::kRead},
      {"NEWSHOST1=h\r\nNEWSPASS1=" + repeat('p', 60) + "\r\n", ConfigResult::kTooLong},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    bbs.net_ini(c.ini);
    EXPECT_EQ(c.want, read_news_hosts(bbs.run)) << c.ini;
    if (c.want == ConfigResult::kTooLong) {
      EXPECT_NE(std::string::npos, bbs.log().find("\n ! ")) << c.ini;
      // The message may name the key but not quote the value; a quoted password would put the run
      // of 60 p's into the log. For the host and user rows this holds trivially.
      EXPECT_EQ(std::string::npos, bbs.log().find(repeat('p', 60))) << "a password is never shown";
    }
  }
}

TEST(ReadNewsHosts, MissingNetIni) {
  Bbs bbs;
  ASSERT_EQ(0, unlink(bbs.bbs("NET.INI").c_str()));
  // Capturing starts before the call, since the whole console output is compared below, not just a
  // part of it.
  StdoutCapture out;
  EXPECT_EQ(ConfigResult::kUnreadable, read_news_hosts(bbs.run));
  EXPECT_EQ("\n ! Unable to read " + bbs.run.start_dir + "/NET.INI.", out.take());
  EXPECT_TRUE(bbs.run.host_table.empty());
}

TEST(ReadNewsSettings, KeysValuesAndDefaults) {
  struct Case {
    std::string ini;
    // A predicate for each row, because the rows look at different fields.
    std::function<bool(const NewsSettings&)> check;
  };
  // Keys match by their beginning and in any case, so "quietly" sets QUIET, and section headers
  // play no part. Yes/no values go by the letter: 1 and 0 change nothing. DRAINWAIT takes 0 to
  // 60000 and REPLYLIMIT 1 to 86400, digits only; otherwise the defaults 500 and 21600 stay. The
  // large XPOSTS rows are chosen for their 32-bit remainders: 4294967346 - 2^32 is 50 and
  // -4294967196 + 2^32 is 100, both believable limits if the number wrapped.
  const Case cases[] = {
      {"", [](const NewsSettings& s) {
         return s.xposts == 10 && !s.binxpost && !s.newsrc_upd && s.moreinfo && !s.quiet &&
                s.pop_name.empty() && s.gateway_domain.empty() && s.drain_wait_ms == 500 &&
                s.reply_limit_s == 21600;
       }},
      {"XPOSTS=150\r\n", [](const NewsSettings& s) { return s.xposts == 10; }},
      {"XPOSTS=99\r\n", [](const NewsSettings& s) { return s.xposts == 99; }},
      {"XPOSTS=0\r\n", [](const NewsSettings& s) { return s.xposts == 0; }},
      // 0 or less turns the limit off; a negative value is kept, not taken for too many.
      {"XPOSTS=-5\r\n", [](const NewsSettings& s) { return s.xposts == -5; }},
      // Past the int range: too many, not wrapped into a small or negative number.
      {"XPOSTS=4294967346\r\n", [](const NewsSettings& s) { return s.xposts == 10; }},
      // Below it: still no limit, not wrapped into the limit 100.
      {"XPOSTS=-4294967196\r\n", [](const NewsSettings& s) { return s.xposts <= 0; }},
      {"MOREINFO=No\r\n", [](const NewsSettings& s) { return !s.moreinfo; }},
      {"MOREINFO=Yes\r\nMOREINFO=0\r\n", [](const NewsSettings& s) { return s.moreinfo; }},
      {"QUIET=1\r\n", [](const NewsSettings& s) { return !s.quiet; }},
      {"quietly = yes\r\n", [](const NewsSettings& s) { return s.quiet; }},
      // A yes/no line only switches away from the default; a later line does not switch back.
      {"QUIET=Y\r\nQUIET=N\r\nMOREINFO=N\r\nMOREINFO=Y\r\n",
       [](const NewsSettings& s) { return s.quiet && !s.moreinfo; }},
      {"[GATE]\r\nBINXPOST=y\r\nNEWSRC_UPdate=Y\r\n",
       [](const NewsSettings& s) { return s.binxpost && s.newsrc_upd; }},
      {"POPNAME=a\r\nPOPNAME=b\r\n", [](const NewsSettings& s) { return s.pop_name == "a"; }},
      {"FWDNAME=c\r\nPOPNAME=a\r\n", [](const NewsSettings& s) { return s.pop_name == "c"; }},
      {"POPNAME = My Gate\r\n", [](const NewsSettings& s) { return s.pop_name == "MyGate"; }},
      {"DOMAIN=d.example\r\nDOMAIN=e.example\r\nFWDDOM=f.example\r\nFWDDOM=g.example\r\n",
       [](const NewsSettings& s) { return s.gateway_domain == "g.example"; }},
      {";QUIET=Y\r\nQUIET\r\nQUIET=\r\n", [](const NewsSettings& s) { return !s.quiet; }},
      {"DRAINWAIT=0\r\n", [](const NewsSettings& s) { return s.drain_wait_ms == 0; }},
      {"DRAINWAIT = 250\r\n", [](const NewsSettings& s) { return s.drain_wait_ms == 250; }},
      {"DRAINWAIT=fast\r\n", [](const NewsSettings& s) { return s.drain_wait_ms == 500; }},
      {"DRAINWAIT=-5\r\n", [](const NewsSettings& s) { return s.drain_wait_ms == 500; }},
      {"DRAINWAIT=60000\r\n", [](const NewsSettings& s) { return s.drain_wait_ms == 60000; }},
      {"DRAINWAIT=60001\r\n", [](const NewsSettings& s) { return s.drain_wait_ms == 500; }},
      {"DRAINWAIT=250ms\r\n", [](const NewsSettings& s) { return s.drain_wait_ms == 500; }},
      {"REPLYLIMIT=1\r\n", [](const NewsSettings& s) { return s.reply_limit_s == 1; }},
      {"REPLYLIMIT=86400\r\n", [](const NewsSettings& s) { return s.reply_limit_s == 86400; }},
      {"REPLYLIMIT=0\r\n", [](const NewsSettings& s) { return s.reply_limit_s == 21600; }},
      {"REPLYLIMIT=86401\r\n", [](const NewsSettings& s) { return s.reply_limit_s == 21600; }},
      {"REPLYLIMIT=1h\r\n", [](const NewsSettings& s) { return s.reply_limit_s == 21600; }},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    bbs.net_ini(c.ini);
    // A bad value is no reason to fail: the reader still answers kRead and leaves the default in
    // place. The false means no host table is in use.
    ASSERT_EQ(ConfigResult::kRead, read_news_settings(bbs.run, false)) << c.ini;
    EXPECT_TRUE(c.check(bbs.run.settings)) << c.ini;
  }
}

TEST(ReadNewsSettings, BadDrainWaitIsReported) {
  Bbs bbs;
  bbs.net_ini("DRAINWAIT=fast\r\n");
  ASSERT_EQ(ConfigResult::kRead, read_news_settings(bbs.run, false));
  // The message repeats the rejected text, so the operator can find the line although the run goes
  // on with the default.
  EXPECT_NE(std::string::npos, bbs.log().find("\n ! DRAINWAIT=fast")) << bbs.log();
}

TEST(ReadNewsSettings, SingleServerCredentialsOnlyWithoutHostTable) {
  const std::string ini = "NEWSNAME=plain\r\nNEWSNAME1=digit\r\nNEWSPASS = pw\r\n";
  Bbs single;
  single.net_ini(ini);
  ASSERT_EQ(ConfigResult::kRead, read_news_settings(single.run, false));
  EXPECT_EQ("digit", single.run.host_user);  // NEWSNAME1 matches NEWSNAME too, and is later
  // Blanks around the equals sign do not become part of the value.
  EXPECT_EQ("pw", single.run.host_password);

  // The same text read in host table mode: the single-server credentials must stay empty, because
  // news_main then copies user and password from each table entry.
  Bbs table;
  table.net_ini(ini);
  ASSERT_EQ(ConfigResult::kRead, read_news_settings(table.run, true));
  EXPECT_EQ("", table.run.host_user);
  EXPECT_EQ("", table.run.host_password);
}

TEST(ReadNewsSettings, ValuesOverTheirCapacityAreRefused) {
  struct Case {
    std::string ini;
    bool host_table;
    ConfigResult want;
  };
  // The mailbox name holds 27 characters and the domain 47. In the third row a long POPNAME passes
  // because a short FWDNAME replaces it, so the value left after reading is what counts, not each
  // line. With a host table a long NEWSNAME is not used and so not refused.
  const Case cases[] = {
      {"POPNAME=" + repeat('a', 27) + "\r\n", false, ConfigResult::kRead},
      {"POPNAME=" + repeat('a', 28) + "\r\n", false, ConfigResult::kTooLong},
      {"POPNAME=" + repeat('a', 28) + "\r\nFWDNAME=short\r\n", false, ConfigResult::kRead},
      {"DOMAIN=" + repeat('d', 47) + "\r\n", false, ConfigResult::kRead},
      {"FWDDOM=" + repeat('d', 48) + "\r\n", false, ConfigResult::kTooLong},
      {"NEWSNAME=" + repeat('u', 60) + "\r\n", false, ConfigResult::kTooLong},
      {"NEWSNAME=" + repeat('u', 60) + "\r\n", true, ConfigResult::kRead},
      {"NEWSPASS=" + repeat('p', 60) + "\r\n", false, ConfigResult::kTooLong},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    bbs.net_ini(c.ini);
    EXPECT_EQ(c.want, read_news_settings(bbs.run, c.host_table)) << c.ini;
    if (c.want == ConfigResult::kTooLong) {
      // news_main ends with exit code 1 on kTooLong without a message of its own, so the reader
      // has to log the reason.
      EXPECT_NE(std::string::npos, bbs.log().find("\n ! "));
    }
  }
}

TEST(ReadNewsSettings, MissingNetIniIsShownAndLogged) {
  Bbs bbs;
  ASSERT_EQ(0, unlink(bbs.bbs("NET.INI").c_str()));
  StdoutCapture out;
  EXPECT_EQ(ConfigResult::kUnreadable, read_news_settings(bbs.run, false));
  // Unlike read_news_hosts, this reader starts its message with the \xFE mark and ends it without
  // a full stop.
  const std::string want = "\n \xFE Unable to read " + bbs.run.start_dir + "/NET.INI";
  EXPECT_EQ(want, out.take());
  // The log turns each \n into \r\n. The message has a single \n, at its very start, so one \r in
  // front gives the logged form.
  EXPECT_EQ("\r" + want, bbs.log());  // NEWS.LOG is DOS text
}

TEST(InstanceNumber, RangeAndDefault) {
  struct Case {
    const char* value;  // nullptr: unset
    int want;
    bool logged;
  };
  // An unset variable gives 1 silently; a value outside 1..999 or one that is no number also gives
  // 1, but with a message.
  const Case cases[] = {
      {nullptr, 1, false}, {"7", 7, false}, {"999", 999, false},
      {"0", 1, true},      {"1000", 1, true}, {"seven", 1, true},
      // 2^32 + 2 is out of range, not instance 2 as a wrapped int would have it.
      {"4294967298", 1, true},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    if (c.value) {
      setenv("NAVO_INSTANCE", c.value, 1);
    } else {
      // The environment outlives the Bbs of a row, so an unset row has to remove the variable
      // itself.
      unsetenv("NAVO_INSTANCE");
    }
    // As news reads it (news.cc): 1..999, the number whole.
    EXPECT_EQ(c.want, instance_number(getenv("NAVO_INSTANCE"), 1, 999, InstanceWidth::kWhole))
        << (c.value ? c.value : "unset");
    // Compares in both directions: the message must be present for the bad values and absent for
    // the good ones.
    EXPECT_EQ(c.logged, bbs.log().find("Can only be 1..999!") != std::string::npos);
  }
  // Keeps the last row's value from reaching tests that run later in the same process.
  unsetenv("NAVO_INSTANCE");
}

TEST(ReadConfigDat, MissingIsNotFound) {
  Bbs bbs;
  ASSERT_EQ(0, unlink(bbs.bbs("CONFIG.DAT").c_str()));
  StdoutCapture out;
  // news_main ends the run with exit code 0 when this is false.
  EXPECT_FALSE(read_config_dat(bbs.run));
  EXPECT_EQ("\n \xFE " + bbs.run.start_dir + "/CONFIG.DAT NOT FOUND.", out.take());
}

TEST(GroupMaxArticles, FirstSubBoardWithTheGroupsSubtype) {
  Bbs bbs;
  const std::string data = bbs.data();  // the sample's SUBS.DAT and SUBS.XTR give way
  std::string subs;
  const struct { const char* name; uint16_t max; } boards[] = {{"General", 100}, {"Tests", 50},
                                                              {"Again", 70}};
  // SUBS.DAT is built as plain records of kSubRecordSize bytes one after another; a board's
  // position, from 0, is the number its "!" line in SUBS.XTR carries.
  for (const auto& b : boards) {
    uint8_t record[kSubRecordSize] = {};
    encode_sub_record(SubRecord{b.name, 1, b.max}, record);
    subs.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  write_file(data + "SUBS.DAT", subs);
  write_file(data + "SUBS.XTR",
             "!0\r\n$TOVEX GENERAL 0\r\n!1\r\n$tovex test 0\r\n!2\r\n$TOVEX TEST 0\r\n");
  // The boards are looked up in this process-wide directory, not in a path held by the run.
  set_data_dir(data);
  bbs.run.group_list.entries = {{"alt.test", 0, "TEST"}, {"alt.none", 0, "NONE"},
                                {"alt.bin", 0, "0"}};
  bbs.run.settings.quiet = true;
  // Subtypes match in any case, and boards 1 and 2 both carry TEST. The first one counts, giving
  // 50 and not the 70 of board 2.
  EXPECT_EQ(50u, group_max_articles(bbs.run, 0));
  EXPECT_EQ(0u, group_max_articles(bbs.run, 1));
  // A subtype of "0" finds no limit, although each "$" line ends in a 0.
  EXPECT_EQ(0u, group_max_articles(bbs.run, 2));

  bbs.run.settings.quiet = false;
  StdoutCapture out;
  EXPECT_EQ(50u, group_max_articles(bbs.run, 0));
  // The counter is four columns wide: four backspaces go before each new number and before the
  // board's name. It stops at 1, as board 2 is not looked at once board 1 matches.
  EXPECT_EQ("\n \xFE Max articles -     \b\b\b\b0   \b\b\b\b1   \b\b\b\bTests (test) - 50 posts.",
            out.take());
}

TEST(GroupMaxArticles, MissingSubsDatMeansNoLimit) {
  Bbs bbs;
  // Points at a directory that was not created, so SUBS.DAT cannot be opened.
  set_data_dir(bbs.dir / "nowhere/");
  bbs.run.group_list.entries = {{"alt.test", 0, "TEST"}};
  bbs.run.settings.quiet = true;
  // An unreadable file gives the same 0 as a group without a board; only the log tells the two
  // apart.
  EXPECT_EQ(0u, group_max_articles(bbs.run, 0));
  EXPECT_NE(std::string::npos, bbs.log().find("\n \xFE Unable to read ")) << bbs.log();
}
