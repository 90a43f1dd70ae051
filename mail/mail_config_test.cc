/*
 * Checks the NET.INI reader and the command-line parser that both mail bridges share. The reader
 * is given a file written to a temporary folder, then a folder that does not exist; the parser
 * runs through a table of argument lists. The tests share no state, and each read or parse starts
 * from a fresh result object.
 */
#include "mail/mail_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  // Were the line under [MAILLIST] taken as the key, this would be "list@entry*FOO", since it
  // comes last.
  EXPECT_EQ("Subs@bbs.example", config.request_address);
  // The two blanks between -t and -i survive; only the ends are trimmed, and the later empty
  // SENDMAIL= does not clear the value.
  EXPECT_EQ("/usr/sbin/sendmail -t  -i", config.send_command);

  // A second object, so values set by the first read cannot pass for defaults.
  MailConfig defaults;
  EXPECT_FALSE(read_mail_config(tmp / "missing", &defaults));
  EXPECT_EQ(kDefaultRequestAddress, defaults.request_address);
  EXPECT_EQ(kDefaultSendCommand, defaults.send_command);
}

TEST(BridgeArgs, CommandLines) {
  struct Case {
    std::vector<std::string> argv;  // after the program name
    bool takes_recipients;
    bool ok;
    BridgeArgs want;
  } cases[] = {
      {{"/bbs/net"}, true, true, {"/bbs/net/", "", {}}},
      {{"C:\\NET\\", "-r", "a@b", "-b", "/bbs", "-r", "c@d"}, true, true,
       {"C:\\NET\\", "/bbs", {"a@b", "c@d"}}},
      {{"/net/", "-r", "a@b"}, false, false, {}},  // mailsend takes no recipients
      {{"/net/", "-b"}, true, false, {}},          // an option without its value
      {{"/net/", "-x", "y"}, true, false, {}},
      {{"-b", "/bbs"}, true, false, {}},            // no NET_DATA
      {{}, true, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("prog")};
    // The pointers borrow from c.argv, which outlives the call.
    for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    BridgeArgs got;
    const std::string shown = c.argv.empty() ? "(none)" : c.argv[0];
    ASSERT_EQ(c.ok, parse_bridge_args(static_cast<int>(argv.size()), argv.data(),
                                      c.takes_recipients, &got))
        << shown;
    // After a refusal the contents of got are not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(c.want.net_data, got.net_data) << shown;
    EXPECT_EQ(c.want.bbs_dir, got.bbs_dir) << shown;
    EXPECT_EQ(c.want.recipients, got.recipients) << shown;
  }
}

}  // namespace
