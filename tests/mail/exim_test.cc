// The mail bridges against a real mail system: exim, run by each test with a configuration
// file and spool folder of its own, no daemon and no network (SMTP on standard input with -bs,
// the sendmail interface with -t, every delivery done before exim returns with -odi). Mail for
// the BBS's domain goes through a pipe transport into mailspool; mail for anywhere else lands
// in one mailbox file. exim runs its pipes as Debian-exim, never as root, so the installation
// belongs to that user.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/packet.h"
#include "common/strings.h"
#include "tests/support/support.h"
#include "tools/make-bbs/installation.h"

namespace {

using testing_support::list_dir;
using testing_support::read_file;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

constexpr char kExim[] = "/usr/sbin/exim";
constexpr char kEximUser[] = "Debian-exim";
constexpr char kDomain[] = "sample.example";  // the installation's POPDOMAIN

// Skips (fails in CI) unless exim and its user are here and the test may act as them.
#define REQUIRE_EXIM()                                                                   \
  do {                                                                                   \
    REQUIRE_PEER("exim");                                                                \
    if (!testing_support::is_root() || getpwnam(kEximUser) == nullptr) {                 \
      if (testing_support::in_ci()) FAIL() << "exim tests need root and " << kEximUser;  \
      GTEST_SKIP() << "exim tests need root and the " << kEximUser << " user";           \
    }                                                                                    \
  } while (0)

void chown_tree(const std::string& path, uid_t uid, gid_t gid) {
  chown(path.c_str(), uid, gid);
  for (const std::string& name : list_dir(path)) {
    const std::string child = path + "/" + name;
    struct stat st;
    if (lstat(child.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) chown_tree(child, uid, gid);
    else chown(child.c_str(), uid, gid);
  }
}

// A sample installation that exim's user may write, and an exim of its own to feed it.
struct MailSystem {
  TempDir tmp;
  Installation bbs;
  std::string exim_dir = tmp / "exim";
  std::string conf = exim_dir + "/exim.conf";
  std::string mailbox = exim_dir + "/box/mailbox";
  std::string mailspool = tmp / "mailspool";
  uid_t uid = 0;
  gid_t gid = 0;

  MailSystem() {
    std::string error;
    InstallationPlan plan;
    plan.net_ini_extra = "SENDMAIL = " + std::string(kExim) + " -C " + conf + " -odi -t -i\r\n";
    EXPECT_TRUE(write_installation(tmp.path(), plan, &bbs, &error)) << error;
    const struct passwd* pw = getpwnam(kEximUser);
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    chmod(tmp.path().c_str(), 0755);  // exim's user passes through to its folders
    for (std::string dir = tmp.path(); dir.size() > 1; dir = dir.substr(0, dir.rfind('/'))) {
      struct stat st;
      if (stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0)
        ADD_FAILURE() << dir << " keeps " << kEximUser << " out; set TMPDIR to a folder it may pass";
    }
    // exim's user runs the program, so it gets a copy where it may: the build tree need not
    // be open to it.
    write_file(mailspool, read_file(testing_support::bin("mailspool")));
    chmod(mailspool.c_str(), 0755);
    for (const char* d : {"spool", "log", "box"}) testing_support::make_dirs(exim_dir + "/" + d);
    chown_tree(exim_dir, uid, gid);
    chown_tree(bbs.root + "net", uid, gid);
    write_file(conf, config());
  }

  std::string config() const {
    return "primary_hostname = " + std::string(kDomain) +
           "\nqualify_domain = " + kDomain +
           "\nspool_directory = " + exim_dir + "/spool"
           "\nlog_file_path = " + exim_dir + "/log/%slog"
           "\nexim_user = " + kEximUser + "\nexim_group = " + kEximUser +
           "\nkeep_environment =\nnever_users =\nhost_lookup =\nsmtp_enforce_sync = false"
           "\nacl_smtp_rcpt = accept_all\n"
           "\nbegin acl\naccept_all:\n  accept\n"
           "\nbegin routers\n"
           "bbs:\n  driver = accept\n  domains = " + kDomain +
           "\n  local_parts = alice : listserv : nobody\n  transport = to_bbs\n"
           "outside:\n  driver = accept\n  transport = to_mailbox\n"
           "\nbegin transports\n"
           // The envelope recipient goes to mailspool; no mbox "From " line before the message and
           // no blank line after it.
           "to_bbs:\n  driver = pipe\n  command = " + mailspool + " " + bbs.net_data + " -b " +
           bbs.bbs_dir + " -r $local_part_data@$domain_data\n  user = " + kEximUser +
           "\n  message_prefix =\n  message_suffix =\n  temp_errors = 75\n  return_fail_output\n"
           "to_mailbox:\n  driver = appendfile\n  file = " + mailbox + "\n  user = " + kEximUser +
           "\n  envelope_to_add\n  return_path_add\n"
           "\nbegin retry\n*  *  F,1h,1m\n";
  }

  RunResult exim(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), {"-C", conf});
    RunOptions o;
    o.stdin_text = input;
    o.timeout_seconds = 30;
    return testing_support::run(kExim, args, o);
  }
  // Messages waiting in exim's queue.
  int queued() const { return std::atoi(exim({"-bpc"}).out.c_str()); }
  std::string exim_log() const { return read_file(exim_dir + "/log/mainlog"); }

