// news fetching from and posting to a real INN server on loopback, as a sysop meets it: the
// packet records of a run compared byte for byte with expected files, the UUE spool file, the
// group file's pointers over three runs with articles arriving between them, and an OUTBOUND
// article posted and read back from the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "common/log.h"
#include "news/nntp.h"
#include "news/run.h"
#include "tests/news/inn_server.h"
#include "tests/news/news_bbs.h"
#include "tests/news/packet_text.h"
#include "tests/support/support.h"
#include "uucodec/codec.h"

using news_test::Bbs;
using news_test::contains;
using news_test::PacketText;
using news_test::render_packets;
using testing_support::exists;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Each test brings up its own INN server and sample installation, runs the news program against
// the server and checks the files it leaves behind. The server has to start first, because its
// address goes into NET.INI and onto the command line, and groups must exist before articles are
// posted to them. The last test also calls the NNTP functions inside the test process to read an
// article back. The constant here is the directory of the expected files.
const std::string kData = std::string(ORVN_SOURCE_DIR) + "/tests/news/data/";

// The expected file, or (ORVN_WRITE_EXPECTED=1) the file written from what the run gave, to be
// read and checked by eye before it is committed.
std::string expected(const std::string& name, const std::string& got) {
  // With the variable set the file is overwritten first and then read back, so the caller's
  // comparison holds whatever the run gave; only a run without it compares with the stored file.
  if (getenv("ORVN_WRITE_EXPECTED") != nullptr) write_file(kData + name, got);
  return read_file(kData + name);
}

// The 59 bytes of kPicture uuencoded: the second line's length character is a dot, which the
// server doubles and news must store single for the file to decode.
const std::string kPicture = "GIF89a picture bytes for the BBS, forty-five! and fourteen.";
// A line's first character is its byte count plus 32: M (77) stands for 45 bytes and the dot (46)
// for 14, together the 59 of kPicture.
const std::string kPictureLines =
    "M1TE&.#EA('!I8W1U<F4@8GET97,@9F]R('1H92!\"0E,L(&9O<G1Y+69I=F4A\n"
    ".(&%N9\"!F;W5R=&5E;BX`\n";

// headers must end in "\n"; the one added here then makes the empty line that divides them from
// the text.
std::string article(const std::string& headers, const std::string& text) {
  return headers + "\n" + text;
}

// A text of n numbered lines of 70 characters.
std::string long_text(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    std::string line = "Line " + std::to_string(i) + " ";
    line.resize(70, 'x');
    text += line + "\n";
  }
  return text;
}

// A failed ASSERT_TRUE returns from this helper only: the test is marked failed but goes on with
// its next statement.
void post(inn::Server& server, const std::string& a) {
  std::string error;
  ASSERT_TRUE(server.post_article(a, &error)) << error;
}

void newgroups(inn::Server& server) {
  std::string error;
  for (const char* g : {"alt.test", "misc.test", "alt.anonymous", "alt.binaries.test"})
    ASSERT_TRUE(server.newgroup(g, &error)) << error;
}

// How many records of the handed-over packets carry each Message-ID control line.
std::map<std::string, int> message_ids(const std::string& packets) {
  std::map<std::string, int> ids;
  // The backslash is escaped, so this looks for the four characters \x04 in the rendered text, not
  // for the control byte itself.
  const std::string mark = "\\x040RMessage-ID: ";
  for (size_t at = packets.find(mark); at != std::string::npos; at = packets.find(mark, at + 1)) {
    const size_t start = at + mark.size();
    ids[packets.substr(start, packets.find('>', start) + 1 - start)]++;
  }
  return ids;
}

}  // namespace

