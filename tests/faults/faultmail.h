// The mail fault tests start from: netmails whose bodies carry ledger tokens,
// in *.MSG directories and Squish/JAM areas, and the seed of a test's
// random choices.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

/// Message id's *.MSG file: a netmail from 2:5020/1 to 2:345/(6 + id % links)
/// whose body holds Token(id) or, with lines > 1, one LineToken per line.
std::string TokenNetmail(int id, int links = 1, int lines = 1);
/// Messages 1..count as 1.msg, 2.msg, ... in dir.
void WriteTokenNetmails(const std::string& dir, int count, int links = 1, int lines = 1);
/// The same messages in a Squish (jam false) or JAM area at path.
void WriteTokenArea(const std::string& path, bool jam, int count, int links = 1);
/// The tokens of messages 1..count written with lines.
std::vector<std::string> TokensOf(int count, int lines = 1);

/// PONDEL_FAULT_SEED when set, else a fresh one; printed so a failing run can be repeated.
uint32_t FaultSeed(const std::string& test);