  RunResult gate(const std::string& packet) const {
    RunOptions o;
    o.cwd = bbs.bbs_dir;
    return testing_support::run("gate", {packet, bbs.net_data, "1", "gate", kDomain, "TOVEX"}, o);
  }
  RunResult mailsend() const {
    RunOptions o;
    o.cwd = bbs.bbs_dir;
    return testing_support::run("mailsend", {bbs.net_data}, o);
  }
  std::string net(const std::string& relative) const { return bbs.net_data + relative; }
};

std::string smtp_message(const std::string& from, const std::string& rcpt, const std::string& text) {
  return "MAIL FROM:<" + from + ">\r\nRCPT TO:<" + rcpt + ">\r\nDATA\r\n" + text + ".\r\n";
}

// The header lines of a spool file as gate reads them; every one must be whole in its read.
std::vector<std::string> spool_headers(const std::string& spool) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < spool.size() && spool[pos] == '\x04') {
    const size_t end = spool.find("\r\n", pos);
    if (end == std::string::npos) break;
    EXPECT_LE(end + 2 - pos, 253u) << spool.substr(pos, end - pos);
    EXPECT_EQ(0, spool.compare(pos, 3, "\x04" "0R"));
    lines.push_back(spool.substr(pos + 3, end - pos - 3));
    pos = end + 2;
  }
  return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

struct Record {
  PacketHeader header;
  std::string title;
  std::string text;  // the message text: gate's Received line, then the spool file
};

// The records of a packet file.
std::vector<Record> records(const std::string& path) {
  std::vector<Record> out;
  const std::string packet = read_file(path);
  size_t offset = 0;
  for (Frame f = frame_record(packet, 0); f.status == Framing::kRecord;
       f = frame_record(packet, offset)) {
    const std::string_view body =
        std::string_view(packet).substr(f.body_offset, f.header.body_length);
    const PacketBody pieces = split_body(f.header.main_type, body);
    out.push_back({f.header, std::string(pieces.title), std::string(pieces.message_text)});
    offset = f.body_offset + f.header.body_length;
  }
  return out;
}

