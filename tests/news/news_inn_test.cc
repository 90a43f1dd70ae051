// news against a real INN server on loopback: greeting, AUTHINFO, the forced listing, the
// listing of new groups, and the group file saved with its pointers; and the command layer's
// GROUP, HEAD and BODY on an article posted to it.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "common/log.h"
#include "news/nntp.h"
#include "news/run.h"
#include "tests/news/inn_server.h"
#include "tests/news/news_bbs.h"
#include "tests/support/support.h"

using news_test::Bbs;
using news_test::contains;
using testing_support::mtime;
using testing_support::set_mtime;
using testing_support::exists;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

// Runs news against a private INN server and checks its screen output and the files it saves,
// above all the newsgroup listing and the group file. The tests start the server and create a
// group before they build an installation that points to it, and they write the group file before
// the run. Two tests make readers log in, one through the host table and one as a single server.
// The last leaves the program out and calls the NNTP functions directly.
TEST(NewsAgainstInn, ForcedListingAndGroupFileSavedWithPointers) {
  inn::Server server;
  START_INN(server, inn::Options{});
  std::string error;
  ASSERT_TRUE(server.newgroup("alt.test", &error)) << error;
  ASSERT_TRUE(server.newgroup("misc.test", &error)) << error;
  ASSERT_TRUE(server.post("alt.test", "first", "hello\n", &error)) << error;

  Bbs bbs(server.host());
  const std::string rc = "newsrc\r\nalt.test 7 test\r\nmisc.test 0 1201\r\n";
  write_file(bbs.net("NEWS.RC"), rc);
  const RunResult r = bbs.news(server.host());
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_TRUE(contains(r.out, "\n - NNTP> 200 ")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n \xFE Connection to " + server.host() + " accepted...")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n \xFE Forced retrieval of newsgroup listing from " +
                                  server.host() + "."));
  EXPECT_TRUE(contains(r.out, "\n \xFE Retrieving current newsgroup listing :           "));
  // Only two groups were created here; the others, junk among them, are the server's own.
  EXPECT_TRUE(contains(r.out, "5 total groups.")) << r.out;
  // The count takes in each line of NEWS.RC, so the newsrc command is counted beside the two
  // groups.
  EXPECT_TRUE(contains(r.out, "\n \xFE NEWS completed processing 3 newsgroups")) << r.out;

  const std::string listing = read_file(bbs.net("NEWSRC"));
  EXPECT_TRUE(contains(listing, "alt.test 1\r\n")) << listing;
  EXPECT_TRUE(contains(listing, "misc.test 0\r\n")) << listing;
  EXPECT_TRUE(contains(listing, "junk 0\r\n")) << listing;
  // The command is done with; the subtypes are upper-cased, and a pointer past the group's
  // last article comes back to it.
  EXPECT_EQ("alt.test 1 TEST\r\nmisc.test 0 1201\r\n", read_file(bbs.net("NEWS.RC")));
  // The backup is the file as it was before the run, with the command line, pointer 7 and the
  // lower-case subtype.
  EXPECT_EQ(rc, read_file(bbs.net("NEWS.BAK")));
}

