// news as the network driver runs it, on a throw-away installation: the command line, the
// start-up failures, the loop over servers and its exit code, the hand-over of temporary
// packets; and against the scripted server, the refusals of the greeting and of AUTHINFO and a
// connection dropped in the middle of a listing.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "news/news.h"
#include "tests/news/fake_nntp.h"
#include "tests/news/news_bbs.h"
#include "tests/support/support.h"

using fake_nntp::answer;
using fake_nntp::listing;
using fake_nntp::Script;
using news_test::Bbs;
using news_test::contains;
using testing_support::mtime;
using testing_support::set_mtime;
using testing_support::bin;
using testing_support::exists;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::write_file;

namespace {

const std::string kBanner = std::string("\n \xFE ") + kNewsBanner;

std::unique_ptr<fake_nntp::Server> serve(Script script) {
  auto server = std::make_unique<fake_nntp::Server>(std::move(script));
  EXPECT_TRUE(server->start());
  return server;
}

}  // namespace

TEST(NewsCommandLine, NotThreeArgumentsDoesNothingElse) {
  Bbs bbs;
  const std::string before = read_file(bbs.net("NEWS.RC"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{bbs.inst.net_data, "-"},
        std::vector<std::string>{bbs.inst.net_data, "-", "1", "extra"}}) {
    const RunResult r = bbs.news(args);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(kBanner + "\n \xFE Invalid arguments for " + bin("news") + "\n", r.out);
  }
  EXPECT_FALSE(exists(bbs.net("NEWS.LOG")));
  EXPECT_FALSE(exists(bbs.net("NEWS.BAK")));
  EXPECT_EQ(before, read_file(bbs.net("NEWS.RC")));
}

TEST(NewsStartUp, FailuresBeforeAnyServer) {
  struct Case {
    const char* name;
    std::function<void(Bbs&)> prepare;
    std::string server;  // "-": the host table
    int exit_code;
    std::function<std::string(const Bbs&)> text;
  };
  const std::string long_value(60, 'x');
  const Case cases[] = {
      {"no CONFIG.DAT", [](Bbs& b) { remove((b.inst.bbs_dir + "CONFIG.DAT").c_str()); },
       "127.0.0.1", 0,
       [](const Bbs& b) { return "\n \xFE " + b.inst.bbs_dir + "CONFIG.DAT NOT FOUND."; }},
      {"no NET.INI, one server", [](Bbs& b) { remove((b.inst.bbs_dir + "NET.INI").c_str()); },
       "127.0.0.1", 0,
       [](const Bbs& b) { return "\n \xFE Unable to read " + b.inst.bbs_dir + "NET.INI"; }},
      {"no NET.INI, host table", [](Bbs& b) { remove((b.inst.bbs_dir + "NET.INI").c_str()); },
       "-", 0,
       [](const Bbs& b) {
         return "\n ! Unable to read " + b.inst.bbs_dir + "NET.INI.\n \xFE Unable to read " +
                b.inst.bbs_dir + "NET.INI";
       }},
      {"server argument of 72 characters", [](Bbs&) {}, std::string(72, 'h'), 1,
       [](const Bbs&) { return std::string("\n ! The news server name is 72 characters long"); }},
      {"NEWSHOST1 of 60 characters",
       [&](Bbs& b) { write_file(b.inst.bbs_dir + "NET.INI", "NEWSHOST1=" + long_value + "\r\n"); },
       "-", 1, [](const Bbs&) { return std::string("\n ! NEWSHOST1 in NET.INI is 60 characters"); }},
      {"NEWSPASS of 60 characters",
       [&](Bbs& b) { write_file(b.inst.bbs_dir + "NET.INI", "NEWSPASS=" + long_value + "\r\n"); },
       "127.0.0.1", 1,
       [](const Bbs&) { return std::string("\n ! NEWSPASS in NET.INI is 60 characters"); }},
      {"no group file", [](Bbs& b) { remove(b.net("NEWS.RC").c_str()); }, "127.0.0.1", 0,
       [](const Bbs&) { return std::string("\n \xFE Unable to access newsgroup file NEWS.RC!"); }},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    c.prepare(bbs);
    const RunResult r = bbs.news(c.server);
    EXPECT_EQ(c.exit_code, r.exit_code) << c.name << r.out;
    EXPECT_TRUE(contains(r.out, c.text(bbs))) << c.name << r.out;
    EXPECT_FALSE(contains(r.out, "NNTP>")) << c.name;
    EXPECT_FALSE(contains(r.out, long_value)) << c.name << ": values are not shown";
  }
}

