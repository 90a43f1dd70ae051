// The article session against the scripted server, for what a real server will not do on
// demand: a connection dropped or a run killed in the middle of a body, a slow server, a full
// disk, the packet change past 250000 bytes, and every answer the posting of an OUTBOUND file
// can meet.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dir.h"
#include "platform/file.h"
#include "tests/news/fake_nntp.h"
#include "tests/news/news_bbs.h"
#include "tests/news/packet_text.h"
#include "tests/support/support.h"

using fake_nntp::answer;
using fake_nntp::Chunk;
using fake_nntp::Rule;
using fake_nntp::Script;
using news_test::Bbs;
using news_test::contains;
using news_test::render_packets;
using testing_support::exists;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::write_file;

namespace {

std::unique_ptr<fake_nntp::Server> serve(Script script) {
  auto server = std::make_unique<fake_nntp::Server>(std::move(script));
  EXPECT_TRUE(server->start());
  return server;
}

std::string body_text(int n, size_t bytes) {
  std::string text;
  std::string line = "Article " + std::to_string(n) + " text ";
  line.resize(60, 'y');
  while (text.size() < bytes) text += line + "\r\n";
  return text;
}

// A group alt.test holding articles first..last, each with the text body(i). The rules answer
// GROUP, HEAD i, BODY i and the NEXTs in order; extra rules go first. A rule answers every
// command its text begins, so an extra rule for article i must have no article i0 to i9 in
// the group, and the others stand from the highest number down.
Script group_of(int first, int last, const std::function<std::string(int)>& body,
                std::vector<Rule> extra = {}) {
  Script s;
  s.rules = std::move(extra);
  s.rules.push_back(answer("GROUP", "211 " + std::to_string(last - first + 1) + " " +
                                        std::to_string(first) + " " + std::to_string(last) +
                                        " alt.test\r\n"));
  for (int i = last; i >= first; --i) {
    const std::string id = "<art" + std::to_string(i) + "@example.test>";
    s.rules.push_back(answer("HEAD " + std::to_string(i),
                             "221 " + std::to_string(i) + " " + id + "\r\nFrom: a@example.org\r\n"
                             "Subject: Article " + std::to_string(i) + "\r\nMessage-ID: " + id +
                             "\r\nDate: Sat, 01 Jan 2000 10:00:00 GMT\r\n.\r\n"));
    s.rules.push_back(answer("BODY " + std::to_string(i),
                             "222 " + std::to_string(i) + " " + id + "\r\n" + body(i) + ".\r\n"));
  }
  for (int i = first + 1; i <= last; ++i) {
    s.rules.push_back(answer("NEXT", "223 " + std::to_string(i) + " <art" + std::to_string(i) +
                                         "@example.test>\r\n", 1));
  }
  s.rules.push_back(answer("NEXT", "421 no next article\r\n"));
  return s;
}

Script group_of(int n, const std::function<std::string(int)>& body, std::vector<Rule> extra = {}) {
  return group_of(1, n, body, std::move(extra));
}

Rule body_rule(int i, std::vector<Chunk> chunks, bool hang_up = false, int uses = 0) {
  Rule r;
  r.command = "BODY " + std::to_string(i);
  r.reply = std::move(chunks);
  r.hang_up = hang_up;
  r.uses = uses;
  return r;
}

// A server whose group alt.test has nothing new (pointer 5) and whose POST says post_reply;
// when article_reply is given the article is read and answered with it (hang_up: not at all).
std::unique_ptr<fake_nntp::Server> posting_server(const std::string& post_reply,
                                                  const std::string& article_reply,
                                                  bool hang_up = false) {
  Rule post = answer("POST", post_reply);
  post.reads_article = !article_reply.empty() || hang_up;
  post.article_reply = {{0, article_reply}};
  post.hang_up = hang_up;
  Script script;
  script.rules = {post, answer("GROUP", "211 5 1 5 alt.test\r\n")};
  return serve(script);
}

std::string ids_in(const std::string& packets) {
  std::string ids;
  const std::string mark = "\\x040RMessage-ID: ";
  for (size_t at = packets.find(mark); at != std::string::npos; at = packets.find(mark, at + 1))
    ids += packets.substr(at + mark.size(), packets.find('>', at) - at - mark.size() + 1) + " ";
  return ids;
}

// The server has received the command (news may still be running).
bool was_asked(const fake_nntp::Server& server, const std::string& command) {
  for (const std::string& c : server.commands())
    if (c == command) return true;
  return false;
}

}  // namespace

