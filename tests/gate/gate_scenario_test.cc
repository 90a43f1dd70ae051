// gate as the network driver starts it: in the BBS main directory, with its six arguments,
// on a throw-away installation. What it prints, what it logs, what it leaves.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "common/log.h"
#include "gate/focus.h"
#include "gate/gate.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/support.h"
#include "tools/make-bbs/installation.h"

namespace {

using testing_support::exists;
using testing_support::read_file;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kBanner = "\n \xFE Orvanet (ORVN) Import/Export v5.00 (Build 10)";
const std::string kUsage =
    " ! GATE <filename> <net_data> <net_sysnum> <POPNAME> <DOMAIN> <net_name>\n\n";

// The sample installation without its packet, so gate has nothing of the BBS's to send.
struct MiniBbs : testing_support::SampleBbs {
  std::string bbs = inst.bbs_dir;
  std::string data = inst.data_dir;
  std::string net = inst.net_data;

  MiniBbs() { EXPECT_EQ(0, unlink(inst.packet_path.c_str())); }
  std::vector<std::string> args() const {
    return {"S32767.NET", net, "1", "gate", "sample.example", "TOVEX"};
  }
  RunResult gate(std::vector<std::pair<std::string, std::string>> env = {}) const {
    RunOptions options;
    options.env.emplace_back("NAVO_INSTANCE", "");  // unset unless the test sets it
    for (auto& e : env) options.env.push_back(std::move(e));
    return run("gate", args(), options);
  }
};

// The trace lines in order, each exactly once, main(a) and main(b) last.
void expect_phases_in_order(const std::string& out) {
  size_t at = 0;
  for (const char* line : {"main(6) \n", "main(7) \n", "main(8) \n", "main(9) \n", "main(a) \n",
                           "main(b) \n"}) {
    const size_t found = out.find(line, at);
    ASSERT_NE(std::string::npos, found) << line << " missing or out of order in:\n" << out;
    EXPECT_EQ(std::string::npos, out.find(line, found + 1)) << line << " twice";
    at = found + 1;
  }
  EXPECT_TRUE(out.ends_with("main(a) \nmain(b) \n")) << out;
}

TEST(GateStart, WrongArgumentCountShowsUsage) {
  MiniBbs bbs;
  for (size_t count : {0u, 5u, 7u}) {
    std::vector<std::string> args = bbs.args();
    args.resize(count, "extra");
    RunOptions options;
    options.cwd = bbs.bbs;
    const RunResult r = run("gate", args, options);
    EXPECT_EQ(1, r.exit_code) << count << " arguments";
    EXPECT_EQ(kBanner + kUsage, r.out) << count << " arguments";
    EXPECT_FALSE(exists(bbs.net + "NEWS.LOG")) << "nothing is logged";
  }
}

TEST(GateStart, NetDataLongerThanAPathIsRefused) {
  MiniBbs bbs;
  std::vector<std::string> args = bbs.args();
  args[1] = bbs.net + std::string(PATH_MAX, 'n') + "/";
  RunOptions options;
  options.cwd = bbs.bbs;
  const RunResult r = run("gate", args, options);
  EXPECT_EQ(1, r.exit_code);
  EXPECT_EQ(kBanner + "\n ! Path too long (more than " + std::to_string(PATH_MAX - 1) +
                " characters): " + args[1].substr(0, 60) + "...",
            r.out);
}

TEST(GateStart, MissingConfigDatStopsTheRun) {
  MiniBbs bbs;
  ASSERT_EQ(0, unlink((bbs.bbs + "CONFIG.DAT").c_str()));
  const RunResult r = bbs.gate();
  EXPECT_EQ(1, r.exit_code);
  EXPECT_EQ(kBanner + "Could not open CONFIG.DAT!\n\n\n", r.out);
  EXPECT_EQ("Could not open CONFIG.DAT!\r\n\r\n", read_file(bbs.net + "NEWS.LOG"));
}

TEST(GateRun, EmptyInstallationRunsEveryPhaseInOrder) {
  MiniBbs bbs;
  const RunResult r = bbs.gate();
  EXPECT_EQ(0, r.exit_code);
  EXPECT_TRUE(r.out.starts_with(kBanner)) << r.out;
  expect_phases_in_order(r.out);
  EXPECT_EQ("", r.err);
}

TEST(GateRun, SampleInstallationAsTheDriverStartsIt) {
  const testing_support::SampleBbs bbs;
  const InstallationPlan& plan = bbs.plan();
  RunOptions options;
  options.env = {{"NAVO_INSTANCE", "2"}};
  const RunResult r =
      bbs.run("gate",
              {plan.packet_name, bbs.inst.net_data, std::to_string(plan.system_number), "gate",
               plan.pop_domain, plan.network_name},
              options);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_TRUE(r.out.starts_with(kBanner)) << r.out;
  expect_phases_in_order(r.out);
}

TEST(GateRun, BadInstanceNumberIsLoggedAndTheRunGoesOn) {
  MiniBbs bbs;
  const std::string said = "\n \xFE NAVO_INSTANCE set to 1000.  Can only be 1..999!";
  const RunResult r = bbs.gate({{"NAVO_INSTANCE", "1000"}});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_TRUE(r.out.starts_with(kBanner + said)) << r.out;
  expect_phases_in_order(r.out);
  EXPECT_EQ("\r\n \xFE NAVO_INSTANCE set to 1000.  Can only be 1..999!",
            read_file(bbs.net + "NEWS.LOG"));
}

TEST(GateRun, SpoolAndRequestFilesAreAnnouncedAndEmptyOnesRemoved) {
  MiniBbs bbs;
  write_file(bbs.net + "SPOOL/UNK00001.MSG", "");
  write_file(bbs.net + "SPOOL/UNK 100%.MSG", "");
  write_file(bbs.net + "INBOUND/SUB00001.BAD", "From: someone@example.com\r\n");
  write_file(bbs.net + "INBOUND/SUB00002.REQ", "");
  for (int pass = 1; pass <= 2; ++pass) {
    const RunResult r = bbs.gate();
    EXPECT_EQ(0, r.exit_code);
    expect_phases_in_order(r.out);
  }
  const std::string log = read_file(bbs.net + "NEWS.LOG");
  const std::string bad = "\r\n! * Unvalidated subscribe request " + bbs.net + "INBOUND/SUB00001.BAD.";
  // An empty message is imported for the postmaster (no NET.INI here: no name for him).
  const std::string imported =
      "\r\n \xFE From    : Unknown\r\r\n \xFE Sent to : UNKNOWN #1\r\n \xFE Subject : None";
  // First run: both spool files (a percent sign in a name is shown as it is), then requests.
  EXPECT_EQ("\r\n\r\nImporting " + bbs.net + "SPOOL/UNK 100%.MSG\r\n" + imported +
                "\r\n\r\nImporting " + bbs.net + "SPOOL/UNK00001.MSG\r\n" + imported + bad +
                "\r\n * Processing subscribe request " + bbs.net + "INBOUND/SUB00002.REQ." +
                "\r\n ! Invalid subscription request " + bbs.net + "INBOUND/SUB00002.REQ." +
                bad,  // second run: only the unvalidated request is still there
            log);
  EXPECT_FALSE(exists(bbs.net + "SPOOL/UNK00001.MSG"));
  EXPECT_FALSE(exists(bbs.net + "INBOUND/SUB00002.REQ"));
  EXPECT_TRUE(exists(bbs.net + "INBOUND/SUB00001.BAD"));

  // The operator got a note each time, in the BBS's short messages.
  const std::string smw = read_file(bbs.data + "SMW.DAT");
  ASSERT_EQ(2 * kShortMessageSize, smw.size());
  const std::string note = ("\n! * Unvalidated subscribe request " + bbs.net + "INBOUND/SUB00001.BAD.").substr(0, 80);
  for (size_t i = 0; i < 2; ++i) {
    const ShortMessage m =
        decode_short_message(reinterpret_cast<const uint8_t*>(smw.data()) + i * kShortMessageSize);
    EXPECT_EQ(note, m.sm_text);
    EXPECT_EQ(0, m.sm_system);
    EXPECT_EQ(1, m.sm_user);
  }
}

TEST(GateRun, RequestsAreSortedByExtensionAndKeptWhenNotHandled) {
  MiniBbs bbs;
  // The extension is compared without regard to case, and one that begins with ".BAD" marks
  // a request the mail fetcher could not validate; ".BA" does not.
  const char* const unvalidated[] = {"sub1.bad", "SUB4.BADX"};
  for (const char* name : unvalidated)
    write_file(bbs.net + "INBOUND/" + name, "From: someone@example.com\r\n");
  write_file(bbs.net + "INBOUND/SUB2.BA", "not a request\r\n");
  write_file(bbs.net + "INBOUND/SUB3", "");
  write_file(bbs.net + "INBOUND/UNK-000.MSG", "older message");
  const RunResult r = bbs.gate();
  EXPECT_EQ(0, r.exit_code);
  const std::string log = read_file(bbs.net + "NEWS.LOG");
  for (const char* name : unvalidated) {
    EXPECT_NE(std::string::npos, log.find("\r\n! * Unvalidated subscribe request " + bbs.net +
                                          "INBOUND/" + name + "."))
        << log;
    EXPECT_TRUE(exists(bbs.net + "INBOUND/" + name)) << name;
  }
  EXPECT_NE(std::string::npos,
            log.find("\r\n * Processing subscribe request " + bbs.net + "INBOUND/SUB2.BA."))
      << log;
  EXPECT_FALSE(exists(bbs.net + "INBOUND/SUB3"));
  // A request that could not be handled becomes the next free inbound message, whole.
  EXPECT_FALSE(exists(bbs.net + "INBOUND/SUB2.BA"));
  EXPECT_EQ("not a request\r\n", read_file(bbs.net + "INBOUND/UNK-001.MSG"));
  EXPECT_EQ("older message", read_file(bbs.net + "INBOUND/UNK-000.MSG"));
}

// A body that behaves like a run which goes wrong: functions entered, output written, then an
// invalid memory access (a page without access rights, which no sanitizer intercepts).
int faulting_body(int, char**) {
  set_focus("main()");
  net_print("main(7) \n");
  set_focus("export()");
  set_focus("stripcolors()");
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile char*>(page) = 1;
  return 1;
}

TEST(GateFault, AccessViolationPrintsTheTrailAndEndsWithZero) {
  TempDir dir;
  const testing_support::ChildResult r = testing_support::in_child([&] {
    set_net_data(dir.path() + "/");
    set_focus("left over from before the run");
    char* argv[] = {nullptr};
    return run_guarded(faulting_body, 0, argv) + 100;
  });
  EXPECT_EQ(0, r.exit_code) << "100 + the body's own code, 128 + a signal";
  EXPECT_EQ("main(7) \nEXCEPTION_ACCESS_VIOLATION \nmain()\nexport()\nstripcolors()\n", r.out);
  EXPECT_FALSE(exists(dir / "NEWS.LOG"));
}

}  // namespace
