/*
 * Checks how a spooled message is cut into pieces of up to 253 bytes, and what its header lines
 * then say about author, recipient, target, subject and date. The piece test walks plain strings
 * through next_spool_piece; the header tests wrap header lines with spool and give the message to
 * read_spool_headers together with the fixture's run_. The larger header test is a table whose
 * rows rely on the defaults of their struct, so changing a default changes what many rows expect.
 * Console output is captured, to be compared or dropped.
 */
#include "gate/spool_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gate/import_test_bbs.h"
#include "tests/support/stdout_capture.h"

namespace {

using import_test::ImportBbs;
using import_test::spool;

TEST(SpoolPiece, ReadsAsAStreamReaderOf253Bytes) {
  struct Case {
    std::string text;
    std::vector<size_t> lengths;  // of each piece
    // True when the piece ends with its line's LF or with the end of the text, false when the line
    // goes on in the next piece.
    std::vector<bool> whole;
  };
  // One byte short of a full piece, so what follows decides the row: 252 and LF fill 253 bytes as
  // one whole line, while 252, y, z and LF leave z and the LF for a second piece of 2 bytes.
  const std::string x252(252, 'x');
  const Case cases[] = {
      {"abc\r\ndef", {5, 3}, {true, true}},
      {x252 + "\n", {253}, {true}},
      {x252.substr(1) + "\r\n", {253}, {true}},
      // The CR is the 253rd byte: the LF is a line of its own.
      {x252 + "\r\n", {253, 1}, {false, true}},
      {x252 + "yz" + "\n", {253, 2}, {false, true}},
      {x252 + "y", {253}, {true}},  // the end of the file ends the line
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<size_t> lengths;
    std::vector<bool> whole;
    size_t pos = 0;
    // next_spool_piece moves pos past the piece it returns, which is what ends the loop. An empty
    // text never enters it and so expects no pieces.
    while (pos < c.text.size()) {
      bool w = false;
      lengths.push_back(next_spool_piece(c.text, &pos, &w).size());
      whole.push_back(w);
    }
    // The rows have no name, so a failure shows the text's size: 254 is the row with the split CR
    // LF, 255 the one with yz, but three rows share 253.
    EXPECT_EQ(c.lengths, lengths) << c.text.size();
    EXPECT_EQ(c.whole, whole) << c.text.size();
  }
}

class SpoolHeadersTest : public ImportBbs {};

TEST_F(SpoolHeadersTest, WhatTheHeaderLinesSay) {
  // Rows must name their members in this order, as designated initializers require. A member left
  // out keeps its default, and that default is compared too unless it is marked as not looked at.
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    // Rows for a list with a name expect kMainNewPost and a target; the row for a numeric list
    // expects kMainPostToSubHost, subtype 42 and an empty target.
    uint16_t main_type = kMainEmailByNumber;
    int to_user = -1;  // -1: not looked at (posts)
    std::string author = "Unknown";
    std::string subject = "None";
    std::string date = "DATE";
    std::string target = "";
    bool extra_copy = false;
    bool own_message = false;
    uint16_t subtype = 0;
    std::string recipient = "";  // "": not looked at
    HeaderResult result = HeaderResult::kRead;
  };
  // Cut to 240 characters by substr(9) and to 241 by substr(8), so the two X-Long rows differ by
  // one byte, just at the limit. Past it the Subject that follows is no longer read and stays
  // None.
  const std::string long_text(249, 'v');
  // Several rows turn on which of two headers wins. In the To and Cc row alice alone would give
  // user 2, but the Cc address matches nobody here and puts the mail back to user 1. After
  // X-NAVO-User #99 the mail stays with user 1 although a later Cc names alice.
  const std::vector<Case> cases = {
      {.name = "relay addresses rank below From",
       .headers = {"Return-Path: <r@example.com>", "From: f@example.com", "Sender: s@example.com"},
       .to_user = 1,
       .author = "f@example.com"},
      {.name = "Reply-To replaces From in mail",
       .headers = {"From: Joe <f@example.com>", "Reply-To: Desk <desk@example.com>"},
       .author = "Desk <desk@example.com>"},
      {.name = "display name parts trimmed",
       .headers = {"From:   Joe   Bloggs    <  joe@example.com >  "},
       .author = "Joe   Bloggs <joe@example.com>"},
      {.name = "a list's sender is not the author; From is, Reply-To not on a post",
       .headers = {"Sender: owner-VENDOR-NEWS@lists.example.org", "From: joe@example.com",
                   "Reply-To: r@example.com"},
       .main_type = kMainNewPost,
       .author = "joe@example.com",
       .target = "VENDOR"},
      {.name = "numeric list subtype",
       .headers = {"X-Mailing-List: <misc-l@lists.example.org>"},
       .main_type = kMainPostToSubHost,
       .subtype = 42},
      {.name = "From's address on its continuation line",
       .headers = {"From: Joe Bloggs", " <joe@example.com>"},
       .author = "<joe@example.com>"},
      {.name = "a continuation after the author changes nothing",
       .headers = {"From: joe@example.com", " Other <other@example.com>"},
       .author = "joe@example.com"},
      {.name = "a tab does not continue a header",
       .headers = {"From: Joe Bloggs", "\t<joe@example.com>"}},
      {.name = "Multiple recipients of a list's match text",
       .headers = {"To: Multiple recipients of VENDOR-NEWS <vendor-news@lists.example.org>"},
       .main_type = kMainNewPost,
       .target = "VENDOR"},
      {.name = "a recipient named like a list file",
       .headers = {"To: chatter@sample.example"},
       .main_type = kMainNewPost,
       .target = "chatter",
       .extra_copy = true},
      {.name = "the last recipient header decides",
       .headers = {"To: alice@sample.example", "Cc: someone@example.com"},
       .to_user = 1,
       .recipient = "SYSOP"},
      {.name = "a To continuation keeps the recipient",
       .headers = {"To: alice@sample.example,", " someone@example.com"},
       .to_user = 2,
       .recipient = "alice@sample.example,"},
      {.name = "X-NAVO-User names the user",
       .headers = {"X-NAVO-User: #3", "To: someone@example.com"},
       .to_user = 3,
       .recipient = "Bob Smith"},
      {.name = "X-NAVO-User of no user: the postmaster, and no second try",
       .headers = {"X-NAVO-User: #99", "To: a@example.com", "Cc: alice@sample.example"},
       .to_user = 1,
       .recipient = "SYSOP"},
      {.name = "a negative X-NAVO-User is no user",
       .headers = {"X-NAVO-User: #-1", "To: alice@sample.example"},
       .to_user = 2},
      {.name = "X-NAVO-List",
       .headers = {"X-NAVO-List: *CHATTER", "To: alice@sample.example"},
       .main_type = kMainNewPost,
       .target = "CHATTER",
       .extra_copy = true},
      {.name = "X-NAVO-List without a name is absent",
       .headers = {"X-NAVO-List: *", "To: alice@sample.example"},
       .to_user = 2},
      {.name = "own Message-ID suffix, any case",
       .headers = {"Message-ID: <5f5e1001-GATE@Sample.Example>"},
       .to_user = 1,
       .own_message = true},
      {.name = "Apparently-To with a blank is resolved",
       .headers = {"Apparently-To: Bob <bob_smith@sample.example>"},
       .to_user = 3},
      {.name = "Apparently-To without a blank goes to the postmaster",
       .headers = {"Apparently-To: alice@sample.example"},
       .to_user = 1,
       .recipient = "SYSOP"},
      {.name = "the first Subject counts; an empty one is absent",
       .headers = {"Subject:   ", "Subject: first", "Subject: second"},
       .subject = "first"},
      {.name = "Subject and Date cut at their widths, the last Date counts",
       .headers = {"Subject: " + std::string(80, 's'), "Date: early",
                   "Date: " + std::string(70, 'd')},
       .subject = std::string(72, 's'),
       .date = std::string(58, 'd')},
      {.name = "a line of 253 bytes is a header line",
       .headers = {"X-Long: " + long_text.substr(9), "Subject: late"},
       .subject = "late"},
      {.name = "a longer line ends the header part",
       .headers = {"X-Long: " + long_text.substr(8), "Subject: late"}},
      {.name = "Internet Rex",
       .headers = {"Subject: s", "X-Mailer: Internet Rex 2.29", "From: a@example.com"},
       .subject = "s",
       .result = HeaderResult::kInternetRex},
      {.name = "Internet Rex anywhere in a line",
       .headers = {"Comments: via X-MAILER: INTERNET REX"},
       .result = HeaderResult::kInternetRex},
  };
  for (const Case& c : cases) {
    std::string message;
    // Each line is wrapped on its own with an empty body, so a continuation line is a separate
    // entry that reaches the reader right after its header.
    for (const std::string& h : c.headers) message += spool({h}, "");
    // The empty line ends the header part. The address after it must not be taken for an author:
    // rows without a From still expect Unknown.
    message += "\r\nbody From: not@a.header\r\n";
    SpoolHeaders h;
    // The reader starts from values its caller has set. Rows that fall back to the postmaster
    // expect user 1, and rows without a Date header expect the DATE set here, which must match the
    // default in Case.
    h.to_user = run_.postmaster_user;
    h.date = "DATE";
    StdoutCapture quiet;
    EXPECT_EQ(c.result, read_spool_headers(run_, message, &h)) << c.name;
    quiet.take();
    // A message recognised as Internet Rex is judged by its result alone, since its fields are not
    // compared.
    if (c.result != HeaderResult::kRead) continue;
    EXPECT_EQ(c.main_type, h.main_type) << c.name;
    EXPECT_EQ(c.subtype, h.subtype) << c.name;
    if (c.to_user >= 0) {
      EXPECT_EQ(c.to_user, h.to_user) << c.name;
    }
    EXPECT_EQ(c.author, h.author) << c.name;
    EXPECT_EQ(c.subject, h.subject) << c.name;
    EXPECT_EQ(c.date, h.date) << c.name;
    EXPECT_EQ(c.target, h.target) << c.name;
    EXPECT_EQ(c.extra_copy, h.extra_copy) << c.name;
    EXPECT_EQ(c.own_message, h.own_message) << c.name;
    if (!c.recipient.empty()) {
      EXPECT_EQ(c.recipient, h.recipient) << c.name;
    }
  }
}

TEST_F(SpoolHeadersTest, OverlongListNameIsMarkedAndAuthorErrorIsReported) {
  SpoolHeaders h;
  StdoutCapture out;
  EXPECT_EQ(
      HeaderResult::kRead,
      read_spool_headers(
          run_, spool({"X-NAVO-List: *" + std::string(30, 'L'), "From: <joe@example.com> Joe"}, ""),
          &h));
  // The 30 letters are cut to the capacity, and target_overlong is what tells the cut name from
  // one that just fits.
  EXPECT_EQ(std::string(kImportTargetCapacity, 'L'), h.target);
  EXPECT_TRUE(h.target_overlong);
  EXPECT_EQ("<joe@example.com> Joe", h.author);
  // Text after the closing bracket is reported but does not stop the reading: the result is still
  // kRead and the author keeps the whole text. The exact match also shows that the cut list name
  // prints nothing.
  EXPECT_EQ("\n ! Error parsing return address \"<joe@example.com> Joe\"", out.take());
}

}  // namespace
