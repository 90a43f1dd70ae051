#include "mail/mail_config.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

TEST(MailConfig, KeysAsTheSuiteReadsNetIni) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "NET.INI",
                         "POSTMASTER=1\r\n"
                         "mailrequest = first@bbs.example\r\n"
                         ";SENDMAIL=/commented/out\r\n"
                         "MAILREQUEST = Subs @ bbs.example\r\n"  // blanks go, the last counts
                         "SENDMAIL =  /usr/sbin/sendmail -t  -i \r\n"  // the command keeps them
                         "SENDMAIL=\r\n"                          // no value: ignored
                         "[MAILLIST]\r\n"
                         "MAILREQUEST=list@entry * FOO\r\n"       // a list entry, not the key
                         "[other]\r\n"));
  MailConfig config;
  EXPECT_TRUE(read_mail_config(tmp.path(), &config));
  EXPECT_EQ("Subs@bbs.example", config.request_address);
  EXPECT_EQ("/usr/sbin/sendmail -t  -i", config.send_command);

  MailConfig defaults;
  EXPECT_FALSE(read_mail_config(tmp / "missing", &defaults));
  EXPECT_EQ(kDefaultRequestAddress, defaults.request_address);
  EXPECT_EQ(kDefaultSendCommand, defaults.send_command);
}

}  // namespace
