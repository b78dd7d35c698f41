/*
 * Checks, copies and moves files, splits path names and works out local day starts. Copying,
 * moving and creating look names up through FindOnDisk first, so the path really opened may differ
 * from the one passed in. Most failures come back as false or nullptr, while CheckAlloc ends the
 * program. The disk routines that set CheckPoint do so on entry, so a crash report can tell how
 * far the run got.
 */
#include "fileutil.h"
#include "clock.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "checkpoint.h"
#include "log.h"
#include "platform.h"
#include "wildmatch.h"

namespace {

constexpr size_t kCopyBlock = 4096;

bool WriteAll(int fd, const char* data, size_t len) {
    // A write may take only part of the data: if 1000 of 4096 bytes go out, the next pass offers
    // the other 3096. A result of 0 counts as failure, so the loop cannot spin.
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool SameFile(int fd, const std::string& path) {
    struct stat a, b;
    // Device and inode are compared, not names, so links and other spellings of one file are
    // recognised. A target that does not exist yet gives false, and the copy goes ahead.
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool CopyBlocks(int in, int out) {
    char buffer[kCopyBlock];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) return false;
    }
}

// Position of the last separator, or npos.
size_t LastSeparator(const std::string& path) {
    // The test comes before the decrement, so the unsigned index stops at 0 and an empty path
    // never enters the loop.
    for (size_t i = path.size(); i-- > 0;) {
        if (IsPathSeparator(path[i])) return i;
    }
    return std::string::npos;
}

}  // namespace

bool DirExists(const std::string& path) {
    CheckPoint = 14101;
    std::string copy = NativePath(path);
    // The length test keeps the root "/" from becoming an empty name.
    if (copy.size() > 1 && copy.back() == '/') copy.pop_back();
    struct stat st;
    if (stat(copy.c_str(), &st) != 0) {
        gLog.Line(105) << "DirExists: stat return -1. Errno: " << errno << '\n';
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        gLog.Line(105) << "DirExists: dd.st_mode:" << static_cast<unsigned>(st.st_mode) << '\n';
        return false;
    }
    return true;
}

bool CopyFile(const std::string& target, const std::string& source) {
    CheckPoint = 14102;
    // Names are matched on disk whatever their case: an existing target is reused.
    std::string from = FindOnDisk(source);
    std::string to = FindOnDisk(target);
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // Copying a file onto itself would empty it before reading it.
    if (SameFile(in, to)) {
        close(in);
        return false;
    }
    // An existing target is emptied here, so its old content is lost even if the copy then fails.
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        close(in);
        return false;
    }
    CheckPoint = 14103;
    bool ok = CopyBlocks(in, out);
    close(in);
    // A delayed write error may show up only at close, so it makes the copy fail too.
    if (close(out) != 0) ok = false;
    if (!ok) unlink(to.c_str());
    return ok;
}

bool MoveFile(const std::string& target, const std::string& source) {
    CheckPoint = 14104;
    // Copying also works between file systems, where a rename would fail. The source is deleted
    // only after the copy has succeeded.
    if (!CopyFile(target, source)) return false;
    return unlink(FindOnDisk(source).c_str()) == 0;
}

FILE* CreateFileWithDirs(const std::string& path, const char* mode) {
    CheckPoint = 14105;
    // Starting at 1 skips a leading separator, which would give an empty name. For "a/b/f" the
    // passes handle "a" and then "a/b". A failed mkdir is noticed only through the fopen below.
    for (size_t i = 1; i < path.size(); ++i) {
        if (!IsPathSeparator(path[i])) continue;
        // An existing directory in another case is used, never doubled.
        std::string dir = FindOnDisk(path.substr(0, i));
        if (!IsDirectory(dir)) mkdir(dir.c_str(), 0777);
    }
    return fopen(FindOnDisk(path).c_str(), mode);
}

void CheckAlloc(const void* p) {
    if (p != nullptr) return;
    gLog.Line(100) << "Internal Error. Out of memory." << '\n';
    exit(255);
}

bool AllDigits(const std::string& text) {
    // Empty text passes as true, so callers that need a digit must test for that themselves.
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool AllHexDigits(const std::string& text) {
    for (char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool DirPart(const std::string& path, std::string& out) {
    // Clearing out before path is read means the two must not be the same string.
    out.clear();
    if (path.empty()) return false;
    if (IsPathSeparator(path.back())) {
        out = path;
        return true;
    }
    size_t cut = LastSeparator(path);
    // A colon counts only when there is no separator: "C:x" gives "C:", but "a/b:c" gives "a/".
    if (cut == std::string::npos) cut = path.find(':');
    if (cut == std::string::npos) return false;
    out = path.substr(0, cut + 1);
    return true;
}

bool FilePart(const std::string& path, std::string& out) {
    out.clear();
    if (path.empty() || IsPathSeparator(path.back())) return false;
    size_t cut = LastSeparator(path);
    if (cut == std::string::npos) cut = path.find(':');
    // "C:x" gives "x"; a bare "C:" gives true with an empty name.
    out = cut == std::string::npos ? path : path.substr(cut + 1);
    return true;
}

std::string StripTrailingSeparator(const std::string& path) {
    if (path.size() > 1 && IsPathSeparator(path.back())) return path.substr(0, path.size() - 1);
    return path;
}

void UpperCase(std::string& text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
}


time_t DayStart(int weekday) { return DayStartAt(CurrentTime(), weekday); }

time_t DayStartAt(time_t now, int weekday) {
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return now;
    // Moving by calendar days, not by 86400 s, keeps midnight across a DST change.
    if (weekday >= 0 && weekday <= 6) local.tm_mday += weekday - local.tm_wday;
    // The day may now lie outside the month, which mktime puts right: on Wednesday the 2nd,
    // weekday 0 gives 2 + 0 - 3 = -1, the last day but one of the month before.
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // With -1, mktime decides whether summer time holds at that midnight, which may differ from
    // now.
    local.tm_isdst = -1;
    return mktime(&local);
}

int LocalUtcOffset() {
    struct tm local;
    if (!LocalTimeOf(CurrentTime(), local)) return 0;
    return static_cast<int>(local.tm_gmtoff / 3600);  // whole hours, toward zero
}

bool SyncDirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "mail/a" syncs "mail", "/a" syncs "/" and a bare "a" syncs the current directory.
    const std::string dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    // close may change errno, and the caller is to see the error of fsync.
    const int error = errno;
    close(fd);
    errno = error;
    return ok;
}
