// Runs killed at random moments, again and again, then one run to the end:
// every message is still in its base or in exactly one whole bundle or base,
// and no link stays busy. Duplicates are counted and printed; they pass only
// where a message is written to its new place before it leaves the old one
// (Move, Copy and Delete, Split, unpacking, routing).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "faultmail.h"
#include "ledger.h"
#include "run_pondel.h"

namespace fs = std::filesystem;

namespace {

const std::string kHead = "Address: 2:5020/1\nLogFile: \"pondel.log\"\nOutbound: \"out\"\nTempMail: \"temp\"\n";
const std::string kScanNet = "ScanDir: \"net\"\nMask: * * * * * *\n";

struct KillCase {
    const char* name;
    std::string config;                               // after kHead
    std::function<void(const TempDir&, int)> prepare;  // the mail before the first run
    int lines = 1;                                    // body lines, one token each
    std::vector<std::string> args = {};               // of every run
    bool duplicatesAllowed = false;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

std::function<void(const TempDir&, int)> Netmails(int links, int lines = 1) {
    return [=](const TempDir& dir, int count) { WriteTokenNetmails(dir / "net", count, links, lines); };
}

std::function<void(const TempDir&, int)> Area(bool jam) {
    return [=](const TempDir& dir, int count) { WriteTokenArea(dir / "area/net", jam, count); };
}

// Bundles for 50 links in the outbound, made by a run to the end.
void RoutedBundles(const TempDir& dir, int count) {
    WriteTokenNetmails(dir / "net", count, 50);
    WriteFile(dir / "pondel.cfg", kHead + kScanNet + "Action: Route Normal %\n");
    RunResult r = RunPondel(dir.path(), {});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    ASSERT_TRUE(FilesIn(dir / "net").empty());
}

const std::vector<KillCase>& Cases() {
    static const std::vector<KillCase> cases = {
        {"RouteOneLink", kScanNet + "Action: Route Normal %\n", Netmails(1), 1, {}, true},
        {"RouteFiftyLinks", kScanNet + "Action: Route Normal %\n", Netmails(50), 1, {}, true},
        {"Move", kScanNet + "Action: Move \"moved\"\n", Netmails(3), 1, {}, true},
        {"CopyThenDelete", kScanNet + "Action: Copy \"copied\"\nAction: Delete\n", Netmails(3), 1, {}, true},
        {"Rewrite", kScanNet + "Action: Rewrite * * \"New Name\" * \"Rewritten\" *\n", Netmails(3)},
        {"AddNote", kScanNet + "Action: AddNote \"note.tpl\"\n",
         [](const TempDir& dir, int count) {
             WriteFile(dir / "note.tpl", "[Noted by @MyAddr]\n");
             WriteTokenNetmails(dir / "net", count, 3);
         }},
        {"Split", kScanNet + "Action: Split 10\n", Netmails(3, 25), 25, {}, true},
        {"Unpack", "ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal %\n", RoutedBundles, 1, {"-u"}, true},
        {"SquishRewrite", "ScanDir: \"$area/net\"\nMask: * * * * * *\nAction: Rewrite * * \"New Name\" * \"Rewritten\" *\n",
         Area(false)},
        {"JamRewrite", "ScanDir: \"@area/net\"\nMask: * * * * * *\nAction: Rewrite * * \"New Name\" * \"Rewritten\" *\n",
         Area(true)},
    };
    return cases;
}

std::string Run(const TempDir& dir, const std::vector<std::string>& args) {
    RunResult r = RunPondel(dir.path(), args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return r.out;
}

// How long one run over all of dir's mail takes, run on a copy of it.
int FullRunMillis(const TempDir& dir, const std::vector<std::string>& args) {
    TempDir copy;
    fs::copy(dir.path(), copy.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const auto start = std::chrono::steady_clock::now();
    Run(copy, args);
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start).count());
}

void KillRuns(const KillCase& c, int messages, int kills, const std::string& test) {
    TempDir dir;
    for (const char* d : {"net", "out", "temp", "moved", "copied"}) fs::create_directories(dir / d);
    c.prepare(dir, messages);
    WriteFile(dir / "pondel.cfg", kHead + c.config);
    std::mt19937 random(FaultSeed(test));
    // Kills land anywhere in a run: from its start to a little after the
    // time a run over all of this mail takes on a copy.
    std::uniform_int_distribution<int> delay(0, FullRunMillis(dir, c.args) * 5 / 4 + 2);
    for (int k = 0; k < kills; ++k) {
        const int pid = StartPondel(dir.path(), c.args);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        ::kill(pid, SIGKILL);
        WaitPondel(pid);
    }
    const std::string out = Run(dir, c.args);
    EXPECT_EQ(out.find("is Busy now."), std::string::npos) << out;
    EXPECT_EQ(out.find("is locked."), std::string::npos) << out;

    const Ledger ledger = Ledger::Of(dir.path());
    for (const std::string& d : ledger.damage()) ADD_FAILURE() << d;
    const Ledger::Account a = ledger.Check(TokensOf(messages, c.lines));
    std::cout << c.name << ": " << kills << " kills within " << delay.max() << " ms, " << a.lost << " lost, " << a.duplicated << " duplicated, "
              << ledger.bundles() << " bundles" << std::endl;
    ::testing::Test::RecordProperty("duplicated", std::to_string(a.duplicated));
    EXPECT_EQ(a.lost, 0) << a.report;
    if (c.duplicatesAllowed)
        std::cout << a.report;
    else
        EXPECT_EQ(a.duplicated, 0) << a.report;
}

class Kill : public ::testing::TestWithParam<KillCase> {};
class ManyKills : public ::testing::TestWithParam<KillCase> {};
class ManyKillsAcrossBatches : public ::testing::TestWithParam<KillCase> {};

// Routing, with mail for several batches of deletes: one batch syncs while
// the one before still deletes. The deletes keep the order of routing, so
// the next run takes back out of the bundles all that a kill left in the
// bases: nothing goes twice.
std::vector<KillCase> RouteCases() {
    std::vector<KillCase> route;
    for (const KillCase& c : Cases())
        if (std::string(c.name).rfind("Route", 0) == 0) {
            route.push_back(c);
            route.back().duplicatesAllowed = false;
        }
    return route;
}

std::string CaseName(const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; }

}  // namespace

// Two kills in 200 messages: a quick pass over every scenario for each test run.
TEST_P(Kill, LosesNothing) { KillRuns(GetParam(), 200, 2, std::string("Kill.") + GetParam().name); }
// Twenty kills in 1000 messages each (the faults label).
TEST_P(ManyKills, LoseNothing) { KillRuns(GetParam(), 1000, 20, std::string("ManyKills.") + GetParam().name); }

// Squish only in the long run: a kill inside a Squish update can leave the
// area refusing every later write, which a quick pass would hit at random.
INSTANTIATE_TEST_SUITE_P(Scenarios, Kill, ::testing::ValuesIn(Cases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Scenarios, ManyKills, ::testing::ValuesIn(Cases()), CaseName);

TEST_P(ManyKillsAcrossBatches, LoseNothing) {
    KillRuns(GetParam(), 9000, 20, std::string("ManyKillsAcrossBatches.") + GetParam().name);
}
INSTANTIATE_TEST_SUITE_P(Scenarios, ManyKillsAcrossBatches, ::testing::ValuesIn(RouteCases()), CaseName);
