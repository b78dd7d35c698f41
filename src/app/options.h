// Command-line options in the classic single-character style ("c:uh?t").
#pragma once
#include <cstdio>
#include <string>

struct Options {
    std::string configFile;   // empty when no "-c" was given
    bool unpack = false;      // "-u"
    bool expired = false;     // "-t"
};

/// Help: "-h" or "-?" asked for the usage text; Error: the command line is wrong.
enum class OptionResult { Run, Help, Error };

/// Parses argv; option errors are written to err with argv[0] as the name.
OptionResult ParseOptions(int argc, char** argv, Options& out, FILE* err);
/// The four usage lines on standard output.
void PrintUsage();
