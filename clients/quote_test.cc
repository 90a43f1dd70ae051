/*
 * Runs quote_main against scripted servers and compares its console text, exit code and output
 * file with tables of cases. run_quote does the shared work: it sets up a virtual clock and a
 * peer, loads the peer's script, runs the program and collects a QuoteRun. Times are virtual
 * milliseconds, so they are compared exactly. Cases without an answering server, such as a refused
 * connection, call quote_main directly.
 */
#include "clients/quote.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "clients/client_test_support.h"
#include "platform/clock.h"
#include "tests/support/support.h"

namespace {

using clients_test::Argv;
using clients_test::ScriptedPeer;
using clients_test::Streams;
using testing_support::TempDir;

// The literal is split because a hex escape takes every hex digit that follows: unsplit, \x031
// would be one escape and the digit 1 would be lost from the text.
constexpr char kTitle[] = "\x03" "1Quote of the Day\x03" "0\r\n";
constexpr char kSuccess[] = "\n ** SUCCESS\n";
constexpr char kFailure[] = "\n ** FAILURE, Response not received.\n";
// The case tables are built before the directory and the server exist, so they carry these marks
// and run_quote swaps in the real path and address.
constexpr char kFile[] = "{file}";
constexpr char kPeer[] = "{peer}";

std::string head(const std::string& server) {
  return "Connected to host [" + server +
         "]\nWaiting for buffer to fill...\n"
         "Sending request, waiting for response from remote server\n";
}

// Bytes that show where a cut fell: no two neighbouring positions alike, no NUL.
std::string pattern(size_t n, char first = 'a') {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

struct Step {
  int64_t at_ms;
  std::string bytes;
  bool close = false;
};

Step closes(int64_t at_ms) { return {at_ms, {}, true}; }

// Runs the program against a scripted server on the virtual clock. The connected lines, which
// name the server's random port, come back as "{head}".
struct QuoteRun {
  int exit_code = -1;
  std::string out, err;
  int64_t elapsed_ms = 0;
  std::vector<int> sleeps;
};

QuoteRun run_quote(const std::vector<Step>& steps, const std::vector<std::string>& args_in,
              const std::string& path) {
  // The clock is declared first because scoped and the peer are given its address; locals are
  // destroyed in reverse order, so it outlives both.
  plat::VirtualClock clock;
  plat::ScopedClock scoped(&clock);
  ScriptedPeer peer(&clock);
  for (const Step& s : steps) {
    if (s.close)
      peer.close_at(s.at_ms);
    else
      peer.send_at(s.at_ms, s.bytes);
  }
  std::vector<std::string> args;
  for (const std::string& a : args_in)
    args.push_back(a == kPeer ? peer.address() : a == kFile ? path : a);
  Streams streams;
  Argv argv("quote", args);
  QuoteRun r;
  // Taken after the set-up, so elapsed_ms counts only the program's own run.
  const int64_t start = clock.monotonic_ms();
  r.exit_code = quote_main(argv.argc(), argv.argv(), streams.out(), streams.err());
  r.elapsed_ms = clock.monotonic_ms() - start;
  r.out = streams.out_text();
  r.err = streams.err_text();
  r.sleeps = clock.sleeps;
  // The console names the server as given.
  const std::string server = head(peer.address());
  // The head is folded only when the output starts with exactly that text; on any difference the
  // raw output stays, and the caller's comparison fails with it in view.
  if (r.out.compare(0, server.size(), server) == 0) r.out = "{head}" + r.out.substr(server.size());
  return r;
}

TEST(Quote, Answers) {
  const std::string line = "Wit is educated insolence.\r\n";
  const std::string big = pattern(9000);
  // Lower case and then upper case shows the seam: all 5000 letters of the first piece fit and
  // 3191 of the second, 8191 together.
  const std::string half = pattern(5000), other_half = pattern(5000, 'A');
  const std::string success = std::string("{head}") + kSuccess;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string out;
    std::string quotation;             // on standard error after "\n", and in the file
    int exit_code;
    int64_t elapsed_ms;
  };
  // Times start from a 1500 ms pause after connecting: an answer at 2200 is met at 1500 + 1000 =
  // 2500, after one dot. The 8191-character case has no close and yet ends at 1500, not 16500,
  // because a full buffer ends the wait for more. Texts with a NUL give their length, since a
  // plain literal would stop there.
  const Case cases[] = {
      {"one line and the close", {{0, line}, closes(0)}, success, line, 0, 1500},
      {"percent signs kept", {{0, "100% of %s and %d\r\n"}, closes(0)}, success,
       "100% of %s and %d\r\n", 0, 1500},
      {"two pieces, seconds apart", {{0, "first, "}, {4000, "second\r\n"}, closes(4000)},
       success, "first, second\r\n", 0, 4000},
      {"an answer after the pause: a dot a second", {{2200, line}, closes(2200)},
       "{head}." + std::string(kSuccess), line, 0, 2500},
      {"a server that never closes: fifteen seconds for more", {{0, line}}, success, line, 0,
       1500 + 15000},
      {"text after a NUL in a piece is lost",
       {{0, std::string("abc\0def", 7)}, {2000, "ghi\r\n"}, closes(2000)}, success,
       "abcghi\r\n", 0, 2000},
      {"8191 characters fit", {{0, pattern(8191)}}, success, pattern(8191), 0, 1500},
      {"one piece of 9000 is cut to 8191", {{0, big}, closes(0)}, success, big.substr(0, 8191),
       0, 1500},
      {"a piece that overflows is cut, not dropped",
       {{0, half}, {2000, other_half}, closes(2000)}, success,
       (half + other_half).substr(0, 8191), 0, 2000},
      {"an empty quotation still succeeds", {{0, std::string("\0xyz", 4)}, closes(0)}, success,
       "", 0, 1500},
      {"closed without a word", {closes(0)}, "{head}." + std::string(kFailure), "", 1, 1500},
      {"a server that never answers", {}, "{head}" + std::string(30, '.') + kFailure, "", 1,
       1500 + 30 * 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "QUOTE.TXT";
    const QuoteRun r = run_quote(c.steps, {kPeer, kFile}, path);
    EXPECT_EQ(c.exit_code, r.exit_code);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.elapsed_ms, r.elapsed_ms);
    // Only the fixed pause is a sleep: the silent server takes 31500 ms, yet the list still holds
    // the single 1500.
    EXPECT_EQ(std::vector<int>{1500}, r.sleeps);
    if (c.exit_code != 0) {
      EXPECT_EQ("", r.err);
    } else {
      EXPECT_EQ("\n" + c.quotation, r.err);
    }
    // Empty both for a failed run and for a success without text; neither may create the file.
    if (c.quotation.empty()) {
      EXPECT_TRUE(testing_support::list_dir(dir.path()).empty());
    } else {
      EXPECT_EQ(kTitle + c.quotation, testing_support::read_file(path));
    }
  }
}

TEST(Quote, OutputFile) {
  const std::string line = "Still here.\r\n";
  struct Case {
    const char* what;
    std::string sent;
    std::vector<std::string> args;
    const char* name;                  // the output file in the test's directory
    std::string before;                // its content before the run; empty: none
    std::optional<std::string> after;  // nullopt: not there
  };
  const Case cases[] = {
      {"further arguments ignored", line, {kPeer, kFile, "extra", "more"}, "QUOTE.TXT", "",
       kTitle + line},
      {"an old file is emptied first", line, {kPeer, kFile}, "QUOTE.TXT", std::string(300, 'x'),
       kTitle + line},
      {"an empty quotation leaves an old file alone", std::string("\0", 1), {kPeer, kFile},
       "QUOTE.TXT", "old", "old"},
      {"an empty path writes no file", line, {kPeer, ""}, "QUOTE.TXT", "", std::nullopt},
      {"a file that cannot be created is skipped", line, {kPeer, kFile}, "NO/QUOTE.TXT", "",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / c.name;
    if (!c.before.empty()) {
      ASSERT_TRUE(testing_support::write_file(path, c.before));
    }
    const QuoteRun r = run_quote({{0, c.sent}, closes(0)}, c.args, path);
    // The console and the result are the same whatever became of the file.
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(std::string("{head}") + kSuccess, r.out);
    // find gives npos for a text without a NUL, so substr keeps it whole; for the lone NUL it
    // gives 0 and only the newline is left.
    EXPECT_EQ("\n" + c.sent.substr(0, c.sent.find('\0')), r.err);
    if (c.after) {
      EXPECT_EQ(*c.after, testing_support::read_file(path));
    } else {
      EXPECT_FALSE(testing_support::exists(path));
    }
  }
}

// A disk that fills up mid-file (a file size limit here) must not leave a cut quotation for
// the BBS to show: the file is emptied again, and the run still counts as a success.
TEST(Quote, FileCutShortIsEmptied) {
  TempDir dir;
  const std::string path = dir / "QUOTE.TXT";
  ASSERT_TRUE(testing_support::write_file(path, "old quotation"));
  // The child process takes the limit and the signal setting, so neither reaches the other tests.
  // The title line is 22 bytes, so a limit of 30 leaves room for 8 of the quotation's 100.
  const testing_support::ChildResult child = testing_support::in_child(30, [&] {
    // Room for the title line and a few bytes of the quotation. SIGXFSZ gets its default
    // action back (an earlier run in this process may have changed it): quote itself must
    // keep the limit from ending the run.
    signal(SIGXFSZ, SIG_DFL);
    const QuoteRun r = run_quote({{0, pattern(100)}, closes(0)}, {kPeer, kFile}, path);
    const bool console_ok =
        r.out == std::string("{head}") + kSuccess && r.err == "\n" + pattern(100);
    return r.exit_code == 0 && console_ok ? 0 : 1;
  });
  EXPECT_EQ(0, child.exit_code) << "128 + the signal that ended it";
  EXPECT_EQ("", testing_support::read_file(path));
}

TEST(Quote, CommandLineAndConnectionErrors) {
  const std::string refused = clients_test::refused_address();
  const std::string nowhere = clients_test::unresolvable_host();
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Fewer than two arguments end the run without a word. An empty host and port 0 are reported
  // like a name that does not resolve, with the text as given.
  const Case cases[] = {
      {{}, ""},
      {{"127.0.0.1"}, ""},
      {{nowhere, "Q.TXT"}, "\xFE Error : Cannot resolve host " + nowhere + "\n"},
      {{"", "Q.TXT"}, "\xFE Error : Cannot resolve host \n"},
      {{"127.0.0.1:0", "Q.TXT"}, "\xFE Error : Cannot resolve host 127.0.0.1:0\n"},
      {{refused, "Q.TXT"}, "\n \xFE Error : Unable to connect to " + refused + "\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    plat::VirtualClock clock;
    plat::ScopedClock scoped(&clock);
    Streams streams;
    std::vector<std::string> args = c.args;
    if (args.size() > 1) args[1] = dir / args[1];
    Argv argv("quote", args);
    EXPECT_EQ(1, quote_main(argv.argc(), argv.argv(), streams.out(), streams.err())) << c.out;
    EXPECT_EQ(c.out, streams.out_text());
    EXPECT_EQ("", streams.err_text()) << c.out;
    // The 1500 ms pause belongs after the connection, so a run that fails before it must not
    // sleep.
    EXPECT_TRUE(clock.sleeps.empty()) << c.out;
    EXPECT_TRUE(testing_support::list_dir(dir.path()).empty()) << c.out;
  }
}

TEST(Quote, NoSocket) {
  std::string out;
  // Both streams are the same file, so the expected text also proves that nothing else was printed
  // to either.
  const int code = clients_test::run_without_descriptors(
      [](FILE* o) {
        // Writable arrays, because argv is char** and a string literal is const; nullptr ends the
        // list as it does for main.
        char name[] = "quote";
        char server[] = "127.0.0.1";
        char path[] = "";
        char* argv[] = {name, server, path, nullptr};
        return quote_main(3, argv, o, o);
      },
      &out);
  EXPECT_EQ(1, code);
  EXPECT_EQ("ERROR: Unable to create socket\n", out);
}

}  // namespace
