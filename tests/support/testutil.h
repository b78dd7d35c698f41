// Helpers shared by all tests: temporary directories, whole-file I/O,
// directory listings, text searches and the local clock.
#pragma once
#include <ctime>
#include <string>
#include <utility>
#include <vector>

/// A fresh empty directory under the system temp dir, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

/// Writes content to path, making the missing directories on the way.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);
/// Copies a file or directory tree from shared/ (SHARED_DIR) into dir; returns the target path.
std::string CopyShared(const std::string& relative, const std::string& dir);
/// Names in dir ending in suffix (all with an empty one), sorted; none when dir is missing.
std::vector<std::string> FilesIn(const std::string& dir, const std::string& suffix = "");

/// What a check of the form bool Check(..., std::string* err) says of args:
/// "" when it passes, else the error text it set ("(no error text)" when it
/// refused without one, so a silent refusal never passes for a pass).
template <typename... Params, typename... Args>
std::string CheckError(bool (*check)(Params...), Args&&... args) {
    std::string err;
    if (check(std::forward<Args>(args)..., &err)) return "";
    return err.empty() ? "(no error text)" : err;
}

bool Contains(const std::string& text, const std::string& part);
/// Whether log holds line as a whole line's end ("line\n").
bool HasLine(const std::string& log, const std::string& line);

/// Local time of a calendar date (summer time as the zone has it).
time_t LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

/// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
private:
    bool hadOld_ = false;
    std::string old_;
};
