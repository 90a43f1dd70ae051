/*
 * Runs the command layer against a scripted server at the other end of a socket pair, under a
 * virtual clock, so that a minute of silence costs no real time. A test queues replies, calls one
 * command and compares the result, the state left in run_.nntp, the commands the server received
 * and the text on screen or in the log. The server gets its turn from the clock's hook whenever
 * the client waits; where the client sends without waiting, the test calls serve() itself. Bytes
 * that answer no command, such as a greeting, are put into the socket beforehand with send_now().
 */
#include "news/nntp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "common/log.h"
#include "news/run.h"
#include "platform/clock.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/support.h"

namespace {

// A server on the far end of a socket pair that answers each command line with the next
// scripted reply. It acts when the client waits (virtual time moves), so a reply is never
// thrown away by the drain that comes before the command, and every exchange costs exactly
// one counted wait.
class Nntp : public ::testing::Test {
 protected:
  // Hands the client end to run_ as if it had just connected, so the tests start from an open link
  // without transport_connect. restart() calls this again in mid-test, so it must set up
  // everything TearDown() undoes.
  void SetUp() override {
    set_net_data(dir_.path() + "/");
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    run_.nntp.link.fd = sv[0];
    run_.nntp.link.drain_wait_ms = 0;
    run_.host_name = "news.example.test";
    peer_ = sv[1];
    // Runs after the client has sent its command and begun to wait, which is why the command is
    // already in the socket when serve() looks.
    clock_.on_advance = [this](int64_t) { serve(); };
  }
  void TearDown() override {
    transport_close(run_.nntp.link);
    close_peer();
    set_net_data("");
  }

  // The reply to the next command; "" sends nothing (the server stays silent); with
  // close_after the server hangs up once the reply is out.
  void reply(std::string text, bool close_after = false) {
    replies_.push_back({std::move(text), close_after});
  }
  // Bytes the server sends before any command (a greeting).
  void send_now(const std::string& bytes) {
    // MSG_NOSIGNAL makes a write to a closed socket fail this check instead of ending the test
    // program with SIGPIPE.
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
  }
  void close_peer() {
    if (peer_ >= 0) close(peer_);
    // Lets a second call do nothing, as when the script has hung up and TearDown() follows.
    peer_ = -1;
  }
  // A fresh connection and script for the next case of a table.
  void restart() {
    // Only the sockets and the script are new. The settings in run_, the virtual time, the wait
    // count and the log file carry over, so later cases must measure time and log text from where
    // they start.
    TearDown();
    replies_.clear();
    received_.clear();
    commands_.clear();
    SetUp();
  }
  // The log holds the messages in text mode.
  static std::string dos(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }
  std::string log() { return testing_support::read_file(dir_ / "NEWS.LOG"); }

  // Takes what has arrived without blocking, then cuts whole lines off the front of received_. A
  // line whose CR LF has not come yet stays there for the next call.
  void serve() {
    if (peer_ < 0) return;
    char buf[4096];
    ssize_t n;
    while ((n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT)) > 0) received_.append(buf, n);
    for (size_t end; (end = received_.find("\r\n")) != std::string::npos;) {
      commands_.push_back(received_.substr(0, end));
      received_.erase(0, end + 2);
      // Recorded but not answered. The lines of a posted article and QUIT depend on this, since
      // they get no reply of their own.
      if (replies_.empty()) continue;
      // A copy, because pop_front destroys the element.
      const Reply r = replies_.front();
      replies_.pop_front();
      if (!r.text.empty()) send_now(r.text);
      if (r.close_after) {
        close_peer();
        // Leaves at once, since the socket is gone and commands still in received_ can no longer
        // be answered.
        return;
      }
    }
  }

  struct Reply {
    std::string text;
    bool close_after;
  };
  testing_support::TempDir dir_;
  plat::VirtualClock clock_;
  // Declared after clock_, whose address it holds, so that it is destroyed before the clock.
  plat::ScopedClock scoped_{&clock_};
  NewsRun run_;
  int peer_ = -1;
  std::deque<Reply> replies_;
  std::string received_;
  std::vector<std::string> commands_;
};

// Covers white space before the number, lines that do not begin with one, and a number too large
// for 16 bits: 70000 - 65536 = 4464.
TEST(ReplyCode, LeadingNumberOnly) {
  struct Case {
    const char* line;
    uint16_t code;
  };
  const Case cases[] = {{"200 ready", 200}, {"211", 211}, {" 381 more", 381}, {"", 0},
                        {"ready 200", 0},   {"x", 0},     {"70000 big", 4464}};
  for (const Case& c : cases) EXPECT_EQ(c.code, parse_reply_code(c.line)) << c.line;
}

