// --check: sample configurations, each with the one finding it should give,
// and a clean one; nothing on disk changes while the configuration is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "run_pondel.h"

namespace fs = std::filesystem;

namespace {

const std::string kHead = "Address: 2:5020/1\n";  // line 1

struct CheckCase {
    const char* name;
    std::string config;   // after the own-address line
    std::string finding;  // the whole line expected; empty for a clean configuration
};

// Maps each path to its size, with 0 for directories. Comparing two maps shows entries that were
// added, removed or changed in size.
std::map<std::string, uintmax_t> Snapshot(const std::string& dir) {
    std::map<std::string, uintmax_t> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        files[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
    return files;
}

// The lines after the banner.
std::string Report(const std::string& out) {
    // The search starts at index 1, so a newline that opens the output is not taken for the end of
    // the banner.
    const size_t banner = out.find('\n', 1);
    return banner == std::string::npos ? out : out.substr(banner + 1);
}

class Check : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Check, FindsWhatWouldGoWrong) {
    const CheckCase& c = GetParam();
    // Permissions do not hold back root.
    if (c.config.find("locked") != std::string::npos && geteuid() == 0) GTEST_SKIP() << "runs as root";
    TempDir dir;
    // The names 'nowhere' and 'nodir' used in the cases are not made here, which is what makes
    // them missing.
    for (const char* d : {"net", "arc", "out", "in", "locked"}) fs::create_directories(dir / d);
    WriteFile(dir / "t.tpl", "Hello @FromName\n");
    // 0555 lets the directory be opened and listed but not written, so the finding has to come
    // from the write test.
    chmod((dir / "locked").c_str(), 0555);
    WriteFile(dir / "pondel.cfg", kHead + c.config);
    // Taken after the setup, so that only changes made by the program count.
    const auto before = Snapshot(dir.path());
    RunResult r = RunPondel(dir.path(), {"--check", "-c", "pondel.cfg"});
    EXPECT_EQ(Snapshot(dir.path()), before) << "the check changed files";
    chmod((dir / "locked").c_str(), 0755);
    if (c.finding.empty()) {
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(Report(r.out), "No problems found.\n");
    } else {
        EXPECT_EQ(r.exitCode, 1) << r.out;
        // Compares the whole report, so a second finding would fail the case as well.
        EXPECT_EQ(Report(r.out), c.finding + "\n");
    }
}

const std::string kScan = "Outbound: \"out\"\nScanDir: \"net\"\n";  // lines 2 and 3

INSTANTIATE_TEST_SUITE_P(
    Samples, Check,
    ::testing::Values(
        CheckCase{"Clean",
                  kScan + "LogFile: \"pondel.log\"\nTimeStampFile: \"pondel.ts\"\nSemaphore: 0 \"pondel.sem\"\n"
                          "Mask: * * \"Archive\" * * *\nAction: Move \"arc\"\n"
                          "Mask: * * * * * *\nAction: Route Hold %\n",
                  ""},
        CheckCase{"OutboundMissing", "Outbound: \"nowhere\"\n",
                  "pondel.cfg:2: Outbound directory 'nowhere/' does not exist: binkd would not see mail routed there"},
        CheckCase{"LogFileInLockedDirectory", "LogFile: \"locked/pondel.log\"\n",
                  "pondel.cfg:2: Log file 'locked/pondel.log' cannot be written"},
        CheckCase{"LogFileDirectoryMissing", "LogFile: \"nodir/pondel.log\"\n",
                  "pondel.cfg:2: Log file 'nodir/pondel.log' cannot be written"},
        CheckCase{"MoveTargetLocked", kScan + "Mask: * * * * * *\nAction: Move \"locked\"\n",
                  "pondel.cfg:5: Move target base 'locked/' cannot be written"},
        CheckCase{"ScanDirBaseLocked", "ScanDir: \"locked\"\n",
                  "pondel.cfg:2: ScanDir base 'locked/' cannot be written"},
        CheckCase{"RouteWithoutOutbound", "ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Crash 2:5020/2\n",
                  "pondel.cfg:4: Route without Outbound: the mail has nowhere to go"},
        CheckCase{"TrafficTemplateMissing", "TrafficLogTemplate: \"none.tpl\"\n",
                  "pondel.cfg:2: Traffic log template 'none.tpl' cannot be read"},
        CheckCase{"GroupAfterCatchAll",
                  kScan + "Mask: * * * * * *\nAction: Route Hold %\nMask: * * \"Archive\" * * *\nAction: Move \"arc\"\n",
                  "pondel.cfg:6: mask group can never be reached: the group at pondel.cfg:4 (Mask: * * * * * *) "
                  "takes every message and ends its processing"},
        CheckCase{"GroupAfterStarCatchAllThatMoves",
                  kScan + "*Mask: * * * * * *\nAction: Move \"arc\"\nMask: * * \"Archive\" * * *\nAction: Delete\n",
                  "pondel.cfg:6: mask group can never be reached: the group at pondel.cfg:4 (*Mask: * * * * * *) "
                  "takes every message and its Move at pondel.cfg:5 takes it out of its base"},
        CheckCase{"NewMsgAnswersItself",
                  kScan + "Mask: * * \"Robot\" * * *\nAction: NewMsg \"t.tpl\" \"net\" \"Robot\" @ \"Robot\" @ \"Re\" *\n",
                  "pondel.cfg:5: NewMsg writes into 'net/', which this ScanDir scans, and the new message matches "
                  "the mask at pondel.cfg:4 again: it would answer its own messages"},
        CheckCase{"NewMsgToTheSenderIsFine",
                  kScan + "Mask: * * \"Robot\" * * *\nAction: NewMsg \"t.tpl\" \"net\" \"Robot\" @ $ $ \"Re\" *\n",
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Tells the two kinds of failure apart: 255 for a configuration that cannot be read, 2 for a
// command line that is refused, here --check combined with --explain and --check given a value.
// Exit code 1 stays for findings in a readable configuration.
TEST(CheckExit, UnreadableConfigurationAndBadCommandLine) {
    TempDir dir;
    WriteFile(dir / "pondel.cfg", kHead + "Adress: 2:5020/2\n");
    // Without -c the program reads pondel.cfg in its working directory.
    RunResult r = RunPondel(dir.path(), {"--check"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.out.find("unknown keyword 'Adress:'"), std::string::npos) << r.out;
    EXPECT_EQ(RunPondel(dir.path(), {"--check", "--explain", "x"}).exitCode, 2);
    EXPECT_EQ(RunPondel(dir.path(), {"--check=yes"}).exitCode, 2);
}

}  // namespace