// Six articles give five records: the plain one, the crosspost once, the long one in two parts and
// the numeric one. The BBS's own post is skipped and the picture goes to the spool file instead.
TEST(NewsFetchFromInn, RecordsAndUueFileAreAsExpected) {
  inn::Server server;
  START_INN(server, inn::Options{});
  newgroups(server);
  // Fixed, since the packets are compared with a stored file; a date of the day would differ from
  // run to run.
  const std::string date = "Date: Sat, 01 Jan 2000 10:00:00 GMT\n";
  post(server, article("From: Ann Author <ann@example.org>\nNewsgroups: alt.test\n"
                       "Subject: Plain article\nMessage-ID: <plain@example.test>\n" + date +
                           "References: <earlier@example.test>\n",
                       "First line.\n.A line that begins with a dot\n\nAfter an empty line.\n"));
  post(server, article("From: Cross Poster <cross@example.org>\nNewsgroups: alt.test,misc.test\n"
                       "Subject: Crossposted\nMessage-ID: <cross@example.test>\n"
                       "Reply-To: answers@example.org\n" + date,
                       "Posted to two groups, stored once.\n"));
  // 500 lines of 70 characters and a line end are 35,500 bytes, enough for news to break the
  // article into a second part.
  post(server, article("From: Long Writer <long@example.org>\nNewsgroups: alt.test\n"
                       "Subject: A long article in parts\nMessage-ID: <long@example.test>\n" +
                           date,
                       long_text(500)));
  post(server, article("From: gate@sample.example\nNewsgroups: alt.test\n"
                       "Subject: Our own post\nMessage-ID: <own@example.test>\n"
                       "Organization: Orvanet Sample BBS\n" + date,
                       "This came from the BBS and must not go back to it.\n"));
  post(server, article("From: Numeric Sub <num@example.org>\nNewsgroups: misc.test\n"
                       "Subject: For the numeric subtype\nMessage-ID: <numeric@example.test>\n" +
                           date,
                       "Goes to subtype 1201.\n"));
  post(server, article("From: Binary Poster <bin@example.org>\nNewsgroups: alt.binaries.test\n"
                       "Subject: picture.gif (1/1)\nMessage-ID: <bin@example.test>\n" + date,
                       "begin 644 picture.gif\n" + kPictureLines + "`\nend\n"));

  Bbs bbs(server.host());
  const RunResult r = bbs.news(server.host());
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_TRUE(contains(r.out, "Local post - Our own post - skipped.")) << r.out;
  EXPECT_TRUE(contains(r.out, "Already posted in alt.test.")) << r.out;
  EXPECT_TRUE(contains(r.out, "\r \xFE Breaking into 2nd part [ ]")) << r.out;

  const PacketText packets = render_packets(bbs.inst.net_data);
  EXPECT_TRUE(packets.whole);
  EXPECT_EQ(expected("inn-fetch.packets", packets.text), packets.text);
  // One second more for each record, from the run's start on.
  ASSERT_EQ(5u, packets.times.size());
  for (size_t i = 1; i < packets.times.size(); ++i)
    EXPECT_EQ(packets.times[i - 1] + 1, packets.times[i]);
  const std::string uue = read_file(bbs.net("SPOOL/NEWS3.UUE"));
  EXPECT_EQ(expected("inn-fetch.uue", uue), uue);
  // uucodec decodes the spool file to the bytes that were posted.
  FILE* f = fopen(bbs.net("SPOOL/NEWS3.UUE").c_str(), "rb");
  ASSERT_NE(nullptr, f);
  find_begin("begin ", f);
  const TempDir out;
  UuDecoded decoded;
  EXPECT_EQ(UuResult::kSuccess, uu_decode_file(f, out.path() + "/", &decoded));
  fclose(f);
  EXPECT_EQ("picture.gif", decoded.received_name);
  EXPECT_EQ(kPicture, read_file(decoded.temp_path));
  // Skipped articles move the pointer too: alt.test stands at 4 for the plain, crossposted, long
  // and own articles, misc.test at 2 for the crosspost, already stored from alt.test, and the
  // numeric one.
  EXPECT_EQ("alt.test 4 TEST\r\nmisc.test 2 1201\r\nalt.anonymous 0 ANON\r\n"
            "alt.binaries.test 1 0BIN\r\n",
            read_file(bbs.net("NEWS.RC")));
  EXPECT_TRUE(testing_support::list_dir(bbs.net("SPOOL")) ==
              std::vector<std::string>{"NEWS3.UUE"});
}

