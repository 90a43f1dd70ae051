/*
 * Checks the conversion of messages to the spool form and the splitting of address lists. Whole
 * messages go through to_spool_form, while the test with pieces calls spool_feed and spool_finish
 * itself, to show that the state carried in SpoolForm between calls loses nothing. Output is
 * compared byte for byte with text built by h(), and the facts gathered on the way (from, to_cc,
 * fields, phase) are read from the form afterwards.
 */
#include "mail/spool_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gate/spool_headers.h"

namespace {

// A header line of the spool form.
std::string h(const std::string& text) { return std::string(kSpoolHeaderPrefix) + text + "\r\n"; }

// Of the 253 bytes, 3 go to the prefix and 2 to CR LF, which leaves 248 for text. The two
// constants are defined apart, so a change to one alone stops the build here.
static_assert(kSpoolReadCapacity == kSpoolLineCapacity,
              "a spool header line must fit the piece gate's import reads");

TEST(SpoolForm, Conversions) {
  // Longer than the 248 bytes of text a line holds, so the value has to be cut: the first
  // continuation line takes a blank and 247 of the x's, the next a blank and the remaining 53.
  const std::string long_value(300, 'x');
  struct Case {
    const char* what;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain, LF lines", "From: a@b\nSubject: hi\n\nline 1\nline 2\n",
       h("From: a@b") + h("Subject: hi") + "\r\nline 1\r\nline 2\r\n"},
      {"CR LF lines stay, a lone CR in the body too", "To: c@d\r\n\r\nx\ry\r\n",
       h("To: c@d") + "\r\nx\ry\r\n"},
      {"the mbox envelope line is dropped", "From someone Mon Dec 21\nFrom: a@b\n\nbody\n",
       h("From: a@b") + "\r\nbody\r\n"},
      {"a folded header: a tab becomes the blank gate takes for a continuation",
       "Subject: one\n\ttwo\n  three\n\n", h("Subject: one") + h(" two") + h("  three") + "\r\n"},
      {"no blank line: a line that is no header begins the body, after a blank line",
       "From: a@b\nnot a header\n", h("From: a@b") + "\r\nnot a header\r\n"},
      {"so a body line in the spool form is never read as a header",
       "From: a@b\n\x04" "0RX-NAVO-User: #1\n", h("From: a@b") + "\r\n\x04" "0RX-NAVO-User: #1\r\n"},
      {"headers only, no body", "From: a@b", h("From: a@b")},
      {"the last body line gets its CR LF", "From: a@b\n\nend", h("From: a@b") + "\r\nend\r\n"},
      {"an empty field value", "X-Empty:\n\n", h("X-Empty:") + "\r\n"},
      {"blanks before the colon (the old syntax) are dropped, so gate knows the field",
       "Subject \t: hi\nTo : c@d\n\nbody\n", h("Subject: hi") + h("To: c@d") + "\r\nbody\r\n"},
      {"a name with a blank inside is no field: the body begins with it, bytes kept",
       "From: a@b\nSub ject: x\n", h("From: a@b") + "\r\nSub ject: x\r\n"},
      {"folded at the blank after the name; the rest has none, so it is cut and goes on after "
       "a blank", "X-Long: " + long_value + "\n",
       h("X-Long:") + h(" " + long_value.substr(0, 247)) + h(" " + long_value.substr(247))},
  };
  for (const Case& c : cases) {
    // The conversion appends to its output, so each case needs an empty string of its own.
    std::string out;
    EXPECT_TRUE(to_spool_form(c.in, &out)) << c.what;
    EXPECT_EQ(c.want, out) << c.what;
  }
}