TEST(NewsServerLoop, EmptyHostTableStillHandsPacketsOver) {
  Bbs bbs;
  write_file(bbs.inst.bbs_dir + "NET.INI", "[NEWS]\r\nMOREINFO=Y\r\n");
  write_file(bbs.net("P0-00000.001"), std::string(30, 'p'));
  write_file(bbs.net("P0-00001.001"), "");
  write_file(bbs.net("P0-00002.002"), "other instance");
  const RunResult r = bbs.news("-");
  EXPECT_EQ(1, r.exit_code) << r.out;
  EXPECT_EQ(std::string(30, 'p'), read_file(bbs.net("P0-0.NET")));
  EXPECT_FALSE(exists(bbs.net("P0-00000.001")));
  EXPECT_FALSE(exists(bbs.net("P0-00001.001")));
  EXPECT_TRUE(exists(bbs.net("P0-00002.002")));
}

TEST(NewsServerLoop, ExitCodeIsTheLastServers) {
  struct Case {
    bool first_ok, second_ok;
    int exit_code;
  };
  const Case cases[] = {{true, false, 1}, {false, true, 0}};
  for (const Case& c : cases) {
    Script good;
    Script bad;
    bad.greeting = {{0, "502 go away\r\n"}};
    auto one = serve(c.first_ok ? good : bad);
    auto two = serve(c.second_ok ? good : bad);
    Bbs bbs(one->host(), "NEWSHOST2=" + two->host() + "\r\n");
    write_file(bbs.net("NEWS1.RC"), "alt.one 5 TEST\r\n");
    write_file(bbs.net("NEWS2.RC"), "alt.two 6 TEST\r\nalt.three 7 TEST\r\n");
    const RunResult r = bbs.news("-");
    EXPECT_EQ(c.exit_code, r.exit_code) << r.out;
    EXPECT_EQ(1, one->connections());
    EXPECT_EQ(1, two->connections());
    // In file order, each with its own group file.
    const size_t first = r.out.find("processing 1 newsgroups");
    const size_t second = r.out.find("processing 2 newsgroups");
    EXPECT_NE(std::string::npos, first) << r.out;
    EXPECT_NE(std::string::npos, second) << r.out;
    EXPECT_LT(first, second);
    EXPECT_TRUE(contains(r.out, "\n \xFE Connection to " + (c.first_ok ? two : one)->host() +
                                    " refused... try again later."))
        << r.out;
    EXPECT_EQ("alt.two 6 TEST\r\nalt.three 7 TEST\r\n", read_file(bbs.net("NEWS2.BAK")));
  }
}

TEST(NewsServerLoop, DataDirectoryEndingInABackslashStillWorks) {
  Script good;
  auto server = serve(good);
  Bbs bbs(server->host());
  write_file(bbs.net("NEWS.RC"), "alt.test 5 test\r\n");
  std::string net = bbs.inst.net_data;
  net.back() = '\\';  // a DOS-style data directory; news appends its separator anyway
  const RunResult r = bbs.news({net, server->host(), "1"});
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_EQ("alt.test 5 TEST\r\n", read_file(bbs.net("NEWS.RC")));
  EXPECT_TRUE(contains(bbs.log(), "NEWS completed processing 1 newsgroups"));
}

TEST(NewsServerLoop, RefusedConnectionFailsTheServer) {
  const int port = testing_support::refusing_port();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  Bbs bbs(host);
  write_file(bbs.net("NEWS.RC"), "alt.test 5 TEST\r\n");
  const RunResult r = bbs.news(host);
  EXPECT_EQ(1, r.exit_code) << r.out;
  EXPECT_TRUE(contains(r.out, "\n \xFE Error : Unable to connect to " + host)) << r.out;
  EXPECT_TRUE(contains(r.out, "\n \xFE NEWS completed processing 1 newsgroups")) << r.out;
  EXPECT_EQ("alt.test 5 TEST\r\n", read_file(bbs.net("NEWS.RC")));
}

