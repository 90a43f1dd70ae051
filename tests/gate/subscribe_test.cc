// Subscription requests as the mail fetcher leaves them in INBOUND, handled by a whole gate run
// on the sample installation: the member list kept, the answers queued in MQUEUE (each read
// back by a real mail parser), the operator told, the request deleted or kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/gate/mail_check.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/support.h"

namespace {

using mail_check::parse_mail_file;
using mail_check::ParsedMail;
using testing_support::exists;
using testing_support::list_dir;
using testing_support::read_file;

// The sample's CHATTER list as make-bbs writes it.
const std::string kChatter = "Carol Member <carol@example.org>\r\ndave@example.net\r\n";
const std::string kListFrom = "\"CHATTER\" <gate@sample.example>";

// The sample installation without its packet: the runs only answer requests.
struct ListBbs : testing_support::SampleBbs {
  ListBbs() { EXPECT_EQ(0, unlink(inst.packet_path.c_str())); }

  testing_support::RunResult gate() const {
    testing_support::RunOptions options;
    options.env = {{"NAVO_INSTANCE", ""}};
    options.timeout_seconds = 20;
    return run("gate", {"S32767.NET", inst.net_data, "1", "gate", "sample.example", "TOVEX"},
               options);
  }
  // A request with these header lines, in INBOUND, as the fetcher names them.
  std::string request(const std::string& headers, const std::string& name = "SUB00001.REQ") const {
    write(inbound(name), headers + "\r\nPlease.\r\n");
    return inbound(name);
  }
  std::string list() const { return read_file(net("MCHATTER.NET")); }
  // The mail files in MQUEUE (its DIGEST folder aside).
  std::vector<std::string> queued() const {
    std::vector<std::string> names = list_dir(net("MQUEUE"));
    std::erase(names, "DIGEST");
    return names;
  }
  // A reply in MQUEUE read back by Python's email parser; clean, or the test fails.
  ParsedMail reply(const std::string& name) const {
    const ParsedMail mail = parse_mail_file(net("MQUEUE/" + name));
    EXPECT_TRUE(mail.parsed) << mail.error;
    EXPECT_EQ(std::vector<std::string>{}, mail.all_defects()) << name;
    return mail;
  }
};

TEST(Subscription, JoinAgainLeaveAndLeaveAgain) {
  REQUIRE_PEER("python3");
  ListBbs bbs;
  bbs.write(bbs.net("RCHATTER.RLZ"), "Welcome to CHATTER.\r\nBe kind.\r\n");
  const std::string ann = "Ann Lee <ann@example.org>";

  // A new member: the From text becomes the last line, and the rules are the answer.
  const std::string first = bbs.request("From: " + ann + "\r\nSubject: subscribe CHATTER");
  testing_support::RunResult r = bbs.gate();
  EXPECT_EQ(0, r.exit_code);
  EXPECT_FALSE(exists(first));
  EXPECT_EQ(kChatter + ann + "\r\n", bbs.list());
  std::string said = "\n \xFE Added new subscriber " + ann + " to CHATTER list.\n" + ann +
                     " added to mailing list: CHATTER";
  EXPECT_NE(std::string::npos, r.out.find(said)) << r.out;
  ASSERT_EQ(std::vector<std::string>{"MSG.1"}, bbs.queued());
  ParsedMail mail = bbs.reply("MSG.1");
  EXPECT_EQ(kListFrom, mail.from());
  EXPECT_EQ(ann, mail.to());
  EXPECT_EQ("CHATTER Mailing List", mail.subject());
  EXPECT_EQ("Welcome to CHATTER.\r\nBe kind.\r\n\r\n\r\n", mail.body);

  // Again, the address in capitals and a control-line From: found, the list unchanged.
  bbs.request(
      "\x04"
      "0RFrom: Ann <ANN@Example.ORG>\r\nSubject: SUBSCRIBE chatter");
  r = bbs.gate();
  EXPECT_NE(std::string::npos,
            r.out.find("\n \xFE Ann <ANN@Example.ORG> already in chatter mailing list."))
      << r.out;
  EXPECT_EQ(kChatter + ann + "\r\n", bbs.list());
  mail = bbs.reply("MSG.2");
  EXPECT_EQ("Ann <ANN@Example.ORG>", mail.to());
  EXPECT_EQ("Welcome to CHATTER.\r\nBe kind.\r\n\r\n\r\n", mail.body);

  // Leaving drops every line that holds the address, with an answer for each.
  bbs.write(bbs.net("MCHATTER.NET"), bbs.list() + "  Ann at work <ann@example.org>  \r\n");
  bbs.request("From: <ann@example.org>\r\nSubject: unsubscribe CHATTER");
  r = bbs.gate();
  EXPECT_EQ(kChatter, bbs.list());
  EXPECT_EQ((std::vector<std::string>{"MSG.1", "MSG.2", "MSG.3", "MSG.4"}), bbs.queued());
  for (const char* name : {"MSG.3", "MSG.4"}) {
    mail = bbs.reply(name);
    EXPECT_EQ("<ann@example.org>", mail.to());
    EXPECT_EQ("\r\n<ann@example.org> removed from mailing list: CHATTER\r\n\r\n", mail.body);
  }

  // Not a member any more.
  bbs.request("From: <ann@example.org>\r\nSubject: unsubscribe CHATTER");
  r = bbs.gate();
  EXPECT_NE(std::string::npos,
            r.out.find("\n \xFE Unsubscribe <ann@example.org> - not a member of CHATTER list."))
      << r.out;
  EXPECT_EQ("\r\n<ann@example.org> not subscribed to mailing list:\r\n\r\n   CHATTER\r\n\r\n",
            bbs.reply("MSG.5").body);
  EXPECT_EQ(kChatter, bbs.list());
  EXPECT_EQ(std::vector<std::string>{}, list_dir(bbs.inbound())) << "every request handled";
}

TEST(Subscription, FromWithoutAngleBracketsMatchesNoMember) {
  REQUIRE_PEER("python3");
  ListBbs bbs;
  // dave@example.net is a member, but without brackets there is no address to look for: the
  // request is taken as from somebody new, and no member is ever dropped for it.
  bbs.request("From: dave@example.net\r\nSubject: unsubscribe CHATTER");
  testing_support::RunResult r = bbs.gate();
  EXPECT_NE(std::string::npos,
            r.out.find("\n \xFE Unsubscribe dave@example.net - not a member of CHATTER list."))
      << r.out;
  EXPECT_EQ(kChatter, bbs.list());

  bbs.request("From: eve@example.org\r\nSubject: subscribe CHATTER");
  r = bbs.gate();
  EXPECT_EQ(kChatter + "eve@example.org\r\n", bbs.list());
  // No rules text anywhere: the answer says what happened.
  const ParsedMail mail = bbs.reply("MSG.2");
  EXPECT_EQ("eve@example.org", mail.to());
  EXPECT_EQ("\r\neve@example.org added to mailing list: CHATTER\r\n\r\n", mail.body);
  EXPECT_NE(std::string::npos, r.out.find("\n \xFE eve@example.org added to mailing list: CHATTER"))
      << r.out;
}

TEST(Subscription, ListOfLists) {
  REQUIRE_PEER("python3");
  ListBbs bbs;
  bbs.request("From: Ann <ann@example.org>\r\nSubject: subscribe lists");
  const testing_support::RunResult r = bbs.gate();
  EXPECT_NE(std::string::npos, r.out.find("\n \xFE Sent MAILLIST.TXT to Ann <ann@example.org>."));
  const ParsedMail mail = bbs.reply("MSG.1");
  EXPECT_EQ("\"lists\" <gate@sample.example>", mail.from());
  EXPECT_EQ("lists Mailing List", mail.subject());
  EXPECT_EQ(read_file(bbs.inst.text_dir + "MAILLIST.TXT") +
                "\r\n\r\n\r\nSent MAILLIST.TXT to Ann <ann@example.org>.\r\n\r\n",
            mail.body);
  EXPECT_FALSE(exists(bbs.net("MLISTS.NET")));
}

TEST(Subscription, RefusedRequestsAreKeptAsMail) {
  REQUIRE_PEER("python3");
  const std::string ann = "From: Ann <ann@example.org>\r\n";
  struct Case {
    std::string headers;
    std::string said;  // "%" stands for net_data
    bool answered;     // a kind 5 answer in MQUEUE
  };
  const Case cases[] = {
      {ann + "Subject: subscribe NOSUCH",
       "\n ! Mail list %MNOSUCH.NET not found (subtype NOSUCH).\n \xFE Ann <ann@example.org> "
       "requested an invalid mailing list: NOSUCH",
       true},
      {ann + "Subject: subscribe X", "\n ! Ann <ann@example.org> attempted to write to MX.NET!",
       false},
      {ann + "Subject: subscribe CHATTERS",
       "\n ! Ann <ann@example.org> attempted to write to MCHATTERS.NET!", false},
      {ann + "Subject: subscribe ../X",
       "\n ! Ann <ann@example.org> attempted to create invalid filename M../X.NET!", false},
      {ann + "Subject: subscribe ..",
       "\n ! Ann <ann@example.org> attempted to create invalid filename M...NET!", false},
      {ann + "Subject: hello", "\n ! Invalid subscription request %INBOUND/SUB00001.REQ.", false},
      {"Subject: subscribe CHATTER\r\n" + ann,
       "\n ! Invalid subscription request %INBOUND/SUB00001.REQ.", false},
      {"From:   \r\nSubject: subscribe CHATTER",
       "\n ! Invalid subscription request %INBOUND/SUB00001.REQ.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    ListBbs bbs;
    const std::string path = bbs.request(c.headers);
    const std::string text = read_file(path);
    const testing_support::RunResult r = bbs.gate();
    EXPECT_EQ(0, r.exit_code);
    std::string said;
    for (char ch : c.said) said += ch == '%' ? bbs.inst.net_data : std::string(1, ch);
    EXPECT_NE(std::string::npos, r.out.find(said)) << r.out;
    EXPECT_EQ(kChatter, bbs.list());
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(text, read_file(bbs.inbound("UNK-000.MSG"))) << "kept whole as inbound mail";
    if (c.answered) {
      const ParsedMail mail = bbs.reply("MSG.1");
      EXPECT_EQ("<gate@sample.example>", mail.from());
      EXPECT_EQ("Ann <ann@example.org>", mail.to());
      EXPECT_EQ("NOSUCH Mailing List", mail.subject());
    } else {
      EXPECT_EQ(std::vector<std::string>{}, bbs.queued());
    }
  }
}

// Files that are no files hold nothing up: a FIFO as a request, or as the list it names, is
// passed over and the next request is answered.
TEST(Subscription, FifoRequestOrListDoesNotHoldTheRun) {
  ListBbs bbs;
  ASSERT_EQ(0, mkfifo(bbs.inbound("SUB00001.REQ").c_str(), 0600));
  ASSERT_EQ(0, mkfifo(bbs.net("MFIFO.NET").c_str(), 0600));
  bbs.request("From: Ann <ann@example.org>\r\nSubject: subscribe FIFO", "SUB00002.REQ");
  bbs.request("From: Ann <ann@example.org>\r\nSubject: subscribe CHATTER", "SUB00003.REQ");
  const testing_support::RunResult r = bbs.gate();
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("\n ! Unable to open " + bbs.inbound("SUB00001.REQ") + "."))
      << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("\n ! Unable to open input file " + bbs.net("MFIFO.NET") + "."))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("main(b) \n")) << r.out;
  EXPECT_EQ(kChatter + "Ann <ann@example.org>\r\n", bbs.list());
  EXPECT_TRUE(exists(bbs.inbound("SUB00002.REQ"))) << "waits for a list that can be read";
}

TEST(Subscription, ListThatCannotBeReadWaitsForTheNextRun) {
  ListBbs bbs;
  // A list file that is a folder: there, but it cannot be read.
  ASSERT_EQ(0, unlink(bbs.net("MCHATTER.NET").c_str()));
  testing_support::make_dirs(bbs.net("MCHATTER.NET"));
  const std::string path = bbs.request("From: Ann <ann@example.org>\r\nSubject: subscribe CHATTER");
  const std::string text = read_file(path);
  for (int pass = 1; pass <= 2; ++pass) {
    const testing_support::RunResult r = bbs.gate();
    EXPECT_EQ(0, r.exit_code);
    EXPECT_NE(std::string::npos,
              r.out.find("\n ! Unable to open input file " + bbs.net("MCHATTER.NET") + "."))
        << r.out;
    EXPECT_EQ(text, read_file(path)) << "left where it is, pass " << pass;
    EXPECT_EQ(std::vector<std::string>{"SUB00001.REQ"}, list_dir(bbs.inbound()));
    EXPECT_EQ(std::vector<std::string>{}, bbs.queued());
  }
}

}  // namespace
