// The command layer over real loopback TCP against the scripted server, on the real clock:
// replies in pieces with real gaps, refusals, and drops, as the built program meets them.
#include "tests/news/fake_nntp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "news/nntp.h"
#include "news/run.h"
#include "platform/clock.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/support.h"

namespace {

using fake_nntp::answer;
using fake_nntp::listing;
using fake_nntp::Script;
using fake_nntp::Server;

// Each test gets its own NewsRun and temporary directory. The Server is a local of the test body,
// so it is already destroyed when TearDown closes the client's end of the connection.
class FakeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    set_net_data(dir_.path() + "/");
    run_.settings.drain_wait_ms = 0;
  }
  void TearDown() override {
    transport_close(run_.nntp.link);
    set_net_data("");
  }
  // Starts the server and points the run at it.
  void start(Server& server) {
    // The port is picked inside Server::start(), so host() is asked for it only afterwards.
    ASSERT_TRUE(server.start());
    run_.host_name = server.host();
  }
  int64_t ms() { return plat::clock().monotonic_ms(); }

  testing_support::TempDir dir_;
  NewsRun run_;
};

TEST_F(FakeServer, GreetingInPiecesIsReadAsSoonAsItIsWhole) {
  Script script;
  script.greeting = {{0, "200 fake"}, {30, " news"}, {30, " ready\r\n"}};
  Server server(script);
  start(server);
  StdoutCapture out;
  const int64_t begin = ms();
  const int fd = nntp_connect(run_);
  const int64_t took = ms() - begin;
  const std::string shown = out.take();
  EXPECT_GE(fd, 0);
  EXPECT_EQ("200 fake news ready", run_.nntp.reply_line);
  // The two gaps add up to 60 ms and begin after the connection is made. The bound of 55 leaves a
  // little room for readings in whole milliseconds.
  EXPECT_GE(took, 55);
  EXPECT_LT(took, 1000);  // the waits ended when the bytes came, not after whole seconds
  EXPECT_NE(std::string::npos, shown.find("\n - NNTP> 200 fake news ready"));
  // All three pieces come within one counted wait: the Sleeping text at most once (when the
  // first piece was there before the wait began), not once per piece.
  const std::string sleeping = "*DEBUG* Sleeping since no \\n is in the buffer";
  const size_t first = shown.find(sleeping);
  // The || stops at npos, so first + 1 is computed only for a real position; npos + 1 would wrap
  // to 0 and search from the start again.
  EXPECT_TRUE(first == std::string::npos || shown.find(sleeping, first + 1) == std::string::npos)
      << shown;
}

// A piece of a line that arrives within a wait does not end that wait's second: a greeting
// sent a byte at a time is still one line, not cut after 61 bytes.
TEST_F(FakeServer, GreetingSentAByteAtATimeIsOneLine) {
  // The line has 4 + 96 = 100 characters. With CR and LF that makes 102 chunks 2 ms apart, so the
  // greeting takes at least about 200 ms to arrive.
  const std::string greeting = "200 " + std::string(96, 'g');
  Script script;
  // A new Script already holds a default greeting. If it stayed, that whole line would come first
  // and nntp_connect would read it instead.
  script.greeting.clear();
  for (char c : greeting + "\r\n") script.greeting.push_back({2, std::string(1, c)});
  Server server(script);
  start(server);
  StdoutCapture out;
  const int fd = nntp_connect(run_);
  const std::string shown = out.take();
  EXPECT_GE(fd, 0);
  EXPECT_EQ(greeting, run_.nntp.reply_line);
  EXPECT_EQ(std::string::npos, shown.find("Bailing")) << shown;
}

