// The program frame seen from outside: options, usage, start-up failures,
// the crash report and the exit routine.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>
#include <sys/stat.h>

#include "run_pondel.h"

namespace {
const std::string kBanner = "\nPondel 3.01/386  ";
const std::string kUsage =
    "\nSyntax: Pondel -c \"ConfigFile\"   - To select configuration file\n"
    "               -u                - Unpack outbound\n"
    "               -t                - Do ScanDir: with expired date of execution\n"
    "               -h | -?           - To get this text again\n";

size_t CountEntries(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}
}  // namespace

// One command line with its result. err is compared as a whole, so an empty string demands that
// nothing at all is written to standard error.
struct UsageCase {
    std::vector<std::string> args;
    std::string err;  // expected standard error
    int exitCode;     // 0 for a request for help, 2 for a wrong command line
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UsageCase. With it a failing case shows its command line instead of the raw bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) {
    for (const auto& a : c.args) *os << a << ' ';
}

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, PrintsUsageWithoutFiles) {
    TempDir dir;
    RunResult r = RunPondel(dir.path(), GetParam().args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode);
    // rfind with position 0 can match at the very start and nowhere else, so this is a starts-with
    // check.
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(kUsage), std::string::npos) << r.out;
    EXPECT_EQ(r.err, GetParam().err);
    // The directory was empty before the run, so a log, semaphore or index file created before the
    // options are judged would be counted here.
    EXPECT_EQ(CountEntries(dir.path()), 0u);
}

// "-uh" shows that letters can share one word and that help still exits with 0; "-tx" puts an
// illegal letter behind a valid one. A lone "-" exits with 2 but writes nothing to standard error.
// Case names come from the index because arguments such as "-?" hold characters that GoogleTest
// does not allow in a test name.
INSTANTIATE_TEST_SUITE_P(
    Options, UsageTest,
    ::testing::Values(
        UsageCase{{"-h"}, "", 0}, UsageCase{{"-?"}, "", 0}, UsageCase{{"-uh"}, "", 0},
        UsageCase{{"-"}, "", 2},
        UsageCase{{"-c"}, std::string(PONDEL_BIN) + ": option requires an argument -- c\n", 2},
        UsageCase{{"-u", "-c"}, std::string(PONDEL_BIN) + ": option requires an argument -- c\n", 2},
        UsageCase{{"-x"}, std::string(PONDEL_BIN) + ": illegal option -- x\n", 2},
        UsageCase{{"-tx"}, std::string(PONDEL_BIN) + ": illegal option -- x\n", 2}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return "case" + std::to_string(info.index); });

TEST(Startup, MissingOwnAddressOrConfigurationExits255) {
    TempDir dir;
    RunResult r = RunPondel(dir.path(), {});
    EXPECT_EQ(r.exitCode, 255);
    const bool noAddress = r.out.find("Error. Own Address is not defined.\n") != std::string::npos;
    const bool noConfig = r.out.find("Configuration file 'pondel.cfg' not found.") != std::string::npos;
    EXPECT_TRUE(noAddress || noConfig) << r.out;
}

