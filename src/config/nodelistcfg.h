// The nodelists named by Nodelist: statements, resolved when the
// configuration is read (name or mask to one file, its time, default zone).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "nodelisttypes.h"

class ConfigReader;

/// The zone handed by a Nodelist: statement without one.
inline constexpr int32_t kNoNodelistZone = -3;

/// The Nodelist: statement; false after the failure was reported.
bool AddNodelist(ConfigReader& reader, const std::string& nameOrMask, int32_t zone);
/// Resolves a name or mask (the greatest numeric extension wins) below
/// NodelistPath:; false after the configuration error.
bool FindNodelistFile(ConfigReader& reader, const std::string& nameOrMask, std::string& resolved);