TEST(NewsSession, DropInTheMiddleOfABodyStoresNothingOfIt) {
  const std::string half = "222 2 <art2@example.test>\r\nfirst half of the text\r\n";
  auto server = serve(group_of(3, [](int i) { return body_text(i, 100); },
                               {body_rule(2, {{0, half}}, true, 1)}));
  Bbs bbs(server->host());
  write_file(bbs.net("NEWS.RC"), "alt.test 0 TEST\r\n");
  const RunResult r = bbs.news(server->host());
  EXPECT_EQ(1, r.exit_code) << r.out;
  EXPECT_TRUE(contains(r.out, "\n ! The connection to " + server->host() +
                                  " was lost during article 2 of alt.test")) << r.out;
  const news_test::PacketText first = render_packets(bbs.inst.net_data);
  EXPECT_TRUE(first.whole);
  EXPECT_EQ("<art1@example.test> ", ids_in(first.text));
  EXPECT_FALSE(contains(first.text, "first half"));
  EXPECT_EQ("alt.test 1 TEST\r\n", read_file(bbs.net("NEWS.RC")));
  EXPECT_TRUE(list_dir(bbs.net("SPOOL")).empty());

  // The next run asks for article 2 first and stores it once.
  const RunResult again = bbs.news(server->host());
  EXPECT_EQ(0, again.exit_code) << again.out;
  EXPECT_TRUE(contains(again.out, "- [2 new articles]")) << again.out;
  EXPECT_EQ("<art1@example.test> <art2@example.test> <art3@example.test> ",
            ids_in(render_packets(bbs.inst.net_data).text));
  EXPECT_EQ("alt.test 3 TEST\r\n", read_file(bbs.net("NEWS.RC")));
}