TEST(Startup, ConfigurationWithoutAddressExits255AndKeepsForeignSemaphore) {
    TempDir dir;
    WriteFile(dir / "my.cfg", "LogFile: \"pondel.log\"\n");
    WriteFile(dir / "pondel.sem", "other instance");
    RunResult r = RunPondel(dir.path(), {"-cmy.cfg"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.out.find("Error. Own Address is not defined.\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(dir / "pondel.sem"), "other instance");
    const std::string log = ReadFile(dir / "pondel.log");
    EXPECT_NE(log.find(" --- Pondel 3.01/386 started.\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" --- Pondel 3.01/386 stopped.\n"), std::string::npos) << log;
}

TEST(Startup, SemaphoreIsHeldWhileRunningAndRemovedAfter) {
    TempDir dir;
    WriteFile(dir / "pondel.cfg",
              "Address: 2:5020/1\nLogFile: \"pondel.log\"\nSemaphore: 5 \"pondel.sem\"\n");
    RunResult r = RunPondel(dir.path(), {});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_FALSE(PathExists(dir / "pondel.sem"));
    // The waiting messages contain this lower-case word, so finding none means the run met no
    // semaphore and did not wait.
    EXPECT_EQ(ReadFile(dir / "pondel.log").find("semaphore"), std::string::npos);
}

// Another instance's semaphore: waited for, then taken over or released.
TEST(Startup, SemaphoreWaitEndsByTimeOrRelease) {
    {
        TempDir dir;
        // The configured name is in capitals and the file on disk is not: the run must still
        // detect it, and it prints the name as configured. The limit of 2 runs out because nothing
        // removes the file.
        WriteFile(dir / "pondel.cfg",
                  "Address: 2:5020/1\nLogFile: \"pondel.log\"\nSemaphore: 2 \"PONDEL.SEM\"\n");
        WriteFile(dir / "pondel.sem", "other");
        RunResult r = RunPondel(dir.path(), {});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_NE(r.out.find("Detected semaphore file 'PONDEL.SEM'.\nSemaphore file 'PONDEL.SEM' now ignored by time.\n"),
                  std::string::npos) << r.out;
        EXPECT_FALSE(PathExists(dir / "pondel.sem"));  // taken over, then removed at exit
        EXPECT_FALSE(PathExists(dir / "PONDEL.SEM"));
    }
    {
        TempDir dir;
        WriteFile(dir / "pondel.cfg",
                  "Address: 2:5020/1\nLogFile: \"pondel.log\"\nSemaphore: 10 \"pondel.sem\"\n");
        WriteFile(dir / "pondel.sem", "other");
        int pid = StartPondel(dir.path(), {});
        // The pause has to be long enough for the run to start and detect the file, and shorter
        // than the limit of 10. Removing the file too early would give no "Detected" line, too
        // late the "ignored by time" line.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::filesystem::remove(dir / "pondel.sem");
        EXPECT_EQ(WaitPondel(pid), 0);
        const std::string out = ReadFile(dir / "stdout.txt");
        EXPECT_NE(out.find("Detected semaphore file 'pondel.sem'.\nSemaphore file 'pondel.sem' now released.\n"),
                  std::string::npos) << out;
        EXPECT_FALSE(PathExists(dir / "pondel.sem"));
    }
}

TEST(Startup, UnwritableSemaphoreFailsStartup) {
    TempDir dir;
    WriteFile(dir / "pondel.cfg", "Address: 2:5020/1\nSemaphore: 1 \"no/such/dir/pondel.sem\"\n");
    RunResult r = RunPondel(dir.path(), {});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.out.find("Unable to create semaphore file 'no/such/dir/pondel.sem'.\n"), std::string::npos) << r.out;
}

TEST(Startup, TimestampFileGetsTheStartTime) {
    TempDir dir;
    WriteFile(dir / "pondel.cfg", "Address: 2:5020/1\nTimeStampFile: \"pondel.ts\"\n");
    RunResult r = RunPondel(dir.path(), {}, ClockAt(1000000000));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(std::filesystem::last_write_time(dir / "pondel.ts").time_since_epoch().count() != 0, true);
    // stat gives both times in seconds since 1970, which can be compared with the start time set
    // through ClockAt. The epoch of last_write_time is left to the implementation, so its count
    // cannot.
    struct stat st;
    ASSERT_EQ(stat((dir / "pondel.ts").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_atime, 1000000000);
}

// A run waiting on a foreign semaphore is interrupted: report, stop line, 255.
TEST(Crash, InterruptWritesReportAndStopLine) {
    for (int signal : {SIGINT, SIGTERM}) {
        // A new directory for each signal keeps the first round's report and log from satisfying
        // the second round's checks.
        TempDir dir;
        WriteFile(dir / "pondel.cfg",
                  "Address: 2:5020/1\nLogFile: \"pondel.log\"\nSemaphore: 0 \"pondel.sem\"\n");
        WriteFile(dir / "pondel.sem", "");
        int pid = StartPondel(dir.path(), {});
        // Polls the log up to 100 times, 50 ms apart, about 5 seconds, until the run says it is
        // waiting. A signal sent earlier could arrive before the run has reached the wait, and the
        // check point in the report could differ.
        for (int i = 0; i < 100 && ReadFile(dir / "pondel.log").find("Detected semaphore") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pid, signal);
        EXPECT_EQ(WaitPondel(pid), 255);
        const std::string report = ReadFile(dir / "Pondel.err");
        const std::string rule = "---------------------------------------\n";
        EXPECT_EQ(report.rfind(rule, 0), 0u) << report;
        // What stands between the first rule and the program name is not compared. SIGINT gives
        // "Signal: 2" and SIGTERM "Signal: 15", and a second rule has to close the report.
        EXPECT_NE(report.find(" Pondel 3.01/386\nCheck point: 14502\nSignal: " + std::to_string(signal) + "\n" + rule),
                  std::string::npos) << report;
        EXPECT_NE(ReadFile(dir / "stdout.txt").find("Internal Error!!! Please, read report.err in documentation.\n"),
                  std::string::npos);
        const std::string log = ReadFile(dir / "pondel.log");
        EXPECT_NE(log.find(" --- Pondel 3.01/386 stopped.\n"), std::string::npos) << log;
        // The foreign semaphore was never taken over, so it stays.
        EXPECT_TRUE(PathExists(dir / "pondel.sem"));
    }
}

// cron's mailer gone: writing to the console fails, the run still ends properly.
TEST(Crash, ClosedConsoleDoesNotEndTheRun) {
    TempDir dir;
    WriteFile(dir / "pondel.cfg",
              "Address: 2:5020/1\nLogFile: \"pondel.log\"\nSemaphore: 1 \"pondel.sem\"\n");
    // With no reader on the pipe a write fails with EPIPE, and SIGPIPE would by default kill the
    // process before it could write the stop line or remove its semaphore. The checks below look
    // for both.
    EXPECT_EQ(RunPondelIntoClosedPipe(dir.path(), {}), 0);
    EXPECT_NE(ReadFile(dir / "pondel.log").find(" --- Pondel 3.01/386 stopped.\n"), std::string::npos);
    EXPECT_FALSE(PathExists(dir / "pondel.sem"));
}