TEST_F(FakeServer, RefusingGreetingsAndAHangUp) {
  struct Case {
    const char* greeting;
    const char* text;
  };
  // Only 502 and 503 have texts of their own. A 201 greeting is turned down like an unknown one,
  // and so is a connection that closes without sending a byte.
  const Case cases[] = {
      {"502 access denied\r\n", "refused... try again later."},
      {"503 overloaded\r\n", "NNTP service unavailable."},
      {"201 no posting\r\n", "Unknown NNTP error."},
      {"", "Unknown NNTP error."},
  };
  for (const Case& c : cases) {
    Script script;
    script.greeting = {{0, c.greeting}};
    script.hang_up_after_greeting = true;
    // Every case has a server of its own on its own port, and start() points the shared run_ at it
    // before connecting.
    Server server(script);
    start(server);
    StdoutCapture out;
    const int64_t begin = ms();
    const int fd = nntp_connect(run_);
    const int64_t took = ms() - begin;
    const std::string shown = out.take();
    EXPECT_EQ(-1, fd) << c.greeting;
    // A refusal or a hang-up has to be noticed when it happens, not after the client's waits have
    // run out.
    EXPECT_LT(took, 1000) << c.greeting;
    EXPECT_NE(std::string::npos, shown.find(c.text)) << c.greeting;
  }
}

TEST_F(FakeServer, AuthinfoRefusals) {
  struct Case {
    std::vector<fake_nntp::Rule> rules;
    bool accepted;
  };
  // The rules answer USER and PASS separately, so a refusal is tried at either step: 480 and 502
  // already at USER, 481 only after a 381 has asked for the password.
  const Case cases[] = {
      {{answer("AUTHINFO USER", "381 PASS required\r\n"),
        answer("AUTHINFO PASS", "281 welcome\r\n")},
       true},
      {{answer("AUTHINFO USER", "480 not now\r\n")}, false},
      {{answer("AUTHINFO USER", "502 no permission\r\n")}, false},
      {{answer("AUTHINFO USER", "381 PASS required\r\n"),
        answer("AUTHINFO PASS", "481 wrong password\r\n")},
       false},
  };
  for (const Case& c : cases) {
    Script script;
    script.rules = c.rules;
    Server server(script);
    start(server);
    run_.host_user = "reader";
    run_.host_password = "pw";
    StdoutCapture out;
    const int fd = nntp_connect(run_);
    const bool accepted = fd >= 0 && nntp_authenticate(run_);
    out.take();
    EXPECT_GE(fd, 0);
    EXPECT_EQ(c.accepted, accepted) << c.rules[0].reply[0].bytes;
    // The server records the line as the client wrote it, in lower case; the rule "AUTHINFO USER"
    // still matched because rules ignore case.
    EXPECT_EQ("authinfo user reader", server.commands().at(0));
    // The next round connects with the same run_, so this round's link is closed here; TearDown
    // would close only the last one.
    transport_close(run_.nntp.link);
  }
}

TEST_F(FakeServer, DropInTheMiddleOfAListingEndsItAtOnce) {
  Script script;
  script.rules = {listing("LIST", "215 list of newsgroups follows", {"alt.a 10 1 y", "alt.b 5 1 n"},
                          /*cut=*/true)};
  Server server(script);
  start(server);
  StdoutCapture out;
  const int fd = nntp_connect(run_);
  nntp_send(run_, "LIST");
  const ListStatus status = nntp_list_status(run_);
  // Timing starts once the status line is in, so it covers just the listing's lines and the notice
  // of the drop.
  const int64_t begin = ms();
  std::vector<std::string> lines;
  std::string line;
  ListLine r;
  while ((r = nntp_list_line(run_, &line)) == ListLine::kLine) lines.push_back(line);
  const int64_t list_took = ms() - begin;
  // Copied before GROUP is sent, so that it shows the listing itself marked the link closed and
  // not the later command.
  const bool closed = run_.nntp.link.closed;
  // Later commands meet the closed connection without waiting either.
  const int group = nntp_group(run_, "alt.a");
  // Measured from the same start as list_took: the listing and the GROUP after it must together
  // stay under a second.
  const int64_t all_took = ms() - begin;
  out.take();
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ListStatus::kFollows, status);
  EXPECT_EQ(ListLine::kLost, r);
  EXPECT_EQ((std::vector<std::string>{"alt.a 10 1 y", "alt.b 5 1 n"}), lines);
  EXPECT_LT(list_took, 1000);
  EXPECT_TRUE(closed);
  EXPECT_EQ(0, group);
  EXPECT_LT(all_took, 1000);
}