TEST(NewsFetchFromInn, ThreeRunsWithArrivalsFetchEveryArticleOnce) {
  inn::Server server;
  START_INN(server, inn::Options{});
  newgroups(server);
  Bbs bbs(server.host());
  // Counts on over all calls of arrive, so no Message-ID comes twice; batches of 2, 3 and 1 bring
  // the group's last article to 2, 5 and 6.
  int next = 1;
  const auto arrive = [&](int n) {
    for (int i = 0; i < n; ++i, ++next) {
      const std::string id = std::to_string(next);
      post(server, article("From: a@example.org\nNewsgroups: alt.test\nSubject: Article " + id +
                               "\nMessage-ID: <a" + id + "@example.test>\n",
                           "Text " + id + "\n"));
    }
  };
  arrive(2);
  ASSERT_EQ(0, bbs.news(server.host()).exit_code);
  EXPECT_TRUE(contains(read_file(bbs.net("NEWS.RC")), "alt.test 2 TEST"));
  arrive(3);
  const RunResult second = bbs.news(server.host());
  EXPECT_TRUE(contains(second.out, "- [3 new articles]")) << second.out;
  // The first run saved pointer 2, so the second begins at article 3 of 5.
  EXPECT_TRUE(contains(second.out, " \xFE [3/5] : ")) << second.out;
  arrive(1);
  const RunResult third = bbs.news(server.host());
  EXPECT_TRUE(contains(third.out, "- [1 new article]")) << third.out;
  const RunResult fourth = bbs.news(server.host());
  EXPECT_TRUE(contains(fourth.out, "- [No new articles]")) << fourth.out;

  // Holds the records of all four runs. Comparing whole maps catches a missing article as well as
  // one fetched twice, whose count would be 2.
  const std::map<std::string, int> ids = message_ids(render_packets(bbs.inst.net_data).text);
  std::map<std::string, int> want;
  for (int i = 1; i <= 6; ++i) want["<a" + std::to_string(i) + "@example.test>"] = 1;
  EXPECT_EQ(want, ids);
  EXPECT_TRUE(contains(read_file(bbs.net("NEWS.RC")), "alt.test 6 TEST"));
}

TEST(NewsPostToInn, OutboundArticleIsPostedAndReadBack) {
  inn::Server server;
  START_INN(server, inn::Options{});
  newgroups(server);
  Bbs bbs(server.host());
  // The text has a line with a leading dot and a line of one dot, which ends an article in NNTP.
  // Sent undoubled, that line would cut off "last".
  write_file(bbs.net("OUTBOUND/TEST.1"),
             "From: Bob Smith <bob@sample.example>\r\nNewsgroups: alt.test\r\n"
             "Subject: From the BBS\r\nMessage-ID: <bbs1@sample.example>\r\n\r\n"
             "Hello from the BBS.\r\n.hidden line\r\n.\r\nlast\r\n");
  const RunResult r = bbs.news(server.host());
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_TRUE(contains(r.out, "\n \xFE Deleted sent message - ")) << r.out;
  EXPECT_FALSE(exists(bbs.net("OUTBOUND/TEST.1")));

  TempDir dir;
  set_net_data(dir.path() + "/");
  NewsRun run;
  run.host_name = server.host();
  run.settings.drain_wait_ms = 0;
  run.settings.quiet = true;
  ASSERT_GE(nntp_connect(run), 0);
  ASSERT_EQ(1, nntp_group(run, "alt.test"));
  // nntp_group fills group_high, so it has to come first; with one article in a fresh group this
  // is that article's number.
  ASSERT_EQ(ArticleResult::kDone, fetch_head(run, run.nntp.group_high));
  EXPECT_EQ("From the BBS", run.nntp.headers.subject);
  EXPECT_EQ("<bbs1@sample.example>", run.nntp.headers.message_id);
  std::string body;
  ASSERT_EQ(ArticleResult::kDone, fetch_body(run, run.nntp.group_high, [&](std::string_view l) {
              body += std::string(l) + "|";
              return true;
            }));
  // fetch_body hands over lines with their dots still doubled: "..hidden line" stands for ".hidden
  // line" and ".." for the line of one dot.
  EXPECT_EQ("Hello from the BBS.|..hidden line|..|last|", body);
  nntp_quit(run);
}
