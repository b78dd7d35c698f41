// Runs the real program in a directory and captures what it did.
#pragma once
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
/// Waits for a pid started by StartPondel; exit code or 128 + signal.
int WaitPondel(int pid);