TEST(NewsServerLoop, MissingGroupFileEndsTheRunWithoutHandOver) {
  Script good;
  auto one = serve(good);
  auto three = serve(good);
  Bbs bbs(one->host(), "NEWSHOST2=127.0.0.1:1\r\nNEWSHOST3=" + three->host() + "\r\n");
  write_file(bbs.net("NEWS1.RC"), "alt.one 5 TEST\r\n");
  write_file(bbs.net("NEWS3.RC"), "alt.three 5 TEST\r\n");
  write_file(bbs.net("P0-00000.001"), "packet of server one");
  const RunResult r = bbs.news("-");
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_EQ(1, one->connections());
  EXPECT_EQ(0, three->connections());
  EXPECT_TRUE(contains(r.out, "\n \xFE Unable to access newsgroup file NEWS2.RC!")) << r.out;
  EXPECT_TRUE(exists(bbs.net("P0-00000.001")));
  EXPECT_FALSE(exists(bbs.net("P0-0.NET")));
}

TEST(NewsAgainstScriptedServer, RefusalsGiveTheirTextAndExitCode) {
  struct Case {
    const char* name;
    Script script;
    std::string net_ini;  // besides NEWSHOST1; "-" mode throughout
    std::string text;     // %s: the host
    int exit_code;
  };
  Script s502, s503, s201, user502, pass481, pass_ok;
  s502.greeting = {{0, "502 no permission\r\n"}};
  s503.greeting = {{0, "503 out of service\r\n"}};
  s201.greeting = {{0, "201 no posting\r\n"}};
  user502.rules = {answer("AUTHINFO USER", "502 not for you\r\n")};
  pass481.rules = {answer("AUTHINFO USER", "381 more\r\n"), answer("AUTHINFO PASS", "481 no\r\n")};
  pass_ok.rules = {answer("AUTHINFO USER", "381 more\r\n"), answer("AUTHINFO PASS", "281 ok\r\n")};
  const std::string login = "NEWSNAME1=reader\r\nNEWSPASS1=secret\r\n";
  const Case cases[] = {
      {"greeting 502", s502, "", "\n \xFE Connection to %s refused... try again later.", 1},
      {"greeting 503", s503, "", "\n \xFE NNTP service unavailable. Connection to %s refused.", 1},
      {"greeting 201", s201, "", "\n \xFE Unknown NNTP error. Connection to %s failed.", 1},
      {"user 502", user502, login,
       "\n \xFE Unknown AUTHINFO response 502 not for you.\n \xFE NEWS exited with an error.", 1},
      {"pass 481", pass481, login,
       "\n \xFE Authentication failed.  Aborting news session.\n \xFE NEWS exited with an error.",
       1},
      {"accepted", pass_ok, login,
       "\n \xFE Authentication accepted.  Continuing news retrieval session.", 0},
  };
  for (const Case& c : cases) {
    auto server = serve(c.script);
    Bbs bbs(server->host(), c.net_ini);
    write_file(bbs.net("NEWS1.RC"), "alt.test 5 TEST\r\n");
    const RunResult r = bbs.news("-");
    std::string text = c.text;
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, server->host());
    EXPECT_EQ(c.exit_code, r.exit_code) << c.name << r.out;
    EXPECT_TRUE(contains(r.out, text)) << c.name << r.out;
    EXPECT_TRUE(contains(bbs.log(), "NEWS completed processing 1 newsgroups")) << c.name;
    EXPECT_FALSE(contains(r.out + bbs.log(), "secret")) << c.name;
  }
}