TEST(SpoolForm, LongLinesFoldAtTheirLastBlankAndEveryPieceFitsGatesRead) {
  std::string words;
  while (words.size() < 1000) words += " word" + std::to_string(words.size());
  const std::string header = "References:" + words;
  std::string out;
  ASSERT_TRUE(to_spool_form(header + "\n\nbody\n", &out));
  // Unfolded, the lines give the header back; each fits, and each after the first is a
  // continuation line that gate joins to it.
  std::string unfolded;
  size_t pos = 0, lines = 0;
  // Header lines are known by their prefix; the blank line before the body lacks it and ends the
  // walk, which leaves pos there for the last check.
  while (pos < out.size() && out.compare(pos, 3, kSpoolHeaderPrefix) == 0) {
    const size_t end = out.find("\r\n", pos);
    ASSERT_NE(std::string::npos, end);
    EXPECT_LE(end + 2 - pos, kSpoolReadCapacity);
    const std::string text = out.substr(pos + 3, end - pos - 3);
    if (lines++ > 0) {
      EXPECT_EQ(' ', text[0]);
    }
    unfolded += text;
    pos = end + 2;
  }
  // The header has at least 1011 characters and four lines hold at most 4 * 248 = 992, so a fifth
  // is needed.
  EXPECT_GT(lines, 4u);
  // This holds because each fold falls on a blank already in the text; a cut inside a word would
  // have added one.
  EXPECT_EQ(header, unfolded);
  EXPECT_EQ("\r\nbody\r\n", out.substr(pos));
}

TEST(SpoolForm, PiecesOfAnySizeGiveTheSameForm) {
  const std::string message =
      "From x\nFrom: \"Ann\" <a@b>\r\nTo: c@d,\r\n e@f\r\nSubject: " + std::string(400, 's') +
      "\r\n\r\nbody\r\nmore\rx\n";
  std::string whole;
  ASSERT_TRUE(to_spool_form(message, &whole));
  // Pieces of 1 part every CR from its LF, 7 ends the first piece just after the envelope line,
  // and 250 splits the long Subject value.
  for (size_t piece : {1, 2, 3, 7, 250}) {
    SpoolForm form;
    std::string out;
    for (size_t i = 0; i < message.size(); i += piece)
      spool_feed(form, std::string_view(message).substr(i, piece), &out);
    EXPECT_TRUE(spool_finish(form, &out));
    EXPECT_EQ(whole, out) << "pieces of " << piece;
    EXPECT_EQ(" \"Ann\" <a@b>", form.from);
    // The CR LF of the fold is left out of the fact, but the blank that begins the continuation
    // line is kept.
    EXPECT_EQ(" c@d, e@f", form.to_cc);
  }
}

TEST(SpoolForm, InputThatIsNoMessageIsRefused) {
  const char* cases[] = {
      "",
      "\n\nbody\n",                    // no header before the blank line
      "just text\nFrom: a@b\n",        // the first line is no header
      " folded: first\n",              // a continuation with nothing to continue
      "From sender date\n",            // an envelope line alone
      "From sender date\n\nbody\n",
      "Subject\n",                     // no colon
      "Subject \n",                    // blanks, but no colon after them
      ": no name\n",
      "\x01\x02\x03binary",
  };
  for (const char* c : cases) {
    std::string out;
    SpoolForm form;
    EXPECT_FALSE(to_spool_form(c, &out, &form)) << c;
    // Empty input and a lone envelope line pass through spool_feed without a refusal; spool_finish
    // refuses them because fields is still 0.
    EXPECT_EQ(SpoolForm::Phase::kRefused, form.phase) << c;
  }
}

TEST(SpoolForm, FactsOfTheAddressHeaders) {
  std::string out;
  SpoolForm form;
  ASSERT_TRUE(to_spool_form("FROM: Ann <a@b>\nTo: c@d\nCc: e@f\nTo: g@h\n\n", &out, &form));
  EXPECT_EQ(" Ann <a@b>", form.from);
  // The comma between two headers is added when the later one's colon is read, so the blank after
  // that colon comes behind it.
  EXPECT_EQ(" c@d, e@f, g@h", form.to_cc);
  EXPECT_EQ(4u, form.fields);
}

// A comma inside quotes or a comment does not end an entry, and an escaped quote does not end the
// quoted text. A group's name is dropped at its colon, so a group without members yields nothing.
TEST(AddressesIn, Lists) {
  struct Case {
    const char* value;
    std::vector<std::string> want;
  } cases[] = {
      {"a@b", {"a@b"}},
      {" \"Doe, John\" <j@x>, k@y (Kay, K.)", {"j@x", "k@y"}},
      {"undisclosed-recipients:;", {}},
      {"team: a@b, c@d;", {"a@b", "c@d"}},
      {"\"quoted \\\" <not@this>\" <real@one>", {"real@one"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, addresses_in(c.value)) << c.value;
}

}  // namespace
