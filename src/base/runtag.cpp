/*
 * Marks temporary files with a tag naming the run that made them, "pid.start@host", and deletes
 * those whose run has ended. RunTempName puts the tag into a name, TempNameRunTag cuts it out
 * again, and RunTagEnded compares it with the process now using that id. The start time tells a
 * run from a later process with the same id. A malformed tag, another host or an unreadable status
 * counts as not ended, so the file stays.
 */
#include "runtag.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "checkpoint.h"
#include "log.h"
#include "platform.h"

namespace {

bool ParseNumber(std::string_view text, unsigned long long& value) {
    // Twenty digits is the length of the largest 64-bit value; signs and spaces are refused below.
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    return true;
}

// State letter and start (clock ticks after boot) of process pid; false when
// its status cannot be read.
bool ProcessStatus(long pid, char& state, unsigned long long& start) {
    char path[48];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    std::string_view rest(text, static_cast<size_t>(n));
    // The command name in parentheses may hold anything: fields follow its last ')'.
    size_t paren = rest.rfind(')');
    if (paren == std::string_view::npos) return false;
    rest.remove_prefix(paren + 1);
    // The process id and the command name are fields 1 and 2, so counting resumes at 3, the state.
    // In "7 (a) b) S 1" the last ')' is the one before 'S'.
    for (int field = 3; field <= 22; ++field) {
        size_t begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) return false;
        rest.remove_prefix(begin);
        size_t end = rest.find(' ');
        std::string_view value = rest.substr(0, end);
        if (field == 3) state = value.empty() ? '?' : value[0];
        if (field == 22) return ParseNumber(value, start);
        if (end == std::string_view::npos) return false;
        rest.remove_prefix(end);
    }
    return false;
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    std::string host;
    // The name becomes part of file names, so it is lowered, cut to 64 characters and stripped of
    // odd ones: "Box/1" gives "box_1". Tags are compared with a name made the same way.
    for (const char* p = name; *p && host.size() < 64; ++p) {
        unsigned char c = static_cast<unsigned char>(tolower(static_cast<unsigned char>(*p)));
        host += (isalnum(c) || c == '.' || c == '-' || c == '_') ? static_cast<char>(c) : '_';
    }
    return host;
}

// host points into the text that was parsed, which must outlive this.
struct ParsedTag {
    long pid = 0;
    unsigned long long start = 0;
    std::string_view host;
};

bool ParseTag(std::string_view tag, ParsedTag& out) {
    size_t dot = tag.find('.');
    size_t at = tag.find('@');
    if (dot == std::string_view::npos || at == std::string_view::npos || dot > at || at + 1 == tag.size())
        return false;
    unsigned long long pid;
    // Zero is refused because kill would take it as our whole process group; the upper bound keeps
    // the id within a signed 32-bit pid_t.
    if (!ParseNumber(tag.substr(0, dot), pid) || pid == 0 || pid > 0x7fffffffULL) return false;
    if (!ParseNumber(tag.substr(dot + 1, at - dot - 1), out.start)) return false;
    out.pid = static_cast<long>(pid);
    out.host = tag.substr(at + 1);
    return out.host.find('/') == std::string_view::npos;
}

}  // namespace

const std::string& RunTag() {
    static const std::string tag = [] {
        char state;
        unsigned long long start = 0;
        // A start of 0 means unknown, and RunTagEnded then draws no conclusion from it.
        if (!ProcessStatus(static_cast<long>(getpid()), state, start)) start = 0;
        return std::to_string(getpid()) + "." + std::to_string(start) + "@" + HostName();
    }();
    return tag;
}

bool RunTagEnded(std::string_view tag) {
    ParsedTag t;
    if (!ParseTag(tag, t)) return false;
    static const std::string host = HostName();
    if (t.host != host) return false;  // a run of another machine is not ours to judge
    // Signal 0 only tests whether the process exists. EPERM means that it does, so only ESRCH
    // counts as ended.
    if (kill(static_cast<pid_t>(t.pid), 0) != 0 && errno == ESRCH) return true;
    char state;
    unsigned long long start;
    // Hidden by /proc's mount options, or unreadable: it may well be alive.
    if (!ProcessStatus(t.pid, state, start)) return false;
    // A zombie or dead process still has an entry but will not touch its files again.
    if (state == 'Z' || state == 'X') return true;
    // If the tag says 812.5503 and process 812 now shows start 9100, the id has been reused and
    // the tagged run is over.
    return t.start != 0 && start != t.start;
}

std::string RunTempName(const std::string& before) {
    // Only this run names files with its tag, and each caller makes its file
    // before it asks for another name: the first number not on disk is new.
    const std::string stem = before + ".pondel-" + RunTag() + "-";
    std::string name;
    for (unsigned n = 0; n < 100000; ++n) {
        name = stem + std::to_string(n) + ".tmp";
        struct stat st;
        // lstat does not follow links, so a dangling link also counts as a name in use.
        if (lstat(NativePath(name).c_str(), &st) != 0) break;
    }
    return name;
}

std::string_view TempNameRunTag(std::string_view name) {
    static constexpr std::string_view kMark = ".pondel-";
    static constexpr std::string_view kEnd = ".tmp";
    size_t mark = name.find(kMark);
    if (mark == std::string_view::npos || name.size() < mark + kMark.size() + kEnd.size() ||
        name.substr(name.size() - kEnd.size()) != kEnd)
        return {};
    std::string_view rest = name.substr(mark + kMark.size(), name.size() - mark - kMark.size() - kEnd.size());
    // From "a.pondel-812.5503@my-box-7.tmp" rest is "812.5503@my-box-7". Splitting at the last
    // dash keeps the one in the host and leaves 7 as the number.
    size_t dash = rest.rfind('-');
    unsigned long long n;
    if (dash == std::string_view::npos || !ParseNumber(rest.substr(dash + 1), n)) return {};
    std::string_view tag = rest.substr(0, dash);
    ParsedTag parsed;
    return ParseTag(tag, parsed) ? tag : std::string_view();
}

void RemoveEndedRunTemps(const std::string& dir) {
    CheckPoint = 14521;
    std::vector<std::string> names;
    if (!ListDirectory(dir, "*.tmp", names)) return;
    RemoveEndedRunTempsAmong(dir, names);
}

void RemoveEndedRunTempsAmong(const std::string& dir, const std::vector<std::string>& names) {
    std::string prefix = FindOnDisk(dir);
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    for (const std::string& name : names) {
        std::string_view tag = TempNameRunTag(name);
        // Names without a valid tag are skipped, and so are files of runs still going, this one
        // included.
        if (tag.empty() || !RunTagEnded(tag)) continue;
        std::string path = prefix + name;
        // A failed deletion is passed over; another run may have removed the file first.
        if (unlink(path.c_str()) == 0)
            gLog.Line(105) << "Removed '" << path << "', left by an ended run." << '\n';
    }
}