TEST_F(Nntp, GreetingDecidesTheConnection) {
  struct Case {
    const char* greeting;
    bool accepted;
    const char* judged;
  };
  const Case cases[] = {
      {"200 news ready\r\n", true, "\n \xFE Connection to news.example.test accepted..."},
      {"201 no posting\r\n", false,
       "\n \xFE Unknown NNTP error. Connection to news.example.test failed."},
      {"502 go away\r\n", false,
       "\n \xFE Connection to news.example.test refused... try again later."},
      {"503 down\r\n", false,
       "\n \xFE NNTP service unavailable. Connection to news.example.test refused."},
      {"", false, "\n \xFE Unknown NNTP error. Connection to news.example.test failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.greeting);
    restart();
    // The greeting is in the socket before the client reads, as no command precedes it.
    send_now(c.greeting);
    if (!*c.greeting) close_peer();  // hung up without a word
    // Noted now, because a refusal closes the link and sets its fd to -1.
    const int fd = run_.nntp.link.fd;
    StdoutCapture out;
    EXPECT_EQ(c.accepted ? fd : -1, nntp_greeting(run_));
    std::string line(c.greeting);
    // Drops the CR LF, which the logged status line does not contain.
    if (!line.empty()) line.resize(line.size() - 2);
    const std::string want = "\n - NNTP> " + line + c.judged;
    EXPECT_EQ(want, out.take());
    EXPECT_EQ(c.accepted ? fd : -1, run_.nntp.link.fd);  // a refused connection is closed
  }
}

// With moreinfo off the raw greeting is still shown, while the "accepted" message goes to the log
// file only.
TEST_F(Nntp, AcceptedGreetingIsQuietWithoutMoreinfo) {
  run_.settings.moreinfo = false;
  send_now("200 ok\r\n");
  StdoutCapture out;
  EXPECT_GE(nntp_greeting(run_), 0);
  EXPECT_EQ("\n - NNTP> 200 ok", out.take());
  EXPECT_EQ("\r\n - NNTP> 200 ok\r\n \xFE Connection to news.example.test accepted...", log());
}

// Each row ends the exchange at a different point: both replies right, a 281 where 381 is due, a
// refused password, and no answer at all.
TEST_F(Nntp, Authinfo) {
  struct Case {
    std::vector<const char*> replies;
    bool accepted;
    size_t commands;
    const char* logged_end;
  };
  const Case cases[] = {
      {{"381 more\r\n", "281 ok\r\n"}, true, 2,
       "\n \xFE Authentication accepted.  Continuing news retrieval session."},
      {{"281 too soon\r\n"}, false, 1, "\n \xFE Unknown AUTHINFO response 281 too soon."},
      {{"381 more\r\n", "502 no\r\n"}, false, 2,
       "\n \xFE Authentication failed.  Aborting news session."},
      {{""}, false, 1, "\n \xFE Unknown AUTHINFO response ."},  // a minute of silence
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replies[0]);
    restart();
    // restart() keeps the log file, so only the text added after this point belongs to the case.
    const std::string log_before = log();
    run_.host_user = "reader";
    run_.host_password = "s3cret";
    for (const char* r : c.replies) reply(r);
    StdoutCapture out;
    EXPECT_EQ(c.accepted, nntp_authenticate(run_));
    const std::string shown = out.take();
    const std::vector<std::string> sent = {"authinfo user reader", "authinfo pass s3cret"};
    // The count shows how far the exchange went: when the first reply is not 381 only the user
    // line may have been sent.
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + c.commands), commands_);
    const std::string want =
        std::string("\n \xFE Server requested authentication information.") + c.logged_end;
    EXPECT_EQ(dos(want), log().substr(log_before.size()));
    // Looks for the message within the output instead of comparing all of it, since the silent
    // case can put other text on the screen as well.
    EXPECT_NE(std::string::npos, shown.find(c.logged_end));
    EXPECT_EQ(std::string::npos, shown.find("s3cret"));
    EXPECT_EQ(std::string::npos, log().find("s3cret"));
  }
}