TEST(NewsAgainstScriptedServer, DropInTheListingLeavesBothFilesAsTheyWere) {
  struct Case {
    const char* name;
    std::string rc;
    std::string net_ini;
    Script script;
  };
  Script list_cut, newgroups_cut;
  list_cut.rules = {listing("LIST", "215 list follows", {"alt.a 5 1 y", "alt.b 6 1 y"}, true)};
  newgroups_cut.rules = {listing("NEWGROUPS", "231 new groups", {"alt.new 1 1 y"}, true)};
  const Case cases[] = {
      {"LIST", "newsrc\r\nalt.test 5 test\r\n", "", list_cut},
      {"NEWGROUPS", "alt.test 5 test\r\n", "NEWSRC_UPD=Y\r\n", newgroups_cut},
  };
  const time_t now = time(nullptr);
  struct tm today {};
  gmtime_r(&now, &today);
  for (const Case& c : cases) {
    if (today.tm_mday == 1 && std::string(c.name) == "NEWGROUPS") continue;
    auto server = serve(c.script);
    Bbs bbs(server->host(), c.net_ini);
    write_file(bbs.net("NEWS1.RC"), c.rc);
    write_file(bbs.net("NEWSRC1"), "old.group 12\r\n");
    // Yesterday, within this month: new groups are asked for.
    const time_t listed = now - 86400;
    ASSERT_TRUE(set_mtime(bbs.net("NEWSRC1"), listed));
    const RunResult r = bbs.news("-");
    EXPECT_EQ(1, r.exit_code) << c.name << r.out;
    EXPECT_TRUE(contains(r.out, "\n \xFE NEWS exited with an error.")) << c.name << r.out;
    EXPECT_EQ("old.group 12\r\n", read_file(bbs.net("NEWSRC1"))) << c.name;
    EXPECT_EQ(listed, mtime(bbs.net("NEWSRC1"))) << c.name;
    EXPECT_EQ(c.rc, read_file(bbs.net("NEWS1.RC"))) << c.name;
    // Stopping first lets the server take in what news sent just before it exited.
    server->stop();
    const std::vector<std::string> commands = server->commands();
    ASSERT_FALSE(commands.empty()) << c.name;
    EXPECT_EQ(0u, commands.back().rfind(c.name, 0)) << c.name << ": " << commands.back();
    for (const std::string& command : commands) {
      EXPECT_NE("QUIT", command) << c.name << ": a failed session sends no QUIT";
    }
  }
}

TEST(NewsAgainstScriptedServer, UnknownListingReplyThenTheSessionGoesOn) {
  Script script;
  script.rules = {answer("LIST", "500 no such thing\r\n"),
                  answer("AUTHINFO USER", "502 nobody here\r\n")};
  auto server = serve(script);
  Bbs bbs(server->host());
  write_file(bbs.net("NEWS1.RC"), "newsrc\r\nalt.test 5 test\r\n");
  const RunResult r = bbs.news("-");
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_TRUE(contains(r.out, "\n \xFE Unknown saveactive error : 500 no such thing")) << r.out;
  EXPECT_EQ("alt.test 5 TEST\r\n", read_file(bbs.net("NEWS1.RC")));
  EXPECT_FALSE(exists(bbs.net("NEWSRC1")));
  server->stop();  // news does not wait for QUIT's reply; let the server take it in
  const std::vector<std::string> commands = server->commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ("QUIT", commands.back());
}

