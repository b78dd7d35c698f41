/*
 * Turns a nodelist name or mask into one readable file and records it with its time and default
 * zone. AddNodelist checks the statement's values, then FindNodelistFile places the name below the
 * nodelist path, picks the newest match for a mask and tries to open it. The entry joins the
 * configuration last, so a failed statement leaves the list as it was.
 */
#include "nodelistcfg.h"

#include <cstdio>

#include "cfgreader.h"
#include "checkpoint.h"
#include "fileutil.h"
#include "log.h"
#include "nodelist.h"
#include "platform.h"
#include "settings.h"

namespace {

constexpr int32_t kMaxZone = 65535;


bool Fail(ConfigReader& reader, const char* message) {
    reader.Error(message);
    return false;
}

// An empty directory counts as relative, which puts a bare file name below the nodelist path. A
// leading separator or a colon in second place, as in "C:", makes it absolute.
bool IsRelative(const std::string& dir) {
    if (dir.empty()) return true;
    return !IsPathSeparator(dir[0]) && !(dir.size() > 1 && dir[1] == ':');
}

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// The digits after the last dot, or "" when the extension is not a number.
std::string NumericExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return "";
    std::string ext = name.substr(dot + 1);
    if (!AllDigits(ext)) return "";
    // Leading zeros go because GreaterNumber compares lengths first: "007" becomes "7", and "000"
    // becomes "0".
    size_t first = ext.find_first_not_of('0');
    return first == std::string::npos ? "0" : ext.substr(first);
}

// Compares digit strings without converting them, so long ones cannot overflow. "100" beats "99"
// by length, "365" beats "358" by text.
bool GreaterNumber(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a > b;
}

// The listed name with the greatest numeric extension; the first wins among equals.
bool NewestMatch(const std::string& dir, const std::string& pattern, std::string& found) {
    std::vector<std::string> names;
    if (!ListDirectory(dir, pattern, names)) return false;
    std::string best;
    bool any = false;
    for (const std::string& name : names) {
        std::string number = NumericExtension(name);
        if (number.empty()) continue;
        if (!any || GreaterNumber(number, best)) {
            best = number;
            found = name;
            any = true;
        }
    }
    return any;
}

bool OpensAsText(const std::string& name) {
    const std::string path = FindOnDisk(name);
    // On POSIX systems fopen can open a directory for reading, so directories are ruled out first.
    if (IsDirectory(path)) return false;
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

}  // namespace

bool FindNodelistFile(ConfigReader& reader, const std::string& nameOrMask, std::string& resolved) {
    CheckPoint = 33401;
    std::string dir;
    std::string file;
    DirPart(nameOrMask, dir);
    FilePart(nameOrMask, file);
    const std::string& path = reader.config.setup.settings.nodelistPath;
    // The two parts are joined as they stand, so the path must already end in a separator.
    if (!path.empty() && IsRelative(dir)) dir = path + dir;

    resolved.clear();
    if (HasWildcard(file)) {
        std::string found;
        if (!NewestMatch(dir, file, found)) return Fail(reader, "Nodelist not found.");
        resolved = dir + found;
    } else {
        resolved = dir + file;
    }
    if (file.empty()) return Fail(reader, "Nodelist not found.");
    if (!OpensAsText(resolved)) return Fail(reader, "Unable to open Nodelist.");
    return true;
}

bool AddNodelist(ConfigReader& reader, const std::string& nameOrMask, int32_t zone) {
    CheckPoint = 33402;
    if (nameOrMask.empty()) return Fail(reader, "Missed parameter: nodelist name or mask.");
    // The marker for a missing zone is stored as 0, while a 0 written in the statement is refused
    // below.
    if (zone == kNoNodelistZone) {
        zone = 0;
    } else if (zone <= 0 || zone > kMaxZone) {
        return Fail(reader, "Zone number must be between 1 and 65535");
    }
    std::string resolved;
    if (!FindNodelistFile(reader, nameOrMask, resolved)) return false;
    NodelistInfo info;
    if (!FileModTime(FindOnDisk(resolved), info.time)) {
        gLog.Line(100) << "Unable to get information about nodelist '" << resolved << "'." << '\n';
        return false;
    }
    info.name = resolved;
    info.zone = zone;
    gLog.Line(105) << "NTime : " << static_cast<long long>(info.time) << '\n';
    reader.config.nodelists.push_back(info);
    return true;
}

