// Character tables of the Recode action, read from a text file of
// "from to" pairs when the configuration is read.
#pragma once
#include <array>
#include <string>

using RecodeTable = std::array<unsigned char, 256>;

/// Fills table (entry i = i, then the file's pairs). On failure returns false
/// and sets *err to the text the caller reports as a configuration error:
/// "Unable to open file", "<file>: Error in line N.", "Char map table \"<file>\" is big".
bool ReadRecodeTable(const std::string& fileName, RecodeTable& table, std::string* err);