TEST(NewsSession, KilledInTheMiddleOfABodyLeavesNoPartialRecord) {
  // The text of article 2 stops halfway and its rest is never sent; the run is killed there,
  // once the server has the BODY command (not after a time that a loaded machine may not meet).
  const std::string half = "222 2 <art2@example.test>\r\nfirst half of the text\r\n";
  auto server = serve(group_of(2, [](int i) { return body_text(i, 100); },
                               {body_rule(2, {{0, half}, {0, "second half\r\n.\r\n", true}},
                                          false, 1)}));
  Bbs bbs(server->host());
  write_file(bbs.net("NEWS.RC"), "alt.test 0 TEST\r\n");
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || chdir(bbs.inst.bbs_dir.c_str()) != 0) _exit(126);
    dup2(null, 1);
    dup2(null, 2);
    const std::string program = testing_support::bin("news");
    execl(program.c_str(), "news", bbs.inst.net_data.c_str(), server->host().c_str(), "1",
          nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const int64_t end = testing_support::real_ms() + 20000;
  while (!was_asked(*server, "BODY 2") && testing_support::real_ms() < end) {
    struct pollfd none = {-1, 0, 0};
    poll(&none, 0, 5);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  server->release();  // the server lets the killed run's connection go and takes the next
  // The temporary packet keeps article 1 whole and nothing of article 2.
  const news_test::PacketText temp = render_packets(bbs.inst.net_data, true);
  EXPECT_TRUE(temp.whole);
  EXPECT_EQ("<art1@example.test> ", ids_in(temp.text));
  // Article 1 is noted as stored beside the group file, saved last at the session's start.
  EXPECT_EQ("alt.test 0 TEST\r\n", read_file(bbs.net("NEWS.RC")));
  EXPECT_EQ("0 1 alt.test\r\n", read_file(bbs.net("NEWS.PTR")));

  const RunResult next = bbs.news(server->host());
  EXPECT_EQ(0, next.exit_code) << next.out;
  EXPECT_TRUE(contains(next.out, "- [1 new article]")) << next.out;
  EXPECT_EQ("alt.test 2 TEST\r\n", read_file(bbs.net("NEWS.RC")));
  EXPECT_FALSE(exists(bbs.net("NEWS.PTR")));
  const news_test::PacketText all = render_packets(bbs.inst.net_data);
  EXPECT_TRUE(all.whole);
  EXPECT_EQ("<art1@example.test> <art2@example.test> ", ids_in(all.text));
  EXPECT_TRUE(list_dir(bbs.net("SPOOL")).empty());
}

TEST(NewsSession, SlowServerStillGivesTheWholeArticle) {
  auto server = serve(group_of(1, [](int) { return std::string(); },
                               {body_rule(1, {{0, "222 1 <art1@example.test>\r\nfirst li"},
                                              {1500, "ne\r\nsecond line\r\n"},
                                              {1200, ".\r\n"}})}));
  Bbs bbs(server->host());
  write_file(bbs.net("NEWS.RC"), "alt.test 0 TEST\r\n");
  const RunResult r = bbs.news(server->host());
  EXPECT_EQ(0, r.exit_code) << r.out;
  const std::string text = render_packets(bbs.inst.net_data).text;
  EXPECT_TRUE(contains(text, "  first line\\r\\n\n  second line\\r\\n\n")) << text;
  EXPECT_EQ("alt.test 1 TEST\r\n", read_file(bbs.net("NEWS.RC")));
}

TEST(NewsSession, FullDiskStopsTheSessionAtTheLastWholeArticle) {
  auto server = serve(group_of(4, [](int i) { return body_text(i, 20000); }));
  Bbs bbs(server->host());
  write_file(bbs.net("NEWS.RC"), "alt.test 0 TEST\r\n");
  testing_support::RunOptions options;
  options.cwd = bbs.inst.bbs_dir;
  options.file_size_limit = 50000;  // two articles fit the packet, the third does not
  const RunResult r =
      testing_support::run("news", {bbs.inst.net_data, server->host(), "1"}, options);
  EXPECT_EQ(1, r.exit_code) << r.out;
  EXPECT_TRUE(contains(r.out, "\n ! Article 3 of alt.test could not be stored; the session "
                              "stops.")) << r.out;
  const news_test::PacketText packets = render_packets(bbs.inst.net_data);
  EXPECT_TRUE(packets.whole);
  EXPECT_EQ("<art1@example.test> <art2@example.test> ", ids_in(packets.text));
  EXPECT_EQ("alt.test 2 TEST\r\n", read_file(bbs.net("NEWS.RC")));
  EXPECT_TRUE(list_dir(bbs.net("SPOOL")).empty());
}

TEST(NewsSession, PacketPastItsLimitGetsASuccessor) {
  // Nine articles of about 29000 bytes pass 250000 bytes; the tenth starts a new packet.
  auto server = serve(group_of(10, [](int i) { return body_text(i, 29000); }));
  Bbs bbs(server->host());
  write_file(bbs.net("NEWS.RC"), "alt.test 0 TEST\r\n");
  const RunResult r = bbs.news(server->host());
  EXPECT_EQ(0, r.exit_code) << r.out;
  const std::vector<plat::DirEntry> packets = plat::find_files(bbs.net("P0-*.NET"));
  ASSERT_EQ(2u, packets.size());
  EXPECT_EQ("P0-0.NET", packets[0].name);
  EXPECT_GT(packets[0].size, 250000);
  EXPECT_EQ(9u, news_test::render_packet(read_file(bbs.net(packets[0].name))).times.size());
  EXPECT_EQ(1u, news_test::render_packet(read_file(bbs.net(packets[1].name))).times.size());
  // Saved when the session starts, when the new packet is begun, and at its end.
  size_t saves = 0;
  for (size_t at = r.out.find("Updating message pointers.."); at != std::string::npos;
       at = r.out.find("Updating message pointers..", at + 1))
    ++saves;
  EXPECT_EQ(3u, saves);
}

TEST(NewsPosting, EachAnswerToAnOutboundArticle) {
  struct Case {
    const char* name;
    std::string post_reply;
    std::string article_reply;  // empty: no article is read
    std::string net_ini;
    bool file_stays;
    std::vector<std::string> texts;    // in the output
    std::vector<std::string> absent;   // not in the output
  };
  const std::string sent = "\n \xFE Deleted sent message - ";
  const std::string refused = "\n \xFE TEST.1 not accepted by server - nothing posted";
  const std::string deleted = "\n \xFE Deleted message - ";
  const Case cases[] = {
      {"accepted", "340 send it\r\n", "240 article posted\r\n", "", false, {sent}, {}},
      {"refused as a duplicate", "340 send it\r\n", "441 435 duplicate\r\n", "", false,
       {refused}, {deleted}},
      {"refused", "340 send it\r\n", "441 bad header\r\n", "", false, {refused, deleted}, {}},
      {"refused and kept", "340 send it\r\n", "441 bad header\r\n", "KEEPREJECTS=Y\r\n", false,
       {refused, "\n \xFE Refused article kept as "}, {deleted}},
      {"server error after the article", "340 send it\r\n", "500 oops\r\n", "", true,
       {"\n \xFE Remote error: 500 oops"}, {sent, deleted}},
      {"posting not allowed", "440 no posting\r\n", "", "", true,
       {"\n \xFE No posting allowed to alt.test!"}, {"Posting article to"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = posting_server(c.post_reply, c.article_reply);
    Bbs bbs(server->host(), c.net_ini);
    write_file(bbs.net("NEWS.RC"), "alt.test 5 TEST\r\n");
    const std::string article = "Newsgroups: alt.test\r\nSubject: x\r\n\r\n.hidden\r\n.\r\nend\r\n";
    write_file(bbs.net("OUTBOUND/TEST.1"), article);
    const RunResult r = bbs.news(server->host());
    EXPECT_EQ(0, r.exit_code) << r.out;
    for (const std::string& t : c.texts) EXPECT_TRUE(contains(r.out, t)) << t << "\n" << r.out;
    for (const std::string& t : c.absent) EXPECT_FALSE(contains(r.out, t)) << t << "\n" << r.out;
    EXPECT_EQ(c.file_stays, exists(bbs.net("OUTBOUND/TEST.1")));
    if (!c.article_reply.empty()) {
      EXPECT_EQ((std::vector<std::string>{"Newsgroups: alt.test", "Subject: x", "", "..hidden",
                                          "..", "end"}),
                server->article_lines());
    }
    if (!c.net_ini.empty()) {
      EXPECT_EQ(article, read_file(bbs.net("OUTBOUND/REJECTED/TEST.1")));
      EXPECT_TRUE(contains(read_file(bbs.inst.data_dir + "SMW.DAT"),
                           "Refused news article TEST.1 kept in OUTBOUND\\REJECTED\\"));
    }
  }
}

TEST(NewsPosting, EveryFileOfTheGroupGetsItsOwnPost) {
  auto server = posting_server("340 send it\r\n", "240 ok\r\n");
  Bbs bbs(server->host());
  write_file(bbs.net("NEWS.RC"), "alt.test 5 TEST\r\n");
  write_file(bbs.net("OUTBOUND/TEST.1"), "Subject: one\n\nfirst\n");
  write_file(bbs.net("OUTBOUND/TEST.2"), "");  // an empty file: only "." follows the go-ahead
  const RunResult r = bbs.news(server->host());
  EXPECT_EQ(0, r.exit_code) << r.out;
  std::vector<std::string> posts;
  for (const std::string& c : server->commands())
    if (c == "POST") posts.push_back(c);
  EXPECT_EQ(2u, posts.size());
  EXPECT_EQ((std::vector<std::string>{"Subject: one", "", "first"}), server->article_lines());
  EXPECT_FALSE(exists(bbs.net("OUTBOUND/TEST.1")));
  EXPECT_FALSE(exists(bbs.net("OUTBOUND/TEST.2")));
}

TEST(NewsPosting, FileThatCannotBeOpenedIsKeptAndNoPostIsSent) {
  auto server = posting_server("340 send it\r\n", "");
  Bbs bbs(server->host());
  write_file(bbs.net("NEWS.RC"), "alt.test 5 TEST\r\n");
  write_file(bbs.net("OUTBOUND/TEST.1"), "Subject: held\n\ntext\n");
  // Another program holds the file for itself all the while.
  const int held = plat::open_shared(bbs.net("OUTBOUND/TEST.1"), O_RDWR, 0, plat::Share::kExclusive);
  ASSERT_GE(held, 0);
  const RunResult r = bbs.news(server->host());
  plat::close_fd(held);
  EXPECT_EQ(0, r.exit_code) << r.out;
  // news appends a separator to its first argument, which already has one.
  EXPECT_TRUE(contains(r.out, "\n \xFE Error reading " + bbs.net("/OUTBOUND/TEST.1") + "."))
      << r.out;
  for (const std::string& c : server->commands()) EXPECT_NE("POST", c);
  EXPECT_TRUE(exists(bbs.net("OUTBOUND/TEST.1")));
}

namespace {

// Reads what comes on fd until want is seen, EOF, or ms pass.
std::string read_until(int fd, const std::string& want, int ms, std::string* all) {
  const int64_t end = testing_support::real_ms() + ms;
  const size_t from = all->size();
  while (all->find(want, from) == std::string::npos) {
    const int64_t left = end - testing_support::real_ms();
    if (left <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    all->append(buf, static_cast<size_t>(n));
  }
  return *all;
}

// news on a pseudo-terminal, as a sysop at the console runs it: each time the text of a step
// has appeared on the screen, its keys are typed. Once the first step's keys wait in the
// terminal for news to read them, server's held chunks go (the text news receives while it
// looks at the keyboard). The exit code, or -1 when it did not end.
int news_on_terminal(const Bbs& bbs, fake_nntp::Server& server,
                     const std::vector<std::pair<std::string, std::string>>& steps,
                     std::string* screen) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    if (login_tty(slave) != 0) _exit(126);
    if (chdir(bbs.inst.bbs_dir.c_str()) != 0) _exit(126);
    const std::string program = testing_support::bin("news");
    execl(program.c_str(), "news", bbs.inst.net_data.c_str(), server.host().c_str(), "1",
          nullptr);
    _exit(127);
  }
  bool first = true;
  for (const auto& [want, keys] : steps) {
    read_until(master, want, 10000, screen);
    if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) break;
    if (!first) continue;
    first = false;
    // The terminal hands typed bytes on a moment later; news polls the keyboard only when a
    // line comes, and the held text comes only once the keys are there to be read. (Should
    // news have read them already, there is nothing to wait for.)
    const int64_t end = testing_support::real_ms() + 2000;
    for (int waiting = 0; ioctl(slave, FIONREAD, &waiting) == 0 && waiting == 0 &&
                          testing_support::real_ms() < end;) {
      struct pollfd none = {-1, 0, 0};
      poll(&none, 0, 1);
    }
    server.release();
  }
  server.release();
  // The terminal ends (EOF on master) once news, its only other holder, has exited.
  close(slave);
  read_until(master, "\x01 never", 20000, screen);  // to the end of its output

  int status = 0;
  const int64_t end = testing_support::real_ms() + 10000;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (testing_support::real_ms() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    struct pollfd none = {-1, 0, 0};
    poll(&none, 0, 5);
  }
  close(master);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asked once news has exited: its last command may still be on its way to the server.
bool was_sent(const fake_nntp::Server& server, const std::string& command) {
  server.wait_until_served();
  for (const std::string& c : server.commands())
    if (c == command) return true;
  return false;
}

}  // namespace

TEST(NewsKeys, EachKeyOnTheTerminal) {
  const std::string ordinary = "Catch Up [-]";  // the text the receiving line ends with
  const std::string uue = "User Input [-]";
  const std::string prompt = " ? Skip how many articles? ";
  struct Case {
    const char* name;
    std::string rc;
    int articles;
    std::vector<std::pair<std::string, std::string>> steps;
    std::string rc_after;
    std::vector<std::string> logged;
    std::vector<std::string> sent, not_sent;
  };
  const std::string aborted = "\n \xFE Session aborted from keyboard";
  const Case cases[] = {
      {"Tab catches up", "alt.test 0 TEST\r\n", 3, {{ordinary, "\t"}}, "alt.test 3 TEST\r\n",
       {"\r \xFE Catching up on group... wait until message is completed [.]"}, {},
       {"HEAD 2"}},
      {"Space skips the group", "alt.test 0 TEST\r\n", 3, {{ordinary, " "}},
       "alt.test 1 TEST\r\n",
       {"\r \xFE Skipping group... wait until message is completed [.]"}, {}, {"HEAD 2"}},
      {"Esc aborts", "alt.test 0 TEST\r\n", 3, {{ordinary, "\x1b"}}, "alt.test 1 TEST\r\n",
       {"\r \xFE Aborting session... wait until message is completed [.]", aborted}, {"QUIT"},
       {"HEAD 2"}},
      {"] means nothing in an ordinary group", "alt.test 0 TEST\r\n", 3, {{ordinary, "]"}},
       "alt.test 3 TEST\r\n", {}, {"HEAD 2", "HEAD 3"}, {}},
      // UUE groups: articles 21 to 50.
      {"] jumps 10", "alt.binaries.test 0 0BIN\r\n", 30, {{uue, "]"}},
       "alt.binaries.test 50 0BIN\r\n",
       {"\r \xFE Jumping 10 articles... wait until message is completed [.]"}, {"HEAD 32"},
       {"HEAD 22", "HEAD 31"}},
      {"} jumps past the end", "alt.binaries.test 0 0BIN\r\n", 30, {{uue, "}"}},
       "alt.binaries.test 50 0BIN\r\n",
       {"\r \xFE Jumping 100 articles... wait until message is completed [.]"}, {},
       {"HEAD 22"}},
      {"+ asks how many", "alt.binaries.test 0 0BIN\r\n", 30, {{uue, "+"}, {prompt, "5\r"}},
       "alt.binaries.test 50 0BIN\r\n",
       {"\r \xFE Jumping forward... wait until message is completed [.]"}, {"HEAD 27"},
       {"HEAD 22", "HEAD 26"}},
      {"+ then Esc aborts", "alt.binaries.test 0 0BIN\r\n", 30, {{uue, "+"}, {prompt, "\x1b"}},
       "alt.binaries.test 21 0BIN\r\n", {aborted}, {"QUIT"}, {"HEAD 22"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first article's text stops after its first line until a key has been typed.
    const int first = c.articles > 9 ? 21 : 1;  // no article 210 to answer for 21
    const std::string start =
        "222 " + std::to_string(first) + " <art" + std::to_string(first) + "@x>\r\nline one\r\n";
    auto server =
        serve(group_of(first, first + c.articles - 1, [](int i) { return body_text(i, 100); },
                       {body_rule(first, {{0, start}, {0, "line two\r\n.\r\n", true}})}));
    Bbs bbs(server->host());
    write_file(bbs.net("NEWS.RC"), c.rc);
    std::string screen;
    EXPECT_EQ(0, news_on_terminal(bbs, *server, c.steps, &screen)) << screen;
    EXPECT_EQ(c.rc_after, read_file(bbs.net("NEWS.RC"))) << screen;
    const std::string log = bbs.log();
    for (const std::string& t : c.logged) EXPECT_TRUE(contains(log, t)) << t << "\n" << log;
    for (const std::string& cmd : c.sent) EXPECT_TRUE(was_sent(*server, cmd)) << cmd;
    for (const std::string& cmd : c.not_sent) EXPECT_FALSE(was_sent(*server, cmd)) << cmd;
  }
}

TEST(NewsSession, BodyWithoutEndIsPassedOverAtItsBound) {
  // Article 2's text never ends. Nothing of it is stored, and the pointer moves past it: were
  // it fetched again, every later run would stop at it.
  struct Case {
    const char* name;
    std::string rc, rc_after, message;
  };
  const Case cases[] = {
      {"ordinary group", "alt.test 0 TEST\r\n", "alt.test 2 TEST\r\n",
       "\n ! Article 2 of alt.test is longer than 200 parts; it is passed over and the session "
       "stops."},
      {"UUE group", "alt.binaries.test 0 0BIN\r\n", "alt.binaries.test 2 0BIN\r\n",
       "\n ! Article 2 of alt.binaries.test is longer than 32 MiB; it is passed over and the "
       "session stops."},
  };
  std::string block;
  while (block.size() < 60000) block += "M" + std::string(60, 'x') + "\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rule endless = body_rule(2, {{0, "222 2 <art2@example.test>\r\n"}});
    endless.endless = block;
    auto server = serve(group_of(3, [](int i) { return body_text(i, 100); }, {endless}));
    Bbs bbs(server->host());
    write_file(bbs.net("NEWS.RC"), c.rc);
    const RunResult r = bbs.news(server->host());
    EXPECT_EQ(1, r.exit_code) << r.out;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    EXPECT_EQ(c.rc_after, read_file(bbs.net("NEWS.RC")));
    const bool uue = c.rc.starts_with("alt.binaries");
    EXPECT_EQ(uue ? "" : "<art1@example.test> ", ids_in(render_packets(bbs.inst.net_data).text));
    const std::vector<std::string> spool = list_dir(bbs.net("SPOOL"));
    EXPECT_EQ(uue ? std::vector<std::string>{"NEWS0.UUE"} : std::vector<std::string>{}, spool);
    if (uue) {
      const std::string text = read_file(bbs.net("SPOOL/NEWS0.UUE"));
      EXPECT_TRUE(contains(text, "Art  : 1\r\n")) << text.size();
      EXPECT_FALSE(contains(text, "Art  : 2")) << text.size();
    }

    const RunResult again = bbs.news(server->host());
    EXPECT_EQ(0, again.exit_code) << again.out;
    EXPECT_TRUE(contains(again.out, "- [1 new article]")) << again.out;
  }
}

TEST(NewsSession, UueArticleThatDoesNotComeWholeLeavesTheSpoolFileAsItWas) {
  const std::string half = "222 2 <art2@example.test>\r\nbegin 644 half.gif\r\n";
  auto server = serve(group_of(2, [](int i) { return "begin 644 a" + std::to_string(i) + "\r\n"; },
                               {body_rule(2, {{0, half}}, true, 1)}));
  Bbs bbs(server->host());
  write_file(bbs.net("NEWS.RC"), "alt.binaries.test 0 0BIN\r\n");
  const RunResult r = bbs.news(server->host());
  EXPECT_EQ(1, r.exit_code) << r.out;
  const std::string uue = read_file(bbs.net("SPOOL/NEWS0.UUE"));
  EXPECT_TRUE(contains(uue, "Art  : 1\r\n")) << uue;
  EXPECT_TRUE(uue.ends_with("begin 644 a1\r\n")) << uue;
  EXPECT_FALSE(contains(uue, "half.gif")) << uue;
  EXPECT_FALSE(contains(uue, "Art  : 2")) << uue;
  EXPECT_EQ("alt.binaries.test 1 0BIN\r\n", read_file(bbs.net("NEWS.RC")));
}

TEST(NewsSpooling, LongArticleWithoutADateInThreeParts) {
  // 1,100 lines of 62 characters: 69,300 bytes, three parts.
  const Rule head = answer("HEAD 1", "221 1 <art1@example.test>\r\nFrom: a@example.org\r\n"
                                     "Subject: No date here\r\n.\r\n");
  auto server = serve(group_of(1, [](int) {
    std::string text;
    for (int i = 0; i < 1100; ++i) text += "line " + std::string(57, 'z') + "\r\n";
    return text;
  }, {head}));
  Bbs bbs(server->host());
  write_file(bbs.net("NEWS.RC"), "alt.test 0 TEST\r\n");
  const RunResult r = bbs.news(server->host());
  EXPECT_EQ(0, r.exit_code) << r.out;
  const std::string text = render_packets(bbs.inst.net_data).text;
  std::vector<std::string> dates, titles;
  for (size_t at = text.find("record:"); at != std::string::npos; at = text.find("record:", at + 1)) {
    const size_t title = text.find("\\x00", at) + 4;
    titles.push_back(text.substr(title, text.find("\\x00", title) - title));
    const size_t date = text.find("\n  ", text.find("\\r\\n", title)) + 3;
    dates.push_back(text.substr(date, text.find("\\r\\n", date) - date));
  }
  EXPECT_EQ((std::vector<std::string>{"No date here", "2nd No date here", "3rd No date here"}),
            titles);
  ASSERT_EQ(3u, dates.size());
  EXPECT_EQ(24u, dates[0].size()) << dates[0];
  EXPECT_EQ(dates[0], dates[1]);
  EXPECT_EQ(dates[0], dates[2]);
}

TEST(NewsSpooling, ShortLinesAreSplitBeforeARecordWouldBeCut) {
  // 20,000 lines of one character count 40,000 bytes before CR LF but take 60,000 on disk: a
  // part cut at 30,000 counted bytes would hold 45,000 and lose its tail to the record limit.
  auto server = serve(group_of(1, [](int) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "a\r\n";
    return text;
  }));
  Bbs bbs(server->host());
  write_file(bbs.net("NEWS.RC"), "alt.test 0 TEST\r\n");
  const RunResult r = bbs.news(server->host());
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_FALSE(contains(r.out, "Truncating")) << r.out;
  const std::string packets = read_file(bbs.net("P0-0.NET"));
  size_t lines = 0;
  for (size_t at = packets.find("\r\na\r"); at != std::string::npos; at = packets.find("\r\na\r", at + 1))
    ++lines;
  EXPECT_EQ(20000u, lines);
  const news_test::PacketText t = news_test::render_packet(packets);
  EXPECT_EQ(2u, t.times.size());
}

TEST(NewsPosting, ConnectionLostAfterTheArticleKeepsTheFile) {
  // The article is read, and no answer comes.
  auto server = posting_server("340 send it\r\n", "", true);
  Bbs bbs(server->host());
  write_file(bbs.net("NEWS.RC"), "alt.test 5 TEST\r\n");
  write_file(bbs.net("OUTBOUND/TEST.1"), "Subject: lost\n\ntext\n");
  const RunResult r = bbs.news(server->host());
  EXPECT_EQ(1, r.exit_code) << r.out;
  EXPECT_TRUE(exists(bbs.net("OUTBOUND/TEST.1")));
}

TEST(NewsSession, QuietRunShowsAProgressLinePerGroupOnStandardError) {
  auto server = serve(group_of(2, [](int i) { return body_text(i, 100); }));
  Bbs bbs(server->host(), "QUIET=Y\r\n");
  write_file(bbs.net("NEWS.RC"), "alt.test 0 TEST\r\n");
  const RunResult r = bbs.news(server->host());
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_EQ("\r \xFE Retrieving newsgroup #1 from " + server->host() + " ", r.err);
  EXPECT_FALSE(contains(r.out, "[1/2]")) << r.out;
  EXPECT_TRUE(contains(r.out, "[-]\b\b\xFE]\b\b\b")) << r.out;  // the quiet spinner's frame
  EXPECT_TRUE(contains(bbs.log(), "- [2 new articles]"));
  EXPECT_EQ("<art1@example.test> <art2@example.test> ",
            ids_in(render_packets(bbs.inst.net_data).text));
}

TEST(NewsSession, GroupFilesThatSelectNothing) {
  struct Case {
    const char* name;
    std::string rc;
    int exit_code;
    std::vector<std::string> texts;
    bool quit, group_sent;
  };
  std::string eleven;
  for (int i = 1; i <= 11; ++i) eleven += "alt.gone" + std::to_string(i) + " 3 TEST\r\n";
  const Case cases[] = {
      {"every group marked", ";alt.a 5 TEST\r\n;alt.b 6 TEST\r\n", 0,
       {"\n \xFE Skipped group - alt.a", "\n \xFE Skipped group - alt.b"}, true, false},
      {"eleven unknown groups", eleven, 1,
       {"\n \xFE Error accessing - alt.gone10", "\n \xFE Too many invalid newsgroups... NEWS.RC error?"},
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.rules = {answer("GROUP", "411 no such group\r\n")};
    auto server = serve(script);
    Bbs bbs(server->host());
    write_file(bbs.net("NEWS.RC"), c.rc);
    const RunResult r = bbs.news(server->host());
    EXPECT_EQ(c.exit_code, r.exit_code) << r.out;
    for (const std::string& t : c.texts) EXPECT_TRUE(contains(r.out, t)) << t << "\n" << r.out;
    EXPECT_FALSE(contains(r.out, "Error accessing - alt.gone11")) << r.out;
    EXPECT_EQ(c.quit, was_sent(*server, "QUIT"));
    EXPECT_EQ(c.group_sent, was_sent(*server, "GROUP alt.gone1"));
    EXPECT_EQ(c.rc, read_file(bbs.net("NEWS.RC")));  // the pointers stand as they were
  }
}

TEST(NewsSession, ExpiredArticleIsPassedOver) {
  auto server = serve(group_of(3, [](int i) { return body_text(i, 100); },
                               {answer("HEAD 2", "423 no such article\r\n")}));
  Bbs bbs(server->host());
  write_file(bbs.net("NEWS.RC"), "alt.test 0 TEST\r\n");
  const RunResult r = bbs.news(server->host());
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_TRUE(contains(r.out, "Expired article.")) << r.out;
  EXPECT_FALSE(was_sent(*server, "BODY 2"));
  EXPECT_EQ("<art1@example.test> <art3@example.test> ",
            ids_in(render_packets(bbs.inst.net_data).text));
  EXPECT_EQ("alt.test 3 TEST\r\n", read_file(bbs.net("NEWS.RC")));
}
