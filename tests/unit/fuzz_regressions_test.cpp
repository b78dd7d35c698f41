// Every input a fuzz target once failed on (fuzz/regressions/TARGET/) and
// every seed (fuzz/corpus/TARGET/) goes through the target's entry code
// again; a failed check there aborts the test.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "entries.h"
#include "log.h"
#include "testutil.h"

namespace {

const std::string kFuzzDir = std::string(TEST_SOURCE_DIR) + "/../fuzz";

// The entries change the working directory (names in a configuration are relative).
class KeepWorkingDir {
public:
    KeepWorkingDir() {
        char buf[PATH_MAX];
        if (getcwd(buf, sizeof buf) != nullptr) dir_ = buf;
    }
    ~KeepWorkingDir() {
        if (!dir_.empty() && chdir(dir_.c_str()) != 0) abort();
    }
private:
    std::string dir_;
};

// The log the entries turn on goes to the console: kept out of the test output.
void Replay(const FuzzEntry& entry, const std::string& file) {
    SCOPED_TRACE(file);
    const std::string bytes = ReadFile(file);
    const unsigned level = gLog.Level();
    testing::internal::CaptureStdout();
    entry.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    testing::internal::GetCapturedStdout();
    gLog.SetLevel(level);
}

class FuzzReplay : public ::testing::TestWithParam<FuzzEntry> {};

TEST_P(FuzzReplay, RegressionsAndSeedsPass) {
    KeepWorkingDir keep;
    // The same small environment the fuzzer runs with (%FZ% in configurations).
    setenv("FZ", "ab", 1);
    size_t inputs = 0;
    for (const char* kind : {"regressions", "corpus"}) {
        const std::string dir = kFuzzDir + "/" + kind + "/" + GetParam().name;
        for (const std::string& name : FilesIn(dir)) {
            Replay(GetParam(), dir + "/" + name);
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0u) << "no seed for " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(FuzzEntries()),
                         [](const ::testing::TestParamInfo<FuzzEntry>& info) { return std::string(info.param.name); });

TEST(FuzzEntries, EveryTargetHasItsEntry) {
    for (const std::string& file : FilesIn(kFuzzDir, "_fuzz.cpp")) {
        const std::string name = file.substr(0, file.size() - std::string("_fuzz.cpp").size());
        EXPECT_NE(FindFuzzEntry(name.c_str()), nullptr) << name;
    }
    EXPECT_EQ(FilesIn(kFuzzDir, "_fuzz.cpp").size(), FuzzEntries().size());
}

}  // namespace
