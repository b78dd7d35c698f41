// Runs the real program in a directory and captures what it did; a fixture
// that gives each test a run directory of its own.
#pragma once
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "testutil.h"

struct RunResult {
    int exitCode = -1;     // 128 + signal when killed
    std::string out;       // standard output
    std::string err;       // standard error
};

/// Runs PONDEL_BIN with args in cwd; env entries are added to the environment.
RunResult RunPondel(const std::string& cwd, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {});
/// Starts the program without waiting; returns its pid. Output goes to files in cwd.
int StartPondel(const std::string& cwd, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {});
/// Runs the program with its standard output on a pipe nobody reads; the exit code.
int RunPondelIntoClosedPipe(const std::string& cwd, const std::vector<std::string>& args);
/// Waits for a pid started by StartPondel; exit code or 128 + signal.
int WaitPondel(int pid);

/// The environment that stops the program's clock at t (libfaketime from
/// Debian's faketime package); TZ=UTC too when utc is set.
std::map<std::string, std::string> ClockAt(time_t t, bool utc = false);
/// The program's clock at 2024-03-13 12:00:00 UTC, a Wednesday.
extern const std::map<std::string, std::string> kFixedClock;

/// A run directory of its own for each test. Run writes pondel.cfg (head,
/// then config) and runs the program there on the fixed clock.
class PondelRunTest : public ::testing::Test {
protected:
    explicit PondelRunTest(std::string head) : head_(std::move(head)) {}
    /// Writes a file below the run's directory, making its directories.
    void Put(const std::string& name, const std::string& bytes) const { WriteFile(dir_ / name, bytes); }
    /// The run's result; an exit code other than 0 fails the test.
    /// Runs with config after the common head; expects exitCode (1: the run stopped early).
    RunResult Run(const std::string& config, int exitCode = 0);
    std::string File(const std::string& name) const { return ReadFile(dir_ / name); }
    bool Exists(const std::string& name) const { return PathExists(dir_ / name); }

    TempDir dir_;

private:
    std::string head_;
};