TEST(MailBridgesWithExim, AnSmtpSessionReachesTheBbsAsPacketsAndASubscription) {
  REQUIRE_EXIM();
  MailSystem m;
  const std::string folded_subject(
      "Subject: a subject folded\r\n\tonto a second line\r\n");
  std::string references = "References:";
  for (int i = 0; i < 12; ++i) references += " <message-" + std::to_string(i) + "@far.example>";
  const std::string session =
      "HELO far.example\r\n" +
      smtp_message("ann@far.example", "alice@sample.example",
                   "From: Ann Other <ann@far.example>\r\nTo: alice@sample.example\r\n"
                   "Subject: a plain message\r\n\r\nHello Alice.\r\n") +
      smtp_message("bob@far.example", "alice@sample.example",
                   "From: Bob Far\r\n <bob@far.example>\r\nTo: alice@sample.example\r\n" +
                       folded_subject + references + "\r\n\r\nFolded headers.\r\n") +
      smtp_message("erin@far.example", "listserv@sample.example",
                   "From: Erin Joiner <erin@far.example>\r\nTo: listserv@sample.example\r\n"
                   "Subject: subscribe CHATTER\r\n\r\n") +
      "QUIT\r\n";
  const RunResult smtp = m.exim({"-bs", "-odi"}, session);
  EXPECT_EQ(0, smtp.exit_code) << smtp.out;
  size_t accepted = 0;
  for (size_t at = smtp.out.find("250 OK id="); at != std::string::npos;
       at = smtp.out.find("250 OK id=", at + 1))
    ++accepted;
  EXPECT_EQ(3u, accepted) << smtp.out;
  EXPECT_EQ(0, m.queued()) << m.exim_log();

  // Two spool messages and one request, each whole in the spool form.
  ASSERT_EQ((std::vector<std::string>{"UNK1.MSG", "UNK2.MSG"}), list_dir(m.net("SPOOL")))
      << m.exim_log();
  ASSERT_EQ((std::vector<std::string>{"SUB1.MSG"}), list_dir(m.net("INBOUND")));
  const std::string plain = read_file(m.net("SPOOL/UNK1.MSG"));
  const std::vector<std::string> plain_headers = spool_headers(plain);
  EXPECT_TRUE(has(plain_headers, "From: Ann Other <ann@far.example>"));
  EXPECT_TRUE(has(plain_headers, "Subject: a plain message"));
  EXPECT_EQ("Received: from ", plain_headers[0].substr(0, 15));  // exim's own, first
  EXPECT_EQ("\r\n\r\nHello Alice.\r\n", plain.substr(plain.size() - 18));
  const std::vector<std::string> folded = spool_headers(read_file(m.net("SPOOL/UNK2.MSG")));
  EXPECT_TRUE(has(folded, "From: Bob Far"));
  EXPECT_TRUE(has(folded, " <bob@far.example>"));
  EXPECT_TRUE(has(folded, "Subject: a subject folded"));
  EXPECT_TRUE(has(folded, " onto a second line"));  // the tab became gate's blank
  std::string unfolded;  // the long line, folded to fit, unfolds to what was sent
  for (size_t i = 0; i < folded.size(); ++i) {
    if (folded[i].rfind("References:", 0) != 0) continue;
    unfolded = folded[i];
    while (i + 1 < folded.size() && folded[i + 1][0] == ' ') unfolded += folded[++i];
  }
  EXPECT_EQ(references, unfolded);
  const std::string sub = read_file(m.net("INBOUND/SUB1.MSG"));
  EXPECT_NE(std::string::npos, sub.find("\x04" "0RSubject: subscribe CHATTER\r\n"));

  // gate imports them: a packet for each message to Alice (user 2), and Erin joins the list.
  const RunResult g = m.gate("NONE.NET");
  EXPECT_EQ(0, g.exit_code) << g.out;
  EXPECT_TRUE(list_dir(m.net("SPOOL")).empty()) << g.out;
  EXPECT_TRUE(list_dir(m.net("INBOUND")).empty()) << g.out;
  auto got = records(m.net("P0-0.001"));
  const auto second = records(m.net("P0-1.001"));
  got.insert(got.end(), second.begin(), second.end());
  ASSERT_EQ(2u, got.size()) << g.out;
  for (const Record& r : got) {
    EXPECT_EQ(2, r.header.main_type);
    EXPECT_EQ(2, r.header.to_user) << r.title;
    EXPECT_EQ(kInternetSystem, r.header.from_system);
  }
  EXPECT_EQ("a plain message", got[0].title);
  EXPECT_EQ("a subject folded", got[1].title);
  // The whole spool file is the message text, behind gate's own Received line.
  EXPECT_EQ(plain, got[0].text.substr(got[0].text.find("\r\n") + 2));
  EXPECT_NE(std::string::npos, got[1].text.find("\r\n\r\nFolded headers.\r\n"));
  EXPECT_NE(std::string::npos,
            read_file(m.net("MCHATTER.NET")).find("Erin Joiner <erin@far.example>"));
  EXPECT_TRUE(testing_support::exists(m.net("MQUEUE/MSG.1")));  // the answer to Erin
}

TEST(MailBridgesWithExim, ASpoolThatCannotBeWrittenLeavesTheMailWithExim) {
  REQUIRE_EXIM();
  MailSystem m;
  const std::string spool = m.net("SPOOL");
  chown(spool.c_str(), 0, 0);
  chmod(spool.c_str(), 0555);
  const std::string message =
      "From: Ann Other <ann@far.example>\nTo: alice@sample.example\nSubject: later\n\nHi\n";
  const RunResult first = m.exim({"-odi", "-i", "alice@sample.example"}, message);
  EXPECT_EQ(0, first.exit_code) << first.out;
  EXPECT_EQ(1, m.queued()) << m.exim_log();
  EXPECT_NE(std::string::npos, m.exim_log().find("== alice@sample.example")) << m.exim_log();
  EXPECT_TRUE(list_dir(spool).empty());
  // Nothing half-written is left in net_data, and the log says why.
  for (const std::string& name : list_dir(m.bbs.net_data))
    EXPECT_EQ(std::string::npos, name.find(".TMP")) << name;
  EXPECT_NE(std::string::npos, read_file(m.net("NEWS.LOG")).find(" ! Couldn't file "));

  // Once the spool may be written, exim's next try delivers it.
  chown(spool.c_str(), m.uid, m.gid);
  chmod(spool.c_str(), 0755);
  EXPECT_EQ(0, m.exim({"-qff"}).exit_code);
  EXPECT_EQ(0, m.queued()) << m.exim_log();
  ASSERT_EQ((std::vector<std::string>{"UNK1.MSG"}), list_dir(spool));
  EXPECT_TRUE(has(spool_headers(read_file(spool + "/UNK1.MSG")), "Subject: later"));
}