// Bytes without end behind a reply: the drain before the next command gives up past its
// budget (8 MiB here, with pauses of 3 ms) instead of reading for as long as the server sends,
// and the session ends as on a lost connection: its " ! " line, exit 1, the pointer as it was.
TEST(NewsAgainstScriptedServer, StrayBytesWithoutEndEndTheSessionAtTheNextDrain) {
  Script script;
  const std::string stray = std::string(8190, 'z') + "\r\n";
  // More than the budget goes out with the reply in one send, into a send buffer that holds
  // it all, and then the server goes on sending. The drain can never find the socket empty,
  // however late the server's thread runs: every read news makes pulls in more of what is
  // queued, and what is queued outlasts the budget. Sent only as fast as the server's thread
  // refilled it, the stream could look finished to a drain that came while the thread waited
  // for a processor, and HEAD went out.
  std::string backlog;
  while (backlog.size() < (size_t{12} << 20)) backlog += stray;
  script.send_buffer_bytes = static_cast<int>(backlog.size());
  fake_nntp::Rule group = answer("GROUP", "211 3 1 3 alt.test\r\n" + backlog);
  group.endless = stray;
  script.rules = {group};
  auto server = serve(script);
  // Pauses short enough to reach the byte budget within seconds.
  Bbs bbs(server->host(), "DRAINWAIT=3\r\n");
  write_file(bbs.net("NEWS1.RC"), "alt.test 0 test\r\n");
  const int64_t begin = testing_support::real_ms();
  const RunResult r = bbs.news("-");
  EXPECT_LT(testing_support::real_ms() - begin, 20000);
  EXPECT_EQ(1, r.exit_code) << r.out;
  EXPECT_TRUE(contains(bbs.log(), "\r\n ! The server sent ")) << bbs.log();
  EXPECT_TRUE(contains(bbs.log(), " that nothing had asked for: the connection is taken as lost."))
      << bbs.log();
  EXPECT_TRUE(contains(r.out, "\n \xFE NEWS exited with an error.")) << r.out;
  EXPECT_EQ("alt.test 0 TEST\r\n", read_file(bbs.net("NEWS1.RC")));  // saved at the start
  server->stop();
  // HEAD never went out.
  EXPECT_EQ((std::vector<std::string>{"SLAVE", "GROUP alt.test"}), server->commands());
}

// A server that never stops sending: an endless list of one line repeated, and a list that
// trickles in a byte at a time. The looping rule stops the first (what comes after it is the
// drain's, whose budget its own tests pin on a virtual clock); REPLYLIMIT ends the second as a
// lost connection with its " ! " line. Both within seconds, and the old listing stays.
TEST(NewsAgainstScriptedServer, ServerThatNeverStopsSendingLeavesTheListing) {
  struct Case {
    const char* name;
    std::string net_ini;
    std::string reply;
    std::string endless;
    int gap_ms;
    std::string logged;
    bool session_fails;
  };
  const Case cases[] = {
      {"endless repeated line", "DRAINWAIT=0\r\n", "215 list follows\r\n", "alt.same 1 1 y\r\n",
       0, "Looping problem at alt.same 1 1 y\r\n ! The newsgroup list repeats itself: ", false},
      {"trickle", "REPLYLIMIT=1\r\n", "215 list follows\r\nalt.a 1 1 y\r\n", "x", 100,
       "\r\n ! The server's reply took more than 1 seconds (REPLYLIMIT)", true},
  };
  for (const Case& c : cases) {
    Script script;
    fake_nntp::Rule rule = answer("LIST", c.reply);
    rule.endless = c.endless;
    rule.endless_gap_ms = c.gap_ms;
    script.rules = {rule};
    auto server = serve(script);
    Bbs bbs(server->host(), c.net_ini);
    write_file(bbs.net("NEWS1.RC"), "newsrc\r\nalt.test 5 test\r\n");
    write_file(bbs.net("NEWSRC1"), "old.group 12\r\n");
    const int64_t begin = testing_support::real_ms();
    const RunResult r = bbs.news("-");
    EXPECT_LT(testing_support::real_ms() - begin, 20000) << c.name;
    EXPECT_TRUE(contains(bbs.log(), c.logged)) << c.name << "\n" << bbs.log();
    EXPECT_EQ("old.group 12\r\n", read_file(bbs.net("NEWSRC1"))) << c.name;
    if (c.session_fails) {
      EXPECT_EQ(1, r.exit_code) << c.name << r.out;
      EXPECT_TRUE(contains(r.out, "\n \xFE NEWS exited with an error.")) << c.name << r.out;
      EXPECT_EQ("newsrc\r\nalt.test 5 test\r\n", read_file(bbs.net("NEWS1.RC"))) << c.name;
    }
    for (const std::string& name : testing_support::list_dir(bbs.inst.net_data)) {
      EXPECT_NE(0u, name.rfind(".~", 0)) << c.name << ": a temporary file is left: " << name;
    }
  }
}
