/*
 * Checks how NOSPAM.TXT text becomes a list of patterns, and which articles accept_article keeps.
 * No server is involved: the fixture prepares a run with its own names and three groups, and a
 * test puts the headers straight into run_.nntp.headers before each call. The patterns are cached
 * in the run at the first spam check, so NOSPAM.TXT has to be written before that.
 */
#include "news/filter.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/support.h"

TEST(ParseNospam, SectionsQuotesAndShortLines) {
  // "xy" is dropped as shorter than three characters, and the quotes keep the blanks around
  // "spaced" from being trimmed. The literal is split after \x1A because the "a" of "after" is a
  // hex digit and would become part of the escape.
  const std::string text =
      "free stuff\r\n"          // before any header: applies
      "[MAIL]\r\nmail only\r\n"  // another section: does not
      "[news]\r\nmake money\r\nxy\r\n\"  spaced  \"\r\n"
      "[GLOBAL]\r\n   trimmed   \r\n\x1A" "after the end\r\n";
  EXPECT_EQ((std::vector<std::string>{"free stuff", "make money", "  spaced  ", "trimmed"}),
            parse_nospam(text));
}

// The headers the filter reads; the rest stay empty.
struct Fields {
  // Designated initialisers must follow this order, so a case that sets several fields names them
  // in it.
  std::string path = "", from = "", subject = "", organization = "", newsgroups = "";
};
ArticleHeaders headers(const Fields& f) {
  ArticleHeaders h;
  h.path = f.path;
  h.from = f.from;
  h.subject = f.subject;
  h.organization = f.organization;
  h.newsgroups = f.newsgroups;
  return h;
}

class AcceptArticle : public testing::Test {
 protected:
  void SetUp() override {
    set_net_data(dir_.path() + "/");
    // The filter appends "NOSPAM.TXT" directly to this path, so the slash at the end is needed.
    run_.net_data = dir_.path() + "/";
    run_.settings.quiet = true;
    run_.settings.pop_name = "gw";
    run_.settings.gateway_domain = "bbsdom";
    run_.config.system_name = "Home BBS";
    // The order matters: an article is a duplicate only if it names a group with a lower index
    // than the current one.
    for (const char* g : {"comp.a", "comp.b", "alt.binaries.pictures"})
      run_.group_list.entries.push_back({g, 0, "TEST"});
  }
  testing_support::TempDir dir_;
  // gtest builds a new fixture for each test, so patterns cached in one test do not reach another.
  NewsRun run_;
};

TEST_F(AcceptArticle, Cases) {
  testing_support::write_file(dir_ / "NOSPAM.TXT", "[NEWS]\r\nmake money\r\n[MAIL]\r\nhello\r\n");
  struct Case {
    const char* name;
    size_t group;
    Fields h;
    int xposts;
    bool binxpost;
    bool keep;
  };
  // The limit counts commas, not names: twelve names have 11, which is more than 10, while eleven
  // names have exactly 10 and pass.
  const std::string twelve = "g1,g2,g3,g4,g5,g6,g7,g8,g9,g10,g11,g12";
  const std::string eleven = "g1,g2,g3,g4,g5,g6,g7,g8,g9,g10,g11";
  // "comp.b,comp.a" is refused for group 1 because comp.a is group 0, but kept for group 0, which
  // has no earlier group. The last row would fail as a local post and as spam, yet binxpost with a
  // "binaries" group accepts before either test.
  const Case cases[] = {
      {"plain", 0, {.subject = "hi", .newsgroups = "comp.a"}, 10, false, true},
      {"own path", 0, {.path = "srv1!gw!bbsdom!x", .subject = "hi"}, 10, false, false},
      {"own organisation", 0, {.subject = "hi", .organization = "the home bbs"}, 10, false, false},
      {"spam", 0, {.subject = "Make MONEY fast"}, 10, false, false},
      {"spam in From", 0, {.from = "make money <m@x>", .subject = "hi"}, 10, false, false},
      {"other section", 0, {.subject = "hello there"}, 10, false, true},
      {"header text is no pattern", 0, {.subject = "[NEWS] digest"}, 10, false, true},
      {"already in an earlier group", 1, {.subject = "hi", .newsgroups = "comp.b,comp.a"}, 10,
       false, false},
      {"met in the first group", 0, {.subject = "hi", .newsgroups = "comp.b,comp.a"}, 10, false,
       true},
      {"blanks around commas", 1, {.subject = "hi", .newsgroups = " x , comp.a "}, 10, false,
       false},
      {"11 groups pass", 0, {.subject = "hi", .newsgroups = eleven}, 10, false, true},
      {"12 groups do not", 0, {.subject = "hi", .newsgroups = twelve}, 10, false, false},
      {"no crosspost limit", 0, {.subject = "hi", .newsgroups = twelve}, 0, false, true},
      {"binaries unchecked", 2, {.path = "gw!bbsdom", .subject = "make money"}, 10, true, true},
  };
  for (const Case& c : cases) {
    run_.nntp.headers = headers(c.h);
    run_.settings.xposts = c.xposts;
    run_.settings.binxpost = c.binxpost;
    EXPECT_EQ(c.keep, accept_article(run_, c.group)) << c.name;
  }
}

TEST_F(AcceptArticle, MessagesAndEmptyNames) {
  run_.settings.quiet = false;
  run_.nntp.headers = headers({.subject = "hi", .newsgroups = "a,b,c,d,e,f,g,h,i,j,k,l"});
  {
    StdoutCapture out;
    EXPECT_FALSE(accept_article(run_, 0));
    // The text has 27 characters and is padded with 26 blanks to the 53 columns of the progress
    // line.
    EXPECT_EQ("Crosspost to 10 newsgroups.                          ", out.take());
  }
  // An empty system name skips nothing; empty mailbox and domain make the own path "!".
  run_.config.system_name.clear();
  run_.settings.pop_name.clear();
  run_.settings.gateway_domain.clear();
  run_.nntp.headers = headers({.path = "a.b", .subject = "hi", .organization = "x"});
  EXPECT_TRUE(accept_article(run_, 0));
  run_.nntp.headers.path = "a!b";
  StdoutCapture out;
  EXPECT_FALSE(accept_article(run_, 0));
  EXPECT_EQ("Local post - hi - skipped.                           ", out.take());
}
