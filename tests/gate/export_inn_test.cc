// The articles the export writes, posted by news to a real INN server and read back with
// HEAD: the server takes their header lines as they are.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <strings.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/gate/export_bbs.h"
#include "tests/news/inn_server.h"
#include "tests/support/support.h"

namespace {

using testing_support::read_file;
using testing_support::RunResult;
using testing_support::write_file;

// One NNTP command on a fresh connection to host:port; the reply with its text lines, or
// empty when the server could not be reached. Waits are bounded by a receive timeout.
std::string nntp_command(const std::string& host, const std::string& command) {
  const size_t colon = host.rfind(':');
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  struct timeval tv = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(host.substr(colon + 1))));
  inet_pton(AF_INET, host.substr(0, colon).c_str(), &a.sin_addr);
  std::string got;
  auto read_until = [&](const std::string& end) {
    char buf[4096];
    while (got.find(end) == std::string::npos) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
    return true;
  };
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !read_until("\r\n")) {
    close(fd);
    return "";
  }
  got.clear();
  const std::string line = command + "\r\n";
  send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  read_until("\r\n");
  if (got.starts_with("221")) read_until("\r\n.\r\n");
  close(fd);
  return got;
}

// Header names are compared without regard to case (the server writes Reply-to as Reply-To).
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};
using Headers = std::map<std::string, std::string, NoCase>;

// The header lines of a file or of a HEAD reply, by name.
Headers headers_of(const std::string& text) {
  Headers found;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) found.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
  return found;
}

TEST(ExportAgainstInn, ArticlesArePostedAndReadBackWithTheirHeaders) {
  REQUIRE_PEER("innd");
  const std::string why = inn::unavailable_reason();
  if (!why.empty()) {
    if (testing_support::in_ci()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  inn::Server server;
  std::string error;
  ASSERT_TRUE(server.start(inn::Options{}, &error)) << error;
  for (const char* group : {"alt.test", "misc.test", "alt.anonymous"})
    ASSERT_TRUE(server.newgroup(group, &error)) << error;

  InstallationPlan plan;
  plan.news_host = server.host();
  export_test::ExportBbs bbs(plan);
  bbs.add(1, 2, 26, "TEST", "Lunch", "ALICE #2",
          "RE: Lunch\r\nTO: Bob Smith\r\nSee you at noon.\r\n\x04" "0RReferences: <ref1@example.net>\r\n");
  bbs.add(1, 3, 5, "", "Numbered", "BOB SMITH #3", "\x02" "Centred\r\n.leading dot\r\n", 1201);
  bbs.add(1, 3, 26, "ANON", "Nobody", "BOB SMITH #3", "Who wrote this?\r\n");
  bbs.add(32767, 0, 26, "TEST", "From the net", "john@example.net (John Doe)", "Back.\r\n");
  ASSERT_TRUE(bbs.write_packet());
  RunResult r = bbs.gate();
  ASSERT_EQ(0, r.exit_code) << r.out;
  const Installation& inst = bbs.inst;
  const std::vector<std::string> articles = testing_support::list_dir(inst.net_data + "OUTBOUND");
  ASSERT_EQ((std::vector<std::string>{"1201.1", "ANON.1", "TEST.1", "TEST.2"}), articles);
  std::vector<Headers> written;
  for (const std::string& name : articles)
    written.push_back(headers_of(read_file(inst.net_data + "OUTBOUND/" + name)));

  testing_support::RunOptions options;
  options.cwd = inst.bbs_dir;
  r = testing_support::run("news", {inst.net_data, server.host(), "1"}, options);
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_TRUE(testing_support::list_dir(inst.net_data + "OUTBOUND").empty()) << r.out;

  for (size_t i = 0; i < articles.size(); ++i) {
    const std::string id = written[i]["Message-ID"];
    const std::string reply = nntp_command(server.host(), "HEAD " + id);
    ASSERT_TRUE(reply.starts_with("221 ")) << articles[i] << ": " << reply << "\n" << r.out;
    Headers read_back = headers_of(reply.substr(reply.find('\n') + 1));
    for (const char* name : {"From", "Message-ID", "Newsgroups", "Subject", "Date", "Organization",
                             "References", "Reply-to", "Version", "Responding to"}) {
      EXPECT_EQ(written[i].count(name), read_back.count(name)) << articles[i] << " " << name;
      if (written[i].count(name)) {
        EXPECT_EQ(written[i][name], read_back[name]) << articles[i];
      }
    }
    // The server adds itself to the path it was given.
    EXPECT_TRUE(read_back["Path"].ends_with(written[i]["Path"])) << read_back["Path"];
  }
}

}  // namespace
