/*
 * Finds files by name whatever their letter case on a file system that tells cases apart, and
 * wraps the system calls for status, times, listings, exclusive creation and child processes.
 * FindOnDisk is the centre: it walks a path one component at a time and scans a directory only
 * where the exact name is missing. Listing and exclusive creation go through it, while the plain
 * status tests only turn the separators. KeepLocalZone and RunCommand share one flag, so a TZ set
 * here for this process does not reach the commands it starts.
 */
#include "platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "checkpoint.h"
#include "wildmatch.h"

extern char** environ;

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool SameIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        // The casts matter: toupper is undefined for negative values, and a plain char above 127
        // may be negative.
        if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    // Both strings must end together: "abc" against "abcd" leaves the loop at i = 3, where b[3] is
    // 'd', and is refused.
    return i == a.size() && b[i] == '\0';
}

// The entry of dir equal to name ignoring case; the smallest such name
// when several differ only in case, so the choice does not depend on readdir order.
bool FindEntry(const std::string& dir, const std::string& name, std::string& found) {
    // FindOnDisk passes an empty dir for the first component of a relative path, which means the
    // working directory.
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    bool any = false;
    while (const dirent* e = readdir(d)) {
        if (!SameIgnoringCase(name, e->d_name)) continue;
        if (!any || found > e->d_name) found = e->d_name;
        any = true;
    }
    closedir(d);
    return any;
}

}  // namespace

std::string NativePath(const std::string& path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string FindOnDisk(const std::string& path) {
    CheckPoint = 14001;
    std::string native = NativePath(path);
    // An exact match wins at once, even when other entries differ from it only in case.
    if (native.empty() || Exists(native)) return native;

    CheckPoint = 14002;
    std::string result;
    size_t pos = 0;
    if (native[0] == '/') {
        result = "/";
        pos = 1;
    }
    // With "/mail/in" on disk, "/Mail/IN" starts as result "/" and pos 1. "Mail" is found as
    // "mail", giving "/mail/" and pos 6; "IN" then gives "/mail/in", and pos 9 ends the loop.
    while (pos < native.size()) {
        size_t end = native.find('/', pos);
        if (end == std::string::npos) end = native.size();
        std::string component = native.substr(pos, end - pos);
        std::string exact = result + component;
        std::string found;
        // Empty components (doubled separators), "." and ".." are copied as they are; a directory
        // scan has no match to offer for them.
        if (component.empty() || component == "." || component == ".." || Exists(exact)) {
            result = exact;
        } else if (FindEntry(result, component, found)) {
            result += found;
        } else {
            return result + native.substr(pos);  // rest as given
        }
        if (end < native.size()) result += '/';
        pos = end + 1;
    }
    return result;
}

std::vector<bool> ExistInDirNoCase(const std::string& dir, const std::vector<std::string>& names) {
    CheckPoint = 14006;
    std::string onDisk = FindOnDisk(dir);
    // An empty directory must keep an empty prefix: adding "/" would turn the working directory
    // into the root.
    std::string prefix = onDisk.empty() ? std::string() : onDisk + (onDisk.back() == '/' ? "" : "/");
    std::vector<bool> found(names.size(), false);
    bool all = true;
    for (size_t i = 0; i < names.size(); ++i) {
        found[i] = Exists(prefix + names[i]);
        all = all && found[i];
    }
    // The scan is needed only for names whose exact spelling is absent. If the directory cannot be
    // opened, the exact answers still stand.
    if (all) return found;
    DIR* d = opendir(onDisk.empty() ? "." : onDisk.c_str());
    if (d == nullptr) return found;
    while (const dirent* e = readdir(d)) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (!found[i] && SameIgnoringCase(names[i], e->d_name)) found[i] = true;
        }
    }
    closedir(d);
    return found;
}

bool ListDirectory(const std::string& dir, const std::string& pattern, std::vector<std::string>& names) {
    CheckPoint = 14003;
    const size_t first = names.size();
    std::string onDisk = FindOnDisk(dir);
    DIR* d = opendir(onDisk.empty() ? "." : onDisk.c_str());
    if (d == nullptr) return false;
    while (const dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (WildMatchNoCase(name, pattern)) names.push_back(name);
    }
    closedir(d);
    // The caller's earlier entries in names keep their order; only those added here are sorted.
    std::sort(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
    return true;
}

bool FileExists(const std::string& path) { return Exists(NativePath(path)); }

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string AbsolutePath(const std::string& path) {
    std::string native = NativePath(path);
    if (native.empty() || native[0] == '/') return native;
    char cwd[4096];
    // If the working directory cannot be had, the path comes back still relative.
    if (getcwd(cwd, sizeof cwd) == nullptr) return native;
    return std::string(cwd) + "/" + native;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileModTime(const std::string& path, time_t& mtime) {
    struct stat st;
    if (stat(NativePath(path).c_str(), &st) != 0) return false;
    mtime = st.st_mtime;
    return true;
}

bool FileSize(const std::string& path, long long& size) {
    struct stat st;
    if (stat(NativePath(path).c_str(), &st) != 0) return false;
    size = static_cast<long long>(st.st_size);
    return true;
}

bool SetFileTimes(const std::string& path, time_t atime, time_t mtime) {
    struct timespec times[2];
    times[0].tv_sec = atime;
    times[0].tv_nsec = 0;
    times[1].tv_sec = mtime;
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, NativePath(path).c_str(), times, 0) == 0;
}

int CreateExclusive(const std::string& path, int mode, int* err) {
    CheckPoint = 14004;
    // A name that exists in another case is taken as well: one flag, one file.
    std::string onDisk = FindOnDisk(path);
    // O_EXCL compares only the exact spelling, so the case-blind test has to come first. O_EXCL
    // then decides between two runs creating the same spelling at once.
    if (Exists(onDisk)) {
        *err = EEXIST;
        return -1;
    }
    int fd = open(onDisk.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) *err = errno;
    return fd;
}

namespace {

// TZ was unset until KeepLocalZone set it: commands get it unset as well.
bool zoneAdded = false;

}  // namespace

void KeepLocalZone() {
    // A TZ that the user set is left alone, and zoneAdded stays false so that commands inherit it.
    if (getenv("TZ") != nullptr || setenv("TZ", ":/etc/localtime", 0) != 0) return;
    zoneAdded = true;
    tzset();
}

int RunCommand(const std::string& text, const std::vector<std::string>& extraEnv) {
    CheckPoint = 14005;
    fflush(nullptr);  // keep our buffered output ahead of the command's
    const char* argv[] = {"sh", "-c", text.c_str(), nullptr};
    // Our environment, with the extra entries in place of any of the same name.
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (zoneAdded && strncmp(*e, "TZ=", 3) == 0) continue;
        const char* eq = strchr(*e, '=');
        // The length includes the '=', so "PATH=" (5) does not match an extra entry "PATHS=x".
        const size_t nameLength = eq != nullptr ? static_cast<size_t>(eq - *e) + 1 : strlen(*e);
        bool replaced = false;
        for (const std::string& extra : extraEnv)
            if (extra.compare(0, nameLength, *e, nameLength) == 0) replaced = true;
        if (!replaced) env.push_back(*e);
    }
    // These pointers reach into extraEnv's strings, which must stay unchanged until the spawn has
    // returned.
    for (const std::string& extra : extraEnv) env.push_back(const_cast<char*>(extra.c_str()));
    env.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), env.data()) != 0)
        return -1;
    int status = 0;
    // A signal handler can interrupt the wait; giving up then would lose the exit status and leave
    // the child unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A shell killed by signal 9 gives 137, as shells report it themselves.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}
