#include "busyflag.h"

#include <charconv>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "checkpoint.h"
#include "fileutil.h"
#include "log.h"
#include "runctl.h"
#include "runtag.h"

// Our flag's text: the process id on the first line, as binkd writes its own,
// then "Pondel " and the run tag, which tells our flags from anyone else's
// and says whether the run that made it still lives. Then a line for every
// routed message not yet deleted from its base:
//   Message <offset> <new> <dev> <ino> <size> <mtime s> <mtime ns> <bundle path>TAB<message file>
// offset: where the message begins in the bundle; new: 1 when the bundle
// was made for it.

namespace {

// A flag's text taken apart; ours only when it has our form.
struct FlagText {
    bool ours = false;
    long pid = 0;
    std::string tag;
    std::string record;  // the lines after the identity
};

FlagText ParseFlagText(const std::string& text) {
    FlagText f;
    size_t line1 = text.find('\n');
    if (line1 == std::string::npos || line1 == 0 || line1 > 10) return f;
    std::string pid = text.substr(0, line1);
    if (!AllDigits(pid)) return f;
    static const std::string kMark = "Pondel ";
    size_t line2 = text.find('\n', line1 + 1);
    if (line2 == std::string::npos || text.compare(line1 + 1, kMark.size(), kMark) != 0) return f;
    f.tag = text.substr(line1 + 1 + kMark.size(), line2 - line1 - 1 - kMark.size());
    // The tag names the same process as the first line.
    if (f.tag.compare(0, pid.size() + 1, pid + ".") != 0) return f;
    f.pid = strtol(pid.c_str(), nullptr, 10);
    f.ours = true;
    f.record = text.substr(line2 + 1);
    return f;
}

struct InFlight {
    long long offset = 0;
    bool newBundle = false;
    unsigned long long dev = 0, ino = 0, size = 0, mtimeSec = 0, mtimeNsec = 0;
    std::string bundle;
    std::string message;
};

// The record's whole lines that have our form; anything else is passed over.
std::vector<InFlight> ParseRecord(const std::string& record) {
    std::vector<InFlight> entries;
    size_t pos = 0;
    while (pos < record.size()) {
        const size_t end = record.find('\n', pos);
        if (end == std::string::npos) break;
        const std::string line = record.substr(pos, end - pos);
        pos = end + 1;
        InFlight r;
        int isNew = 0, used = 0;
        if (sscanf(line.c_str(), "Message %lld %d %llu %llu %llu %llu %llu %n", &r.offset, &isNew, &r.dev, &r.ino,
                   &r.size, &r.mtimeSec, &r.mtimeNsec, &used) != 7 || used <= 0)
            continue;
        const std::string paths = line.substr(static_cast<size_t>(used));
        const size_t tab = paths.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 >= paths.size() || r.offset < 2) continue;
        r.newBundle = isNew == 1;
        r.bundle = paths.substr(0, tab);
        r.message = paths.substr(tab + 1);
        entries.push_back(std::move(r));
    }
    return entries;
}

bool SameMessageFile(const struct stat& st, const InFlight& r) {
    return S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_dev) == r.dev &&
           static_cast<unsigned long long>(st.st_ino) == r.ino && static_cast<unsigned long long>(st.st_size) == r.size &&
           static_cast<unsigned long long>(st.st_mtim.tv_sec) == r.mtimeSec &&
           static_cast<unsigned long long>(st.st_mtim.tv_nsec) == r.mtimeNsec;
}

