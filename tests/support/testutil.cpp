/*
 * Gives tests a scratch directory, whole-file reads and writes, writable copies of shared fixtures
 * and a time zone of their own. TempDir and ScopedTimeZone tie the change they make to an object's
 * lifetime, so it is also undone when an assertion leaves the test early. TZ belongs to the whole
 * process, so nested ScopedTimeZone objects must end in reverse order.
 */
#include "testutil.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pondel-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // closing null.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code form reports a failure without throwing; an exception leaving a destructor
    // would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
    fs::path parent = fs::path(path).parent_path();
    std::error_code ec;
    if (!parent.empty()) fs::create_directories(parent, ec);
    std::ofstream f(path, std::ios::binary);
    f << content;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool PathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string CopyShared(const std::string& relative, const std::string& dir) {
    fs::path source = fs::path(SHARED_DIR) / relative;
    fs::path target = fs::path(dir) / source.filename();
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // shared/ may be read-only; the copies must be writable.
    for (auto& e : fs::recursive_directory_iterator(target))
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    // The iterator above yields what lies below target but not target itself.
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
    return target.string();
}

std::vector<std::string> FilesIn(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec a directory that cannot be opened gives an empty loop instead of an exception.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        // The name must be longer than the suffix, so a file called just ".pkt" does not match
        // ".pkt"; the test also keeps the subtraction from wrapping.
        if (suffix.empty() || (name.size() > suffix.size() && name.compare(name.size() - suffix.size(),
                                                                            suffix.size(), suffix) == 0))
            names.push_back(name);
    }
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool HasLine(const std::string& log, const std::string& line) { return Contains(log, line + "\n"); }

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // A negative value makes mktime work out from TZ whether summer time applies.
    parts.tm_isdst = -1;
    return mktime(&parts);
}

ScopedTimeZone::ScopedTimeZone(const char* tz) {
    const char* old = getenv("TZ");
    // An unset TZ and an empty one are different states, so the flag is kept beside the text.
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (hadOld_)
        setenv("TZ", old_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
