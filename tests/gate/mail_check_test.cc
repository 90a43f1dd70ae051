// The mail check itself: it must see what a mail sender would see, so a clean message reads
// back whole and a broken one shows its defects.
#include "tests/gate/mail_check.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

using mail_check::parse_mail_file;
using mail_check::ParsedMail;

TEST(MailCheck, CleanMessageReadsBackHeaderByHeader) {
  REQUIRE_PEER("python3");
  testing_support::TempDir dir;
  const std::string path = dir / "MSG.1";
  ASSERT_TRUE(testing_support::write_file(
      path,
      "From: \"Ann Smith\" <ann@example.org>\nTo: bob@example.net\nTo: carol@example.net\n"
      "Subject: 100% done\nVersion: Orvanet v5.00 (Build 10)\n\nline one\r\n\xE9t\xE9\r\n"));
  const ParsedMail mail = parse_mail_file(path);
  ASSERT_TRUE(mail.parsed) << mail.error;
  EXPECT_TRUE(mail.all_defects().empty());
  EXPECT_EQ("\"Ann Smith\" <ann@example.org>", mail.from());
  ASSERT_NE(nullptr, mail.find("from"));
  EXPECT_EQ(std::vector<std::string>{"ann@example.org"}, mail.find("From")->addresses);
  EXPECT_EQ((std::vector<std::string>{"bob@example.net", "carol@example.net"}), mail.values("To"));
  EXPECT_EQ("100% done", mail.subject());
  EXPECT_EQ("", mail.value("Reply-To"));
  EXPECT_EQ("line one\r\n\xE9t\xE9\r\n", mail.body);  // the bytes as they lie in the file
}

TEST(MailCheck, BrokenMessageShowsItsDefects) {
  REQUIRE_PEER("python3");
  testing_support::TempDir dir;
  const std::string path = dir / "MSG.2";
  // An address without its closing bracket, and a header line without a colon, which ends
  // the header block early.
  ASSERT_TRUE(testing_support::write_file(
      path, "From: \"Ann\" <ann@example.org\nnot a header\nSubject: lost\n\nbody"));
  const ParsedMail mail = parse_mail_file(path);
  ASSERT_TRUE(mail.parsed) << mail.error;
  const std::vector<std::string> defects = mail.all_defects();
  ASSERT_EQ(2u, defects.size());
  EXPECT_NE(std::string::npos, defects[0].find("MissingHeaderBodySeparator")) << defects[0];
  EXPECT_EQ(0u, defects[1].find("From: InvalidHeaderDefect")) << defects[1];
  EXPECT_EQ("", mail.subject());
  EXPECT_EQ("not a header\nSubject: lost\n\nbody", mail.body);
}

}  // namespace