// Whether the message file of the record is still in its base, under its
// name or renamed within its directory (a renumbering).
bool MessageStillThere(const InFlight& r) {
    struct stat st;
    if (lstat(r.message.c_str(), &st) == 0 && SameMessageFile(st, r)) return true;
    size_t slash = r.message.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : r.message.substr(0, slash);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (const dirent* e = readdir(d)) {
        if (lstat((dir + "/" + e->d_name).c_str(), &st) == 0 && SameMessageFile(st, r)) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// The messages of one bundle from first on, in the order they went in: the
// last ones still in their bases come back out (their deletes, done in
// order, had not reached them). One still there before one that is gone
// stays in the bundle: cutting it out would take the later one too.
void SettleBundle(const std::vector<InFlight>& all, const std::string& bundle) {
    std::vector<const InFlight*> entries;
    for (const InFlight& r : all)
        if (r.bundle == bundle) entries.push_back(&r);
    size_t cut = entries.size();
    while (cut > 0 && MessageStillThere(*entries[cut - 1])) --cut;
    if (cut == entries.size()) return;
    const InFlight& first = *entries[cut];
    if (cut == 0 && first.newBundle) {
        if (unlink(bundle.c_str()) == 0)
            gLog.Line(105) << "Message " << first.message << " taken back: '" << bundle << "' deleted" << '\n';
        return;
    }
    int fd = open(bundle.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && st.st_size >= first.offset + 2;
    // The terminator back where the first of them began, then nothing after it.
    if (ok) ok = WriteAllAt(fd, std::string(2, '\0'), static_cast<off_t>(first.offset));
    if (ok) ok = ftruncate(fd, static_cast<off_t>(first.offset + 2)) == 0;
    close(fd);
    const size_t count = entries.size() - cut;
    if (ok)
        gLog.Line(105) << "Message " << first.message << (count > 1 ? " and " + std::to_string(count - 1) + " after it" : "")
                       << " taken back out of '" << bundle << "'" << '\n';
    else
        gLog.Line(105) << "Unable to take message " << first.message << " back out of '" << bundle << "'" << '\n';
}

// The whole text of a flag (records can be long); empty when unreadable.
std::string ReadFlag(int fd) {
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace

std::string FlagIdentity() {
    return std::to_string(getpid()) + "\nPondel " + RunTag() + "\n";
}

bool WriteAllAt(int fd, const std::string& data, off_t offset) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool PlaceFlag(const std::string& flag, const std::string& content, int& fd, int* err) {
    std::string temp = RunTempName(flag);
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *err = errno;
        return false;
    }
    bool written = WriteAllAt(fd, content, 0);
    int code = errno;
    if (written && link(temp.c_str(), flag.c_str()) == 0) {
        unlink(temp.c_str());
        return true;
    }
    if (written) code = errno;
    unlink(temp.c_str());
    close(fd);
    fd = -1;
    if (!written || (code != EPERM && code != ENOTSUP && code != EOPNOTSUPP && code != ENOSYS)) {
        *err = code;
        return false;
    }
    // No hard links on this file system: exclusive creation, then the text.
    fd = open(flag.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *err = errno;
        return false;
    }
    if (WriteAllAt(fd, content, 0)) return true;
    *err = errno;
    unlink(flag.c_str());
    close(fd);
    fd = -1;
    return false;
}

void SettleInFlight(const std::string& record) {
    CheckPoint = 61035;
    const std::vector<InFlight> entries = ParseRecord(record);
    std::vector<std::string> bundles;
    for (const InFlight& r : entries)
        if (std::find(bundles.begin(), bundles.end(), r.bundle) == bundles.end()) bundles.push_back(r.bundle);
    for (const std::string& bundle : bundles) SettleBundle(entries, bundle);
}

std::string InFlightLine(long long offset, bool newBundle, const struct stat& file, const std::string& bundle,
                         const std::string& message) {
    // A tab or newline would break the line apart (one search per byte, not find_first_of's per character).
    for (const std::string* name : {&bundle, &message})
        if (name->find('\t') != std::string::npos || name->find('\n') != std::string::npos) return std::string();
    // "Message <offset> <new> <dev> <ino> <size> <mtime s> <ns> " (one line per routed message: no printf)
    char ids[160];
    char* p = ids;
    char* const end = ids + sizeof ids;
    auto number = [&](auto n) {
        p = std::to_chars(p, end - 1, n).ptr;  // room for the blank after it, always
        *p++ = ' ';
    };
    static constexpr std::string_view kMessage = "Message ";
    p = std::copy(kMessage.begin(), kMessage.end(), p);
    number(offset);
    number(newBundle ? 1 : 0);
    number(static_cast<unsigned long long>(file.st_dev));
    number(static_cast<unsigned long long>(file.st_ino));
    number(static_cast<unsigned long long>(file.st_size));
    number(static_cast<unsigned long long>(file.st_mtim.tv_sec));
    number(static_cast<unsigned long long>(file.st_mtim.tv_nsec));
    std::string line(ids, static_cast<size_t>(p - ids));
    line += bundle;
    line += '\t';
    line += message;
    line += '\n';
    return line;
}

bool IsEndedRunFlag(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    FlagText text = ParseFlagText(ReadFlag(fd));
    close(fd);
    return text.ours && RunTagEnded(text.tag);
}

bool TakeEndedFlag(const std::string& existing, const std::string& flag, int& fd, std::string& record) {
    CheckPoint = 61034;
    int old = open(existing.c_str(), O_RDONLY | O_CLOEXEC);
    if (old < 0) return false;
    // Another run judging the same flag now waits its turn, and then finds it replaced.
    if (flock(old, LOCK_EX | LOCK_NB) != 0) {
        close(old);
        return false;
    }
    FlagText text = ParseFlagText(ReadFlag(old));
    struct stat judged, now;
    if (!text.ours || !RunTagEnded(text.tag) || fstat(old, &judged) != 0 || lstat(existing.c_str(), &now) != 0 ||
        judged.st_dev != now.st_dev || judged.st_ino != now.st_ino) {
        close(old);
        return false;
    }
    const std::string content = FlagIdentity() + text.record;
    int error = 0;
    bool taken;
    if (existing == flag) {
        // Ours replaces it in one step: the link is never without a flag, and
        // the record of the ended run never without a file.
        const std::string temp = RunTempName(flag);
        fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        taken = fd >= 0 && WriteAllAt(fd, content, 0) && rename(temp.c_str(), flag.c_str()) == 0;
        error = errno;
        if (!taken && fd >= 0) {
            close(fd);
            fd = -1;
            unlink(temp.c_str());
        }
    } else {
        // Another letter case: ours beside it, then the old one goes.
        taken = PlaceFlag(flag, content, fd, &error) && (unlink(existing.c_str()) == 0 || errno == ENOENT);
        if (!taken && fd >= 0) {
            unlink(flag.c_str());
            close(fd);
            fd = -1;
        }
    }
    close(old);
    if (!taken) {
        gLog.Line(105) << "CreateBusyFlag: unable to take over '" << existing << "', Errno: " << error << '\n';
        return false;
    }
    gLog.Line(100) << "Busy flag '" << existing << "' of ended Pondel process " << text.pid << " removed." << '\n';
    record = text.record;
    return true;
}
