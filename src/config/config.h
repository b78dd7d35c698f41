// Reading the configuration: the entry point that reads a file and the
// files it includes through the grammar.
#pragma once
#include <string>

#include "cfgreader.h"

/// Reads fileName and everything it includes into config;
/// false after the error was reported. maxParserDepth bounds the parser's stack.
bool ReadConfig(const std::string& fileName, Configuration& config, int maxParserDepth = kParserMaxDepth);
/// The same reading for --check and --explain: nothing on disk changes (no
/// log file opened, no timestamp file made, no missing base created).
bool InspectConfig(const std::string& fileName, Configuration& config);