TEST(NewsAgainstInn, NewGroupsSinceTheListingAreAppended) {
  const time_t now = time(nullptr);
  struct tm today {};
  // Yesterday's listing must lie in the same month: on the 1st, now - 86400 falls in the month
  // before, and news would take a full listing instead of adding to the old one.
  gmtime_r(&now, &today);
  if (today.tm_mday == 1) GTEST_SKIP() << "on the first of a month a full listing is taken";
  inn::Server server;
  START_INN(server, inn::Options{});
  std::string error;
  ASSERT_TRUE(server.newgroup("alt.fresh", &error)) << error;

  Bbs bbs(server.host(), "NEWSRC_UPD=Y\r\n");
  write_file(bbs.net("NEWS.RC"), "alt.fresh 0 TEST\r\n");
  // The server was never given old.group, so this line can survive only if news appends to the
  // listing; a full one would drop it.
  write_file(bbs.net("NEWSRC"), "old.group 12\r\n");
  // Has to follow write_file, which sets the time to now; with a listing of today news would ask
  // for nothing.
  ASSERT_TRUE(set_mtime(bbs.net("NEWSRC"), now - 86400));  // yesterday

  const RunResult r = bbs.news(server.host());
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_TRUE(contains(r.out, "... updating.")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n \xFE Refreshing NEWSRC newsgroup listing :           "));
  EXPECT_TRUE(contains(r.out, "1 group added to NEWSRC.")) << r.out;
  EXPECT_EQ("old.group 12\r\nalt.fresh 0\r\n", read_file(bbs.net("NEWSRC")));
  EXPECT_GE(mtime(bbs.net("NEWSRC")), now);

  // The same day again: nothing is asked.
  const RunResult again = bbs.news(server.host());
  EXPECT_TRUE(contains(again.out, "no update required.")) << again.out;
}

TEST(NewsAgainstInn, HostTableLogsInBeforeTheSession) {
  inn::Server server;
  START_INN(server, inn::Options{.require_auth = true});
  std::string error;
  ASSERT_TRUE(server.newgroup("alt.test", &error)) << error;

  struct Case {
    std::string password;
    int exit_code;
    std::string text;
  };
  const Case cases[] = {
      {"readerpass", 0, "\n \xFE Authentication accepted.  Continuing news retrieval session."},
      {"wrong", 1, "\n \xFE Authentication failed.  Aborting news session."},
  };
  for (const Case& c : cases) {
    // With "-" as the server, news takes host, name and password from the entries numbered 1, and
    // uses NEWS1.RC and NEWSRC1 in place of NEWS.RC and NEWSRC.
    Bbs bbs(server.host(), "NEWSNAME1=reader\r\nNEWSPASS1=" + c.password + "\r\n");
    write_file(bbs.net("NEWS1.RC"), "newsrc\r\nalt.test 0 TEST\r\n");
    const RunResult r = bbs.news("-");
    EXPECT_EQ(c.exit_code, r.exit_code) << r.out;
    EXPECT_TRUE(contains(r.out, c.text)) << r.out;
    // Neither the right nor the wrong password may show up on the screen or in the log.
    EXPECT_FALSE(contains(r.out + read_file(bbs.net("NEWS.LOG")), c.password));
    if (c.exit_code == 0) {
      EXPECT_TRUE(contains(read_file(bbs.net("NEWSRC1")), "alt.test 0\r\n"));
      EXPECT_EQ("alt.test 0 TEST\r\n", read_file(bbs.net("NEWS1.RC")));
    } else {
      EXPECT_TRUE(contains(r.out, "\n \xFE NEWS exited with an error."));
      // A refused login ends the session before a listing is saved, so the file never appears.
      EXPECT_FALSE(exists(bbs.net("NEWSRC1")));
    }
  }
}

TEST(NewsAgainstInn, SingleServerLogsInWhenTheListingAsks) {
  inn::Server server;
  START_INN(server, inn::Options{.require_auth = true});
  std::string error;
  ASSERT_TRUE(server.newgroup("alt.test", &error)) << error;
  // Keys without a number belong to a single server named on the command line. Here the login
  // comes only when the server asks for it, and the listing is still taken afterwards.
  Bbs bbs(server.host(), "NEWSNAME=reader\r\nNEWSPASS=readerpass\r\n");
  write_file(bbs.net("NEWS.RC"), "newsrc\r\nalt.test 0 TEST\r\n");
  const RunResult r = bbs.news(server.host());
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_TRUE(contains(r.out, "\n \xFE Server requested authentication information.")) << r.out;
  EXPECT_TRUE(contains(r.out, "total groups.")) << r.out;
  EXPECT_TRUE(contains(read_file(bbs.net("NEWSRC")), "alt.test 0\r\n"));
}

TEST(NewsAgainstInn, GroupHeadAndBodyOfAPostedArticle) {
  inn::Server server;
  START_INN(server, inn::Options{});
  std::string error;
  ASSERT_TRUE(server.newgroup("alt.test", &error)) << error;
  ASSERT_TRUE(server.post("alt.test", "Greetings", "line one\n.dotted\n\nlast\n", &error)) << error;

  TempDir dir;
  set_net_data(dir.path() + "/");
  NewsRun run;
  run.net_data = dir.path() + "/";
  run.host_name = server.host();
  run.settings.drain_wait_ms = 0;
  run.settings.quiet = true;
  ASSERT_GE(nntp_connect(run), 0);
  ASSERT_EQ(1, nntp_group(run, "alt.test"));
  EXPECT_EQ(1u, run.nntp.group_low);
  EXPECT_EQ(1u, run.nntp.group_high);
  ASSERT_EQ(ArticleResult::kDone, fetch_head(run, 1));
  EXPECT_EQ("Greetings", run.nntp.headers.subject);
  // The test passes no sender; this one comes from the article Server::post builds.
  EXPECT_EQ("Tester <tester@example.test>", run.nntp.headers.reply_to);
  std::string body;
  ASSERT_EQ(ArticleResult::kDone, fetch_body(run, 1, [&](std::string_view line) {
              body += std::string(line) + "|";
              return true;
            }));
  // Each line is closed with a bar, so the empty line shows as two bars in a row.
  EXPECT_EQ("line one|..dotted||last|", body);  // leading dots as the server sends them
  nntp_quit(run);
}
