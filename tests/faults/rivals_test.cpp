// Other programs at the outbound: a second Pondel started with the same
// configuration at the same moment, and binkd holding busy flags of links
// while Pondel routes and unpacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "faultmail.h"
#include "ledger.h"
#include "run_pondel.h"

namespace fs = std::filesystem;

namespace {
constexpr int kMessages = 600;
const std::string kHead = "Address: 2:5020/1\nLogFile: \"pondel.log\"\nOutbound: \"out\"\nTempMail: \"temp\"\n";
const std::string kRoute = "ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal %\n";

void ExpectEachOnce(const std::string& dir, int count) {
    const Ledger ledger = Ledger::Of(dir);
    for (const std::string& d : ledger.damage()) ADD_FAILURE() << d;
    const Ledger::Account a = ledger.Check(TokensOf(count));
    EXPECT_EQ(a.lost, 0) << a.report;
    EXPECT_EQ(a.duplicated, 0) << a.report;
}
}  // namespace

// With a semaphore only one of the two runs works; without one, the busy
// flags alone must keep the two from routing a message twice.
TEST(TwoRuns, StartedTogetherRouteEachMessageOnce) {
    for (const std::string semaphore : {"Semaphore: 0 \"pondel.sem\"\n", ""}) {
        SCOPED_TRACE(semaphore.empty() ? "no semaphore" : semaphore);
        TempDir dir;
        fs::create_directories(dir / "out");
        fs::create_directories(dir / "temp");
        WriteTokenNetmails(dir / "net", kMessages, 5);
        WriteFile(dir / "pondel.cfg", kHead + semaphore + kRoute);
        const int first = StartPondel(dir.path(), {});
        const int second = StartPondel(dir.path(), {});
        const int codes[] = {WaitPondel(first), WaitPondel(second)};
        std::cout << (semaphore.empty() ? "without" : "with") << " semaphore: exit codes " << codes[0] << " "
                  << codes[1] << std::endl;
        for (int code : codes) EXPECT_TRUE(code == 0 || code == 255) << code;
        RunResult last = RunPondel(dir.path(), {});
        EXPECT_EQ(last.exitCode, 0) << last.out;
        EXPECT_TRUE(FilesIn(dir / "net").empty());
        ExpectEachOnce(dir.path(), kMessages);
    }
}

// binkd's flag (its pid, a live process that is no Pondel run) holds a link:
// its mail stays where it is, through routing and unpacking, and goes on a
// later run once the flag is gone.
TEST(BinkdFlags, HeldLinksWaitOthersGo) {
    TempDir dir;
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "temp");
    WriteTokenNetmails(dir / "net", 60, 3);  // to 2:345/6, /7 and /8
    WriteFile(dir / "pondel.cfg", kHead + kRoute);
    WriteFile(dir / "out/01590007.bsy", "1\n");
    RunResult r = RunPondel(dir.path(), {});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(FilesIn(dir / "net").size(), 20u);
    EXPECT_TRUE(PathExists(dir / "out/01590006.out"));
    EXPECT_FALSE(PathExists(dir / "out/01590007.out"));

    // Unpacking leaves the held link's bundle alone too.
    WriteFile(dir / "out/01590008.bsy", "1\n");
    const std::string held = ReadFile(dir / "out/01590008.out");
    r = RunPondel(dir.path(), {"-u"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "out/01590008.out"), held);
    EXPECT_EQ(ReadFile(dir / "out/01590007.bsy"), "1\n");
    EXPECT_EQ(ReadFile(dir / "out/01590008.bsy"), "1\n");

    fs::remove(dir / "out/01590007.bsy");
    fs::remove(dir / "out/01590008.bsy");
    r = RunPondel(dir.path(), {"-u"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    r = RunPondel(dir.path(), {});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(FilesIn(dir / "net").empty());
    ExpectEachOnce(dir.path(), 60);
}
