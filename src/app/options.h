// Command-line options in the classic single-character style ("c:uh?t"),
// plus the long options of the sysop's tools (--check, --explain, --version).
#pragma once
#include <cstdio>
#include <string>

/// What the invocation asks for besides the one scanning pass.
enum class RunMode { Scan, Check, Explain, Version };

struct Options {
    std::string configFile;   // empty when no "-c" was given
    bool unpack = false;      // "-u"
    bool expired = false;     // "-t"
    RunMode mode = RunMode::Scan;
    std::string explainPath;  // "--explain": a *.msg file or a directory of them
};

/// Help: "-h", "-?" or "--help" asked for the usage text; Error: the command line is wrong.
enum class OptionResult { Run, Help, Error };

/// Parses argv; option errors are written to err with argv[0] as the name.
OptionResult ParseOptions(int argc, char** argv, Options& out, FILE* err);
/// The four usage lines, then the long options, on standard output.
void PrintUsage();
/// "pondel VERSION" on standard output, the version the build was given.
void PrintVersion();