TEST_F(Nntp, GroupResults) {
  struct Case {
    const char* status;
    int result;
    uint32_t count, low, high;
    bool logged;
  };
  const Case cases[] = {
      {"211 120 300 419 alt.test\r\n", 1, 120, 300, 419, false},
      {"211 7\r\n", 1, 7, 0, 0, false},  // what is missing is 0, not the last group's
      {"411 no such group\r\n", 0, 1, 2, 3, false},
      {"480 authentication required\r\n", -1, 1, 2, 3, false},
      {"500 what?\r\n", 0, 1, 2, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Starting values that no reply contains. Rows expecting 1, 2, 3 show that a reply other than
    // 211 leaves the numbers alone, and the "211 7" row shows that missing fields are overwritten
    // with 0.
    run_.nntp.group_count = 1, run_.nntp.group_low = 2, run_.nntp.group_high = 3;
    commands_.clear();
    reply(c.status);
    StdoutCapture out;
    EXPECT_EQ(c.result, nntp_group(run_, "alt.test"));
    EXPECT_EQ(std::vector<std::string>{"GROUP alt.test"}, commands_);
    EXPECT_EQ(c.count, run_.nntp.group_count);
    EXPECT_EQ(c.low, run_.nntp.group_low);
    EXPECT_EQ(c.high, run_.nntp.group_high);
    std::string line(c.status);
    line.resize(line.size() - 2);
    EXPECT_EQ(c.logged ? "\n \xFE Unknown GROUP response : " + line : "", out.take());
  }
}

// The rows share one connection and one next_message_id, so their order matters: the 421 and 412
// rows expect the identifier stored by the 223 row above them.
TEST_F(Nntp, NextKeepsTheMessageIdentifier) {
  struct Case {
    std::string status;
    int result;
    std::string id;
  };
  const Case cases[] = {
      {"223 301 <a.1@example.test> article retrieved\r\n", 1, "<a.1@example.test>"},
      {"223 302 no identifier\r\n", 1, ">"},
      // Cut to its 255 characters, the closing bracket kept.
      {"223 304 <" + std::string(300, 'i') + "> x\r\n", 1, "<" + std::string(253, 'i') + ">"},
      {"223 303 <cut.short\r\n", 1, "<cut.short>"},
      {"421 no next article\r\n", 0, "<cut.short>"},  // kept from the last success
      {"412 no group\r\n", 0, "<cut.short>"},
  };
  for (const Case& c : cases) {
    reply(c.status);
    StdoutCapture out;
    EXPECT_EQ(c.result, nntp_next(run_)) << c.status;
    EXPECT_EQ(c.id, run_.nntp.next_message_id) << c.status;
    // Only 412 is neither success nor the normal end of the group, so it is the one status that
    // must be reported.
    const bool unknown = c.status.rfind("412", 0) == 0;
    EXPECT_EQ(unknown ? "\n \xFE Unknown NEXT error : 412 no group" : "", out.take());
  }
}

// The reply mixes a lower-case name, a tab before a value, a repeated From, and a folded header
// that is not kept. The later From wins, and it also fills the missing Reply-To.
TEST_F(Nntp, HeadKeepsTheListedHeaders) {
  reply("221 5 <x@y> head\r\n"
        "Path: a!b\r\n"
        "From: first@example.test\r\n"
        "subject:\tTabbed subject\r\n"
        "From:   second@example.test\r\n"
        "Newsgroups: alt.test,alt.other\r\n"
        "X-Folded: one\r\n"
        "\tcontinued\r\n"
        "Organization: Home BBS\r\n"
        "Message-ID: <x@y>\r\n"
        "Lines: 3\r\n"
        "Date: Sun, 20 Dec 2026 21:00:00 GMT\r\n"
        "References: <r@y>\r\n"
        ".\r\n");
  ASSERT_EQ(ArticleResult::kDone, fetch_head(run_, 5));
  EXPECT_EQ(std::vector<std::string>{"HEAD 5"}, commands_);
  // Refers to the headers inside run_, so after the second fetch it shows the second article.
  const ArticleHeaders& h = run_.nntp.headers;
  EXPECT_EQ("a!b", h.path);
  EXPECT_EQ("second@example.test", h.from);
  EXPECT_EQ("\tTabbed subject", h.subject);
  EXPECT_EQ("second@example.test", h.reply_to);  // from From when there is none
  EXPECT_EQ("alt.test,alt.other", h.newsgroups);
  EXPECT_EQ("Home BBS", h.organization);
  EXPECT_EQ("<x@y>", h.message_id);
  EXPECT_EQ("<r@y>", h.references);
  EXPECT_EQ("3", h.lines);
  EXPECT_EQ("Sun, 20 Dec 2026 21:00:00 GMT", h.date);
  EXPECT_EQ("221 5 <x@y> head", run_.nntp.reply_line);

  // The next article's headers start empty: no Organization carried over, no subject given.
  reply("221 6 <z@y> head\r\nFrom: z@example.test\r\nReply-To: r@example.test\r\n"
        "Subject:\r\n.\r\n");
  ASSERT_EQ(ArticleResult::kDone, fetch_head(run_, 6));
  EXPECT_EQ("", h.organization);
  EXPECT_EQ("No Subject", h.subject);
  EXPECT_EQ("r@example.test", h.reply_to);
}

TEST_F(Nntp, HeadCutsLinesAndValues) {
  const std::string long_path(2000, 'p');
  const std::string long_from(300, 'f');
  // The From line is 306 characters, short enough to escape the line cut, so its value is
  // shortened only by its own limit, from 300 to 255. The Path line meets the line cut first.
  reply("221 7 <l@y> head\r\nPath: " + long_path + "\r\nFrom: " + long_from + "\r\n.\r\n");
  ASSERT_EQ(ArticleResult::kDone, fetch_head(run_, 7));
  // The line is cut to 1025 characters before its value (1019 after "Path: ") is cut to 1027.
  EXPECT_EQ(std::string(1025 - 6, 'p'), run_.nntp.headers.path);
  EXPECT_EQ(std::string(255, 'f'), run_.nntp.headers.from);
}

TEST_F(Nntp, HeadAndBodyFailures) {
  // The "Expired article." text is shown only with quiet off. Its format pads the 16 characters
  // with 37 spaces to a width of 53.
  run_.settings.quiet = false;
  struct Case {
    const char* status;
    ArticleResult result;
    const char* head_shown;
    const char* body_shown;
  };
  const Case cases[] = {
      {"423 no such article\r\n", ArticleResult::kUnavailable,
       "Expired article.                                     ", ""},
      {"430 gone\r\n", ArticleResult::kFailed, "\n \xFE Unknown chead error : 430 gone",
       "\n \xFE Unknown BODY error : 430 gone"},
      {"", ArticleResult::kFailed, "\n \xFE Unknown chead error : ",
       "\n \xFE Unknown BODY error : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The empty reply leaves the server silent but connected, so the link does not count as closed
    // and the result is kFailed. With a hang-up in its place it would be kIncomplete.
    reply(c.status);
    StdoutCapture head_out;
    EXPECT_EQ(c.result, fetch_head(run_, 9));
    const std::string head_shown = head_out.take();
    EXPECT_NE(std::string::npos, head_shown.find(c.head_shown)) << head_shown;
    reply(c.status);
    StdoutCapture body_out;
    EXPECT_EQ(c.result, fetch_body(run_, 9, [](std::string_view) { return true; }));
    const std::string body_shown = body_out.take();
    EXPECT_NE(std::string::npos, body_shown.find(c.body_shown)) << body_shown;
  }
  // The same 423 with quiet on: the result is unchanged and nothing is printed.
  run_.settings.quiet = true;
  reply("423 no such article\r\n");
  StdoutCapture quiet;
  EXPECT_EQ(ArticleResult::kUnavailable, fetch_head(run_, 10));
  EXPECT_EQ("", quiet.take());
}

TEST_F(Nntp, BodyHandsOverEveryLineUpToTheDot) {
  // "last" ends in a bare line feed, which must count as a line end too, or the "." after it would
  // not be seen as the end. The doubled dot and the empty line arrive as sent, and "after" must
  // not reach the sink.
  reply("222 5 <x@y> body\r\nfirst line\r\n..starts with a dot\r\n\r\nlast\n.\r\nafter\r\n");
  std::vector<std::string> lines;
  EXPECT_EQ(ArticleResult::kDone, fetch_body(run_, 5, [&](std::string_view l) {
              // Makes a string of its own from the view, whose text is gone once the next line is
              // read.
              lines.emplace_back(l);
              return true;
            }));
  EXPECT_EQ(std::vector<std::string>{"BODY 5"}, commands_);
  EXPECT_EQ((std::vector<std::string>{"first line", "..starts with a dot", "", "last"}), lines);

  // A sink that cannot store a line ends the reply as failed.
  reply("222 6 <x@y> body\r\none\r\ntwo\r\n.\r\n");
  int taken = 0;
  EXPECT_EQ(ArticleResult::kFailed, fetch_body(run_, 6, [&](std::string_view) {
              ++taken;
              return false;
            }));
  EXPECT_EQ(1, taken);
}

TEST_F(Nntp, ReplyCutByAClosedConnectionIsIncomplete) {
  // The server hangs up in the middle of a header line, so the reply has neither a line end nor
  // its ".".
  reply("221 5 <x@y> head\r\nFrom: a@b\r\nSubj", true);
  EXPECT_EQ(ArticleResult::kIncomplete, fetch_head(run_, 5));
  // The wait count is still that of the first exchange, as restart() has not yet been called.
  EXPECT_LT(clock_.waits, 3);  // no minute of waiting for what cannot come

  // A hang-up instead of the status: reported as unknown, and the session must end.
  restart();
  reply("", true);
  StdoutCapture out;
  EXPECT_EQ(ArticleResult::kIncomplete, fetch_head(run_, 6));
  EXPECT_EQ("\n \xFE Unknown chead error : ", out.take());

  restart();
  // Here the break falls between two lines. Both whole lines reach the sink, yet without the "."
  // the result must not be kDone.
  reply("222 5 <x@y> body\r\nline one\r\nline two\r\n", true);
  std::vector<std::string> lines;
  EXPECT_EQ(ArticleResult::kIncomplete, fetch_body(run_, 5, [&](std::string_view l) {
              lines.emplace_back(l);
              return true;
            }));
  EXPECT_EQ((std::vector<std::string>{"line one", "line two"}), lines);

  restart();
  // The second entry is broken off before its line end, so it must come back as kLost and not as a
  // short group line.
  reply("215 list follows\r\nalt.a 10 1 y\r\nalt.b 2", true);
  nntp_send(run_, "LIST");
  ASSERT_EQ(ListStatus::kFollows, nntp_list_status(run_));
  std::string line;
  EXPECT_EQ(ListLine::kLine, nntp_list_line(run_, &line));
  EXPECT_EQ("alt.a 10 1 y", line);
  EXPECT_EQ(ListLine::kLost, nntp_list_line(run_, &line));
  EXPECT_EQ(ListLine::kLost, nntp_list_line(run_, &line));  // and stays lost, at once
}

TEST_F(Nntp, ServerSilentForAMinuteMidReplyIsIncomplete) {
  // The socket stays open, so only the passing of virtual time can end this read.
  reply("222 5 <x@y> body\r\nline one\r\n");
  StdoutCapture out;
  EXPECT_EQ(ArticleResult::kIncomplete,
            fetch_body(run_, 5, [](std::string_view) { return true; }));
  EXPECT_EQ(62, clock_.waits);  // one for the reply, 61 for the silence
}

// A reply that never reaches its "." line, a line every 30 seconds (never silent long enough
// for the reader to give up): REPLYLIMIT ends it as incomplete, as a dropped connection.
TEST_F(Nntp, ReplyWithoutEndIsIncompleteAtTheReplyLimit) {
  // HEAD and BODY each have a read loop of their own, so both are tried.
  for (const bool head : {true, false}) {
    restart();
    run_.nntp.link.reply_limit_s = 600;
    reply(head ? "221 5 <x@y> head\r\n" : "222 5 <x@y> body\r\n");
    const int64_t start = clock_.monotonic_ms();
    int64_t sent_until = 0;
    // Takes the place of the hook from SetUp(); restart() puts that one back for the next pass.
    // serve() goes first, so that the status line leaves before the extra lines.
    clock_.on_advance = [&](int64_t now) {
      serve();
      // Sends one line for every full 30 seconds since the start, catching up if the clock moves
      // further in one step.
      for (; sent_until + 30000 <= now - start; sent_until += 30000) send_now("X-More: line\r\n");
    };
    int taken = 0;
    StdoutCapture out;
    const ArticleResult got =
        head ? fetch_head(run_, 5) : fetch_body(run_, 5, [&](std::string_view) {
          ++taken;
          return true;
        });
    out.take();
    EXPECT_EQ(ArticleResult::kIncomplete, got) << head;
    EXPECT_EQ(600000, clock_.monotonic_ms() - start) << head;
    // The lines of seconds 30 to 570 are 570 / 30 = 19; the one due at 600 seconds comes too late
    // to be taken. HEAD has no sink, so its count stays 0.
    EXPECT_EQ(head ? 0 : 19, taken);
    EXPECT_NE(std::string::npos, log().find("took more than 600 seconds (REPLYLIMIT)")) << log();
  }
}

TEST_F(Nntp, ListStatusAndLines) {
  struct Case {
    const char* status;
    ListStatus result;
    bool logged;
  };
  const Case cases[] = {
      {"215 list follows\r\n", ListStatus::kFollows, false},
      {"231 new groups follow\r\n", ListStatus::kFollows, false},
      {"480 authentication required\r\n", ListStatus::kAuthRequired, false},
      {"502 no\r\n", ListStatus::kFailed, true},
  };
  for (const Case& c : cases) {
    // The status waits in the script until nntp_list_status reads, because nntp_send does not wait
    // for an answer.
    reply(c.status);
    nntp_send(run_, "LIST");
    StdoutCapture out;
    EXPECT_EQ(c.result, nntp_list_status(run_)) << c.status;
    EXPECT_EQ(c.logged ? "\n \xFE Unknown saveactive error : 502 no" : "", out.take());
  }
  // A doubled dot at the start of an entry is handed over unchanged, and only a line that is
  // exactly "." ends the list.
  reply("215 list follows\r\nalt.a 10 1 y\r\n..dotted 1 1 n\r\n.\r\n");
  nntp_send(run_, "LIST");
  ASSERT_EQ(ListStatus::kFollows, nntp_list_status(run_));
  std::vector<std::string> lines;
  std::string line;
  ListLine r;
  while ((r = nntp_list_line(run_, &line)) == ListLine::kLine) lines.push_back(line);
  EXPECT_EQ(ListLine::kEnd, r);
  EXPECT_EQ((std::vector<std::string>{"alt.a 10 1 y", "..dotted 1 1 n"}), lines);
}

TEST_F(Nntp, PostExchange) {
  struct Start {
    const char* status;
    PostStart result;
  };
  // The statuses differ in their first digit except for 440 alone, which has a result of its own;
  // the empty one stands for a server that does not answer.
  for (const Start& s : {Start{"340 send it\r\n", PostStart::kGoAhead},
                         Start{"440 posting not allowed\r\n", PostStart::kNotAllowed},
                         Start{"500 what\r\n", PostStart::kFailed},
                         Start{"", PostStart::kFailed}}) {
    reply(s.status);
    StdoutCapture out;  // the silent server's bail-out text
    EXPECT_EQ(s.result, nntp_post_start(run_)) << s.status;
  }
  // Drops the POST commands recorded above, so that the comparison below sees only the article.
  commands_.clear();
  // Both ".hidden" and a lone "." must gain a dot, while the end mark sent after the loop must
  // not.
  for (const char* l : {"Subject: hi", "", ".hidden", ".", "plain"}) nntp_post_line(run_, l);
  nntp_send(run_, ".");
  // Posting lines does not wait for the server, so the clock's hook has not run and the bytes are
  // still in the socket.
  serve();
  EXPECT_EQ((std::vector<std::string>{"Subject: hi", "", "..hidden", "..", "plain", "."}),
            commands_);

  struct End {
    const char* status;
    PostEnd result;
  };
  for (const End& e : {End{"240 article posted\r\n", PostEnd::kAccepted},
                       End{"441 435 duplicate\r\n", PostEnd::kRefused},
                       End{"500 what\r\n", PostEnd::kFailed}}) {
    replies_.clear();
    // The answer to a whole article follows no new command, so it is placed in the socket
    // directly, like a greeting.
    send_now(e.status);
    EXPECT_EQ(e.result, nntp_post_reply(run_)) << e.status;
    std::string line(e.status);
    // The status line must still be there after the verdict. In "441 435 duplicate" the leading
    // 441 decides, and the rest is kept for the caller's message.
    EXPECT_EQ(line.substr(0, line.size() - 2), run_.nntp.reply_line);
  }
}

TEST_F(Nntp, QuitSendsAndClosesWithoutReading) {
  nntp_quit(run_);
  EXPECT_EQ(-1, run_.nntp.link.fd);
  // QUIT stays readable at the server's end after the client has closed. No wait took place, so
  // the server has to be run by hand.
  serve();
  EXPECT_EQ(std::vector<std::string>{"QUIT"}, commands_);
  EXPECT_EQ(0, clock_.waits);
}

}  // namespace