// The server stops when told to even while a client leaves a long reply unread.
TEST_F(FakeServer, StopsWhileAReplyIsLeftUnread) {
  Script script;
  // 8 << 20 is 8,388,608 bytes without a line end. Nobody reads them, so the server's thread can
  // still be busy sending when stop() is called.
  script.rules = {answer("LIST", "215 list follows\r\n" + std::string(8 << 20, 'x'))};
  Server server(script);
  start(server);
  StdoutCapture out;
  ASSERT_GE(nntp_connect(run_), 0);
  nntp_send(run_, "LIST");
  const int64_t begin = ms();
  // Called by hand so that it can be timed; the destructor would stop the server as well, but
  // after the last check.
  server.stop();
  EXPECT_LT(ms() - begin, 1000);
  out.take();
}

TEST_F(FakeServer, ArticleAndPostRoundTrip) {
  Script script;
  // The numbers after 211 are the article count, the lowest and the highest number; the last of
  // them is what group_high is checked against below.
  script.rules = {answer("GROUP", "211 2 1 2 alt.test\r\n"),
                  answer("HEAD 1", "221 1 <a@b> head\r\nFrom: a@b\r\nSubject: hi\r\n.\r\n"),
                  answer("BODY 1", "222 1 <a@b> body\r\nline\r\n..dot\r\n.\r\n")};
  fake_nntp::Rule post = answer("POST", "340 send article\r\n");
  // POST is answered in two steps: 340 at once, then 240 when the article's closing "." has been
  // read.
  post.reads_article = true;
  post.article_reply = {{0, "240 article posted\r\n"}};
  script.rules.push_back(post);
  Server server(script);
  start(server);
  StdoutCapture out;
  const int fd = nntp_connect(run_);
  const int group = nntp_group(run_, "alt.test");
  const ArticleResult head = fetch_head(run_, 1);
  std::vector<std::string> body;
  const ArticleResult body_result = fetch_body(run_, 1, [&](std::string_view l) {
    body.emplace_back(l);
    return true;
  });
  const PostStart start = nntp_post_start(run_);
  nntp_post_line(run_, "Subject: reply");
  nntp_post_line(run_, "");
  nntp_post_line(run_, ".hidden");
  // The closing dot goes through nntp_send because nntp_post_line doubles a leading dot: ".hidden"
  // reaches the server as "..hidden", and a doubled "." would not end the article.
  nntp_send(run_, ".");
  const PostEnd posted = nntp_post_reply(run_);
  nntp_quit(run_);
  server.stop();
  out.take();
  EXPECT_GE(fd, 0);
  EXPECT_EQ(1, group);
  EXPECT_EQ(2u, run_.nntp.group_high);
  EXPECT_EQ(ArticleResult::kDone, head);
  EXPECT_EQ("hi", run_.nntp.headers.subject);
  EXPECT_EQ(ArticleResult::kDone, body_result);
  // fetch_body hands over lines as they came on the wire, so the doubled dot of "..dot" is still
  // there.
  EXPECT_EQ((std::vector<std::string>{"line", "..dot"}), body);
  EXPECT_EQ(PostStart::kGoAhead, start);
  EXPECT_EQ(PostEnd::kAccepted, posted);
  // The empty line between header and body counts as an article line, while the closing "." does
  // not.
  EXPECT_EQ((std::vector<std::string>{"Subject: reply", "", "..hidden"}), server.article_lines());
  EXPECT_EQ((std::vector<std::string>{"GROUP alt.test", "HEAD 1", "BODY 1", "POST", "QUIT"}),
            server.commands());
}

}  // namespace
