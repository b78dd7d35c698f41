// Tests that read configuration files: each runs in a fresh current
// directory with nothing read yet and the log closed.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "configuration.h"
#include "testutil.h"

class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /// Writes text as p.cfg and reads it (the parser's stack bounded by
    /// maxParserDepth entries, 0 for the program's bound); out_ holds what
    /// reading printed.
    bool Read(const std::string& text, int maxParserDepth = 0);
    /// Forgets what was read: the next Read starts from nothing, as a new run would.
    void Fresh();

    TempDir dir_;
    Configuration config_;  // what Read read
    std::string saved_;  // the working directory before the test
    std::string out_;
};