// The messages of an mbox file, each with its first "From " line dropped.
std::vector<std::string> mbox_messages(const std::string& mbox) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < mbox.size()) {
    const size_t start = mbox.find('\n', pos) + 1;
    size_t next = mbox.find("\nFrom ", start);
    next = next == std::string::npos ? mbox.size() : next + 1;
    out.push_back(mbox.substr(start, next - start));
    pos = next;
  }
  return out;
}

// The one delivered message whose envelope names rcpt.
std::string delivered_to(const std::vector<std::string>& messages, const std::string& rcpt) {
  std::string found;
  for (const std::string& m : messages)
    if (m.find("Envelope-to: " + rcpt + "\n") != std::string::npos) found += m;
  return found;
}

TEST(MailBridgesWithExim, MailsendHandsTheQueueToEximsSendmail) {
  REQUIRE_EXIM();
  MailSystem m;
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  const int today = day_of_year(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  const std::string yesterday = "MQUEUE/DIGEST/CHATTER." + std::to_string(today == 1 ? 365 : today - 1);
  // Files as gate writes them: header lines ending in LF, the text in CR LF.
  write_file(m.net("MQUEUE/MSG.1"),
             "From: \"Alice\" <alice@sample.example>\nTo: friend@example.com\n"
             "Subject: one\nVersion: Orvanet v5.00 (Build 10)\n\nLine one\r\nLine two\r\n");
  write_file(m.net(yesterday),
             "From: \"CHATTER Mailing List\" <gate@sample.example>\nTo: carol@example.org\n"
             "To: dave@example.net\nSubject: CHATTER Daily Digest, Day 1\n\nFirst\r\n\n\n");
  testing_support::set_mtime(m.net(yesterday), now - 3600);

  RunResult r = m.mailsend();
  EXPECT_EQ(0, r.exit_code) << r.out << m.exim_log();
  EXPECT_TRUE(list_dir(m.net("MQUEUE/DIGEST")).empty());
  std::vector<std::string> box = mbox_messages(read_file(m.mailbox));
  ASSERT_EQ(3u, box.size()) << m.exim_log();
  const std::string one = delivered_to(box, "friend@example.com");
  EXPECT_NE(std::string::npos, one.find("\nSubject: one\n")) << one;
  EXPECT_NE(std::string::npos, one.find("\nVersion: Orvanet v5.00 (Build 10)\n")) << one;
  EXPECT_NE(std::string::npos, one.find("\n\nLine one\nLine two\n")) << one;
  for (const char* member : {"carol@example.org", "dave@example.net"}) {
    EXPECT_NE(std::string::npos,
              delivered_to(box, member).find("\nSubject: CHATTER Daily Digest, Day 1\n"))
        << member;
  }

  // Then the whole road: gate exports the sample packet, mailsend hands MQUEUE to exim.
  write_file(m.mailbox, "");
  const RunResult g = m.gate("S32767.NET");
  EXPECT_EQ(0, g.exit_code);
  const std::vector<std::string> queued = list_dir(m.net("MQUEUE"));
  ASSERT_EQ((std::vector<std::string>{"DIGEST", "MSG.1", "MSG.2"}), queued) << g.out;
  // The header lines gate wrote, each of which every delivered copy must carry as it was.
  std::vector<std::vector<std::string>> written;
  for (const char* name : {"MQUEUE/MSG.1", "MQUEUE/MSG.2"}) {
    const std::string text = read_file(m.net(name));
    std::vector<std::string> lines;
    for (size_t pos = 0, lf; (lf = text.find('\n', pos)) != std::string::npos && lf > pos;
         pos = lf + 1)
      lines.push_back(text.substr(pos, lf - pos));
    EXPECT_GT(lines.size(), 5u) << name;
    written.push_back(lines);
  }
  r = m.mailsend();
  EXPECT_EQ(0, r.exit_code) << r.out << m.exim_log();
  EXPECT_EQ((std::vector<std::string>{"DIGEST"}), list_dir(m.net("MQUEUE")));
  box = mbox_messages(read_file(m.mailbox));
  ASSERT_EQ(3u, box.size()) << m.exim_log();
  struct Want {
    const char* rcpt;
    const char* subject;
    size_t file;  // 0: MSG.1, 1: MSG.2
  } wants[] = {{"friend@example.com", "Hello from the BBS", 0},
               {"carol@example.org", "Hello, list", 1},
               {"dave@example.net", "Hello, list", 1}};
  for (const Want& w : wants) {
    const std::string d = delivered_to(box, w.rcpt);
    EXPECT_NE(std::string::npos, d.find(std::string("\nSubject: ") + w.subject + "\n")) << d;
    for (const std::string& line : written[w.file])
      EXPECT_NE(std::string::npos, d.find("\n" + line + "\n")) << w.rcpt << " lacks " << line;
  }
  EXPECT_NE(std::string::npos, delivered_to(box, "friend@example.com").find("this mail left the sample BBS"));
}

}  // namespace
