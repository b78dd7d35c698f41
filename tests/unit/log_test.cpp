/*
 * Checks which lines Log sends to the console and which to its file, and how the file's lines are
 * dated. Most tests go through Capture, which gives the log a temporary file, runs the test's body
 * and returns the file's text, with the console text on request. The file text holds the current
 * time, so it is compared by pattern. The last two tests use no log file: one covers failed
 * opening, the other compares the two date formatters.
 */
#include <gtest/gtest.h>

#include <regex>

#include "log.h"
#include "testutil.h"

namespace {
std::string Capture(const std::function<void(Log&)>& body, std::string* console = nullptr) {
    TempDir dir;
    Log log;
    log.Open(dir / "test.log");
    // Capturing starts after Open, so the console text holds only what the body prints. The log is
    // closed before the file is read, so the result does not depend on flushing.
    testing::internal::CaptureStdout();
    body(log);
    std::string out = testing::internal::GetCapturedStdout();
    if (console) *console = out;
    log.Close();
    return ReadFile(dir / "test.log");
}
const std::string kDate = R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d )";
}  // namespace

TEST(Log, BandsDecideConsoleAndFile) {
    // The cases fit a threshold in the last two digits: level 2 passes 102 but not 103, and 250
    // needs more than level 49. The hundreds choose the outlet: 100s both, 200s console only,
    // below 100 file only.
    struct Case { unsigned level, line; bool console, file; };
    for (const Case& c : {Case{2, 100, true, true}, Case{2, 102, true, true}, Case{2, 103, false, false},
                          Case{2, 105, false, false}, Case{5, 105, true, true}, Case{2, 2, false, true},
                          Case{2, 3, false, false}, Case{60, 250, true, false}, Case{49, 250, false, false}}) {
        std::string console;
        std::string file = Capture([&](Log& l) { l.SetLevel(c.level); l.Line(c.line) << "x" << '\n'; }, &console);
        EXPECT_EQ(console == "x\n", c.console) << c.level << "/" << c.line;
        EXPECT_EQ(!file.empty(), c.file) << c.level << "/" << c.line;
    }
}

TEST(Log, OneDatePrefixPerLineInFileOnly) {
    std::string console;
    std::string file = Capture([](Log& l) {
        l.SetLevel(2);
        l.Line(105) << "hidden" << '\n';
        l.Line(100) << "a" << 5 << 'c' << '\n';
        l.Line(102) << "second" << 7u << '\n';
    }, &console);
    EXPECT_EQ(console, "a5c\nsecond7\n");
    EXPECT_TRUE(std::regex_match(file, std::regex(kDate + "a5c\n" + kDate + "second7\n"))) << file;
}

TEST(Log, FilteredLineStillEndsTheLine) {
    std::string file = Capture([](Log& l) {
        l.SetLevel(2);
        l.Line(100) << "start";
        // The newline itself is filtered out and never reaches the file, yet it ends the line for
        // the log, so "next" gets a date of its own.
        l.Line(105) << '\n';
        l.Line(100) << "next" << '\n';
    });
    EXPECT_TRUE(std::regex_match(file, std::regex(kDate + "start" + kDate + "next\n"))) << file;
}

TEST(Log, EmptyPieceWithoutStorageAddsNothing) {
    // A kludge line without a value logs a default string_view: no storage at all.
    std::string console;
    std::string file = Capture([](Log& l) {
        l.SetLevel(5);
        l.Line(105) << "a" << std::string_view() << "b" << std::string_view() << '\n';
    }, &console);
    EXPECT_EQ(console, "ab\n");
    EXPECT_TRUE(std::regex_match(file, std::regex(kDate + "ab\n"))) << file;
}

TEST(Log, OpenFailureGoesToStderrAndConsoleStillWorks) {
    Log log;
    testing::internal::CaptureStderr();
    log.Open("/nonexistent-dir/x/pondel.log");
    log.Open("");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to open log file '/nonexistent-dir/x/pondel.log'\nLog file is not specified\n");
    EXPECT_FALSE(log.IsOpen());
    testing::internal::CaptureStdout();
    log.SetLevel(2);
    log.Line(100) << "still here" << '\n';
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "still here\n");
}

TEST(Log, SignalSafeDateMatchesLocalTime) {
    setenv("TZ", "Europe/Moscow", 1);
    tzset();
    Log::Now();  // refreshes the cached offset
    char buf[24];
    FormatDateTimeSignalSafe(time(nullptr), buf);
    // The first 13 characters are the date and the hour. Minutes and seconds are left out because
    // the two calls read the clock separately.
    EXPECT_EQ(std::string(buf).substr(0, 13), std::string(Log::Now()).substr(0, 13));
    unsetenv("TZ");
    tzset();
}
