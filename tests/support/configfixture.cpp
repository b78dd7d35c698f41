/*
 * Runs each configuration test in its own temporary directory with the global log closed at level
 * 2, and returns to the saved directory afterwards.
 */
#include "configfixture.h"

#include <unistd.h>

#include <new>

#include "config.h"
#include "log.h"
#include "scanlist.h"

void ConfigFileTest::SetUp() {
    gLog.Close();
    gLog.SetLevel(2);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
}

void ConfigFileTest::TearDown() {
    ASSERT_EQ(chdir(saved_.c_str()), 0);
    gLog.Close();
    gLog.SetLevel(2);
}

bool ConfigFileTest::Read(const std::string& text, int maxParserDepth) {
    WriteFile(dir_ / "p.cfg", text);
    testing::internal::CaptureStdout();
    bool ok = maxParserDepth > 0 ? ReadConfig("p.cfg", config_, maxParserDepth) : ReadConfig("p.cfg", config_);
    out_ = testing::internal::GetCapturedStdout();
    return ok;
}

void ConfigFileTest::Fresh() {
    // The object is rebuilt in place, so config_ keeps its address and must be constructed again
    // at once.
    config_.~Configuration();
    new (&config_) Configuration();
}
