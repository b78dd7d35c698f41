/*
 * Runs a piece of test code with the global log at a chosen level and returns what it wrote,
 * restoring the earlier level afterwards.
 */
#include "logcapture.h"

#include <gtest/gtest.h>

#include "log.h"
#include "testutil.h"

std::string Logged(unsigned level, const std::function<void()>& body) {
    unsigned saved = gLog.Level();
    gLog.SetLevel(level);
    testing::internal::CaptureStdout();
    body();
    std::string out = testing::internal::GetCapturedStdout();
    gLog.SetLevel(saved);
    return out;
}

std::string LoggedToFile(unsigned level, const std::function<void()>& body) {
    TempDir dir;
    const unsigned saved = gLog.Level();
    gLog.Open(dir / "test.log");
    gLog.SetLevel(level);
    testing::internal::CaptureStdout();
    body();
    testing::internal::GetCapturedStdout();
    // The file is closed before it is read, and before dir goes away with it.
    gLog.Close();
    gLog.SetLevel(saved);
    return WithoutDates(ReadFile(dir / "test.log"));
}

std::string WithoutDates(const std::string& text) {
    const size_t kDate = 20;  // "dd.mm.yyyy hh:mm:ss "
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // For a last line without a newline, end is its last character, so the substr below takes
        // exactly the rest.
        if (end == std::string::npos) end = text.size() - 1;
        std::string line = text.substr(pos, end - pos + 1);
        out += line.size() > kDate ? line.substr(kDate) : line;
        pos = end + 1;
    }
    return out;
}
