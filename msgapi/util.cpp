// File I/O, the area lock, the undo log, and the small text, date and
// checksum helpers both formats use.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "internal.h"

namespace msgapi {

// ---- files ----------------------------------------------------------------

bool ReadAt(int fd, uint64_t off, void* buf, size_t len) {
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
        // pread may deliver less than asked, so the loop goes on from where it stopped. It leaves
        // the descriptor's own position alone.
        ssize_t n = pread(fd, p, len, static_cast<off_t>(off));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The file ended before len bytes were read. That counts as failure, though buf may
        // already be partly filled and errno is not set.
        if (n == 0) return false;
        p += n;
        off += static_cast<uint64_t>(n);
        len -= static_cast<size_t>(n);
    }
    return true;
}

// On failure some of the bytes may already be in the file; Txn::Write relies on its saved entry to
// take them back.
bool WriteAt(int fd, uint64_t off, const void* buf, size_t len) {
    const auto* p = static_cast<const uint8_t*>(buf);
    while (len > 0) {
        ssize_t n = pwrite(fd, p, len, static_cast<off_t>(off));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            // A write of 0 bytes sets no errno, so one is supplied here for callers that report
            // it; trying again could loop forever.
            errno = ENOSPC;
            return false;
        }
        p += n;
        off += static_cast<uint64_t>(n);
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool FileSize(int fd, uint64_t& size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// stat follows symbolic links, so a link to a regular file counts, while a directory does not.
bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool MakeParentDirs(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return true;
    std::string dir = path.substr(0, slash);
    // Creates each level in turn: for "a/b/c.sqd" first "a", then "a/b". Starting at 1 keeps the
    // leading slash of an absolute path from yielding an empty name.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            std::string part = dir.substr(0, i);
            if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

// Returns 1 if the file was created, 0 if the path already existed and -1 on error with errno set.
// The content is written under a temporary name first, so no other program can see the file half
// filled under its real name.
int CreateFileExclusive(const std::string& path, const void* data, size_t len, mode_t mode) {
    // The temporary file lies in the same directory because a hard link can't cross file systems.
    std::string tmpl = path + ".tmpXXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return -1;
    // mkstemp makes 0600; give the file the area's mode less the umask.
    mode_t mask = umask(0);
    // The umask can only be read by setting it, so it is put back at once. It belongs to the whole
    // process.
    umask(mask);
    fchmod(fd, mode & ~mask);
    bool ok = WriteAt(fd, 0, data, len);
    int saved = errno;
    close(fd);
    if (!ok) {
        unlink(tmpl.c_str());
        errno = saved;
        return -1;
    }
    // link fails if the name exists, whereas rename would replace the other program's file. That
    // makes this the step that decides who created it.
    int rc = link(tmpl.c_str(), path.c_str());
    saved = errno;
    // Removes only the temporary name; after a successful link the data lives on under path.
    unlink(tmpl.c_str());
    if (rc == 0) return 1;
    errno = saved;
    return saved == EEXIST ? 0 : -1;
}

// ---- lock -----------------------------------------------------------------

namespace {
unsigned gLockWaitMs = 5000;

// Makes one attempt without waiting. An OFD lock belongs to the open file description, so two
// handles in one process exclude each other, and it still conflicts with classic locks of other
// programs.
bool TryLock(int fd, short type) {
    struct flock fl;
    // For an OFD lock l_pid has to be 0, which the memset ensures.
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
#ifdef F_OFD_SETLK
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    // EINVAL means the kernel doesn't know OFD locks, and the classic call below takes over. Any
    // other error, such as a lock held elsewhere, is the answer itself and stays in errno.
    if (errno != EINVAL) return false;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
#endif
    return fcntl(fd, F_SETLK, &fl) == 0;
}
}  // namespace

unsigned LockWaitMs() { return gLockWaitMs; }

// Returns the previous value so that a caller can restore it.
unsigned MsgSetLockWait(unsigned milliseconds) {
    unsigned old = gLockWaitMs;
    gLockWaitMs = milliseconds;
    return old;
}

// Tries at least once, even with waitMs 0. The pauses double from 100 microseconds to a ceiling of
// 20 ms, so a short lock is noticed soon and a long one costs little processor time. On failure
// errno holds the reason of the last attempt.
bool LockByte0(int fd, bool exclusive, unsigned waitMs) {
    using namespace std::chrono;
    auto deadline = steady_clock::now() + milliseconds(waitMs);
    unsigned sleepUs = 100;
    for (;;) {
        if (TryLock(fd, exclusive ? F_WRLCK : F_RDLCK)) return true;
        // Only these errors mean that waiting can help; for others, such as a bad descriptor, it
        // returns at once.
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
        auto now = steady_clock::now();
        if (now >= deadline) return false;
        // The pause never exceeds the time left, so a last attempt is made when the deadline
        // arrives.
        auto left = duration_cast<microseconds>(deadline - now).count();
        std::this_thread::sleep_for(microseconds(std::min<long long>(sleepUs, left)));
        sleepUs = std::min(sleepUs * 2, 20000u);
    }
}

// Goes through TryLock so that the release uses the same kind of lock as the acquisition.
void UnlockByte0(int fd) { TryLock(fd, F_UNLCK); }

// ---- undo log ---------------------------------------------------------------

namespace {
constexpr uint32_t kJournalMagic = 0x4F444E55u;  // "UNDO"
constexpr uint32_t kJournalEnd = 0x454E4F44u;    // "DONE"
// Magic, file index, offset, old size and length of the old bytes: 28 bytes. With 10 old bytes and
// the 4-byte end mark a record takes 42.
constexpr size_t kJournalHead = 4 + 4 + 8 + 8 + 4;

// The low half goes first; Get64 must read the halves in the same order.
void Put64(uint8_t* p, uint64_t v) {
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

/// Old bytes back, then the old size.
bool Undo(int fd, uint64_t off, const std::vector<uint8_t>& old, uint64_t oldSize) {
    bool ok = true;
    if (!old.empty() && !WriteAt(fd, off, old.data(), old.size())) ok = false;
    uint64_t size = 0;
    // Only a file that has grown is cut back. Appended bytes have no old content, so for them this
    // is the whole undo.
    if (FileSize(fd, size) && size > oldSize && ftruncate(fd, static_cast<off_t>(oldSize)) != 0) ok = false;
    return ok;
}
}  // namespace

bool Txn::Journal(const Entry& e) {
    // An empty path means that no journal is kept on disk; Rollback then works from entries_
    // alone.
    if (journal_.empty()) return true;
    // The record stores the file's index in files_, since a descriptor number means nothing to the
    // process that recovers. RecoverJournal must therefore get its files in the same order.
    size_t file = 0;
    while (file < files_.size() && files_[file] != e.fd) ++file;
    // The journal is created at the first write. O_TRUNC empties one that is already there, so an
    // earlier program's journal must have been recovered before this point.
    if (jfd_ < 0) {
        struct stat st;
        mode_t mode = (!files_.empty() && fstat(files_[0], &st) == 0) ? (st.st_mode & 0666) : 0660;
        jfd_ = open(journal_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (jfd_ < 0) {
            // A directory we may not create files in: go on with the undo log in memory only.
            if (errno == EACCES || errno == EROFS || errno == EPERM) {
                // With the path cleared, later calls return at the top and don't try the open
                // again.
                journal_.clear();
                return true;
            }
            return false;
        }
        jlen_ = 0;
    }
    // One record, written whole before the data it protects; a record cut
    // short is ignored on recovery (its data write never started).
    std::vector<uint8_t> rec(kJournalHead + e.old.size() + 4);
    Put32(rec.data(), kJournalMagic);
    Put32(rec.data() + 4, static_cast<uint32_t>(file));
    Put64(rec.data() + 8, e.off);
    Put64(rec.data() + 16, e.oldSize);
    Put32(rec.data() + 24, static_cast<uint32_t>(e.old.size()));
    if (!e.old.empty()) memcpy(rec.data() + kJournalHead, e.old.data(), e.old.size());
    Put32(rec.data() + kJournalHead + e.old.size(), kJournalEnd);
    if (!WriteAt(jfd_, jlen_, rec.data(), rec.size())) return false;
    jlen_ += rec.size();
    return true;
}

void Txn::DropJournal() {
    if (jfd_ < 0) return;
    // Emptied first: should the unlink fail, an empty journal takes nothing back.
    if (ftruncate(jfd_, 0) == 0) unlink(journal_.c_str());
    close(jfd_);
    jfd_ = -1;
    jlen_ = 0;
}

// The order matters: save the old bytes, journal them, remember the entry, and only then change
// the file. At any moment in between, what is on disk can be taken back.
bool Txn::Write(int fd, uint64_t off, const void* data, size_t len) {
    Entry e;
    e.fd = fd;
    e.off = off;
    if (!FileSize(fd, e.oldSize)) return false;
    if (off < e.oldSize) {
        // Only bytes that exist can be saved. Writing 30 bytes at offset 90 of a 100-byte file
        // keeps 10; the undo puts those back and cuts the file to 100.
        size_t keep = static_cast<size_t>(std::min<uint64_t>(len, e.oldSize - off));
        e.old.resize(keep);
        if (!ReadAt(fd, off, e.old.data(), keep)) return false;
    }
    if (!Journal(e)) {
        // Rollback makes system calls of its own, so errno is kept for the caller. This entry
        // isn't in the list yet, which is right because its data write never began.
        int saved = errno;
        Rollback();
        errno = saved;
        return false;
    }
    // Added before the write, because a write that fails halfway has already changed the file.
    entries_.push_back(std::move(e));
    if (!WriteAt(fd, off, data, len)) {
        int saved = errno;
        Rollback();
        errno = saved;
        return false;
    }
    return true;
}

bool Txn::Rollback() {
    bool ok = true;
    // Newest first: where two writes overlap, the older entry holds the original bytes and must be
    // written last.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (!Undo(it->fd, it->off, it->old, it->oldSize)) ok = false;
    entries_.clear();
    if (ok) {
        DropJournal();
    } else if (jfd_ >= 0) {
        close(jfd_);  // left for the next program to take back
        jfd_ = -1;
    }
    return ok;
}

// Removing the journal is what makes the changes final. Until then a recovery would still undo
// them.
void Txn::Commit() {
    entries_.clear();
    DropJournal();
}

// A Txn that goes out of scope without Commit takes its writes back, so every successful path has
// to call Commit. After Commit or Rollback there is nothing left to do here.
Txn::~Txn() {
    if (!entries_.empty() || jfd_ >= 0) Rollback();
}

// Undoes what an interrupted program left behind; true also when there is no journal. It can't
// tell an abandoned journal from one in use, so the caller must keep other writers out meanwhile.
bool RecoverJournal(const std::string& journal, const std::vector<int>& files) {
    int jfd = open(journal.c_str(), O_RDONLY | O_CLOEXEC);
    if (jfd < 0) return errno == ENOENT;
    uint64_t size = 0;
    std::vector<uint8_t> buf;
    bool ok = FileSize(jfd, size) && size <= 0xFFFFFFFFull;
    if (ok) {
        buf.resize(static_cast<size_t>(size));
        ok = size == 0 || ReadAt(jfd, 0, buf.data(), buf.size());
    }
    close(jfd);
    if (!ok) return false;
    struct Rec {
        size_t file;
        uint64_t off, oldSize;
        std::vector<uint8_t> old;
    };
    std::vector<Rec> recs;
    size_t at = 0;
    // Reads records until the data ends or one is incomplete. Nothing is undone before all of them
    // have been read.
    while (buf.size() - at >= kJournalHead + 4) {
        const uint8_t* p = buf.data() + at;
        uint32_t n = Get32(p + 24);
        // n comes from the file, so it is compared with the bytes left and not added to a
        // position. With 40 bytes left, n may be at most 8.
        if (Get32(p) != kJournalMagic || n > buf.size() - at - kJournalHead - 4) break;
        if (Get32(p + kJournalHead + n) != kJournalEnd) break;
        size_t file = Get32(p + 4);
        // A record for a file the caller did not pass makes the whole recovery fail, with the
        // journal kept.
        if (file >= files.size()) return false;
        recs.push_back(Rec{file, Get64(p + 8), Get64(p + 16), std::vector<uint8_t>(p + kJournalHead, p + kJournalHead + n)});
        at += kJournalHead + n + 4;
    }
    for (auto it = recs.rbegin(); it != recs.rend(); ++it)
        if (!Undo(files[it->file], it->off, it->old, it->oldSize)) return false;
    // Reached only when every record was undone. After an earlier failure the journal stays, and a
    // new attempt may repeat all steps, since writing the same old bytes again does no harm.
    return unlink(journal.c_str()) == 0 || errno == ENOENT;
}

// ---- text -------------------------------------------------------------------

void SetField(char* field, size_t size, std::string_view text, bool keepNul) {
    // Longer text is cut: for a 36-byte field 35 characters with keepNul, all 36 without. With
    // keepNul size must be at least 1. The rest of the field is zeroed, so no older content stays
    // behind.
    size_t n = std::min(text.size(), keepNul ? size - 1 : size);
    memset(field, 0, size);
    memcpy(field, text.data(), n);
}

unsigned LeadingNumber(std::string_view text) {
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Stopping here keeps the multiplication far from overflow. Text that doesn't start with a
        // digit gives 0.
        if (v > 0xFFFFFF) break;
    }
    return v;
}

namespace {
// Moves i past all the digits, though the value stops growing once it reaches 0x10000000 so that
// it can't overflow. Without a digit i stays where it was and the result is false.
bool Digits(std::string_view t, size_t& i, unsigned& out) {
    size_t start = i;
    unsigned v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        if (v < 0x10000000) v = v * 10 + static_cast<unsigned>(t[i] - '0');
        ++i;
    }
    out = v;
    return i > start;
}
}  // namespace

// Returns the number of characters used, 0 if there is no address. Only the parts present in the
// text are set and the rest of a keeps its values: "5020/1" leaves the zone alone, "7" sets just
// the node and ".3" just the point.
size_t ParseAddress(std::string_view t, NETADDR& a) {
    size_t i = 0;
    unsigned n1 = 0, n2 = 0, n3 = 0;
    bool any = false;
    if (Digits(t, i, n1)) {
        any = true;
        if (i < t.size() && t[i] == ':') {
            // save is the colon's position. After "2:" i is save + 1, so only the zone is set;
            // after "2:5020" it lies further on and the net is set too.
            size_t save = i++;
            if (Digits(t, i, n2) && i < t.size() && t[i] == '/') {
                ++i;
                a.zone = static_cast<uint16_t>(n1);
                a.net = static_cast<uint16_t>(n2);
                if (Digits(t, i, n3)) a.node = static_cast<uint16_t>(n3);
            } else if (i > save + 1) {  // "zone:net" without node
                a.zone = static_cast<uint16_t>(n1);
                a.net = static_cast<uint16_t>(n2);
            } else {
                a.zone = static_cast<uint16_t>(n1);
            }
        } else if (i < t.size() && t[i] == '/') {
            ++i;
            a.net = static_cast<uint16_t>(n1);
            if (Digits(t, i, n3)) a.node = static_cast<uint16_t>(n3);
        } else {
            a.node = static_cast<uint16_t>(n1);
        }
    }
    if (i < t.size() && t[i] == '.') {
        size_t save = i++;
        unsigned p = 0;
        if (Digits(t, i, p)) {
            a.point = static_cast<uint16_t>(p);
            any = true;
        } else {
            // A dot without digits behind it is not part of the address, so "2:5020/1." uses 8
            // characters.
            i = save;
        }
    }
    // A domain is skipped but counted, so a caller can go on right behind it: "2:5020/1@fidonet"
    // uses 16.
    if (any && i < t.size() && t[i] == '@') {
        while (i < t.size() && t[i] != ' ' && t[i] != '\r' && t[i] != '\x01' && t[i] != '\0') ++i;
    }
    return any ? i : 0;
}

std::string FormatAddress(const NETADDR& a, bool withPoint) {
    char buf[48];
    if (withPoint && a.point != 0)
        snprintf(buf, sizeof buf, "%u:%u/%u.%u", a.zone, a.net, a.node, a.point);
    else
        snprintf(buf, sizeof buf, "%u:%u/%u", a.zone, a.net, a.node);
    return buf;
}

// ---- ConvertControlInfo -----------------------------------------------------

namespace {
/// Value of the first kludge "^A" + name in ctrl: up to CR, ^A, NUL or the end.
bool FindKludge(std::string_view ctrl, std::string_view name, std::string_view& value) {
    size_t pos = 0;
    while ((pos = ctrl.find('\x01', pos)) != std::string_view::npos) {
        ++pos;
        // Compares only as many characters as name has, directly after the ^A. The value therefore
        // begins with whatever follows the name, usually a blank, which callers skip.
        if (ctrl.substr(pos, name.size()) == name) {
            size_t start = pos + name.size();
            size_t end = start;
            while (end < ctrl.size() && ctrl[end] != '\r' && ctrl[end] != '\x01' && ctrl[end] != '\0') ++end;
            value = ctrl.substr(start, end - start);
            return true;
        }
    }
    return false;
}

std::string_view SkipBlanks(std::string_view v) {
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    return v.substr(i);
}
}  // namespace

void ConvertControlInfo(const char* ctrl, uint32_t len, NETADDR* orig, NETADDR* dest) {
    msgapierr = MERR_NONE;
    if (!ctrl || !orig || !dest) return;
    std::string_view c(ctrl, len);
    // len may include a terminating NUL, as WriteNew's lengths do, so the text ends at the first
    // one.
    size_t nul = c.find('\0');
    if (nul != std::string_view::npos) c = c.substr(0, nul);
    std::string_view v;
    if (FindKludge(c, "INTL", v)) {
        v = SkipBlanks(v);
        // Parsing works on copies that start with the header's values, so a rejected INTL line
        // leaves the header untouched.
        NETADDR d = *dest, o = *orig;
        size_t used = ParseAddress(v, d);
        if (used > 0) {
            v = SkipBlanks(v.substr(used));
            size_t used2 = ParseAddress(v, o);
            // The line is believed only if net and node on both sides match the header. With
            // 5020/2 and 5020/1 there, "2:5020/2 2:5020/1" supplies zone 2 to both; the
            // destination comes first in the line.
            if (used2 > 0 && d.net == dest->net && d.node == dest->node && o.net == orig->net &&
                o.node == orig->node) {
                *dest = d;
                *orig = o;
            }
        }
    }
    // Done after INTL, so a point given here replaces one from that line.
    if (FindKludge(c, "FMPT", v)) orig->point = static_cast<uint16_t>(LeadingNumber(SkipBlanks(v)));
    if (FindKludge(c, "TOPT", v)) dest->point = static_cast<uint16_t>(LeadingNumber(SkipBlanks(v)));
}

void ConvertControlInfo(const char* ctrl, NETADDR* orig, NETADDR* dest) {
    // A null ctrl gets length 0, and the other overload returns for it without touching the
    // addresses.
    ConvertControlInfo(ctrl, ctrl ? static_cast<uint32_t>(strlen(ctrl)) : 0, orig, dest);
}

// ---- dates ------------------------------------------------------------------

namespace {
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Compares three letters, ignoring case, and returns 1 to 12, or 0 if nothing matches.
int MonthIndex(const char* name) {
    for (int i = 0; i < 12; ++i)
        if (strncasecmp(name, kMonths[i], 3) == 0) return i + 1;
    return 0;
}

int CurrentYear() {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

// Places a two-digit year within 50 years of the current one. If that is 2024, 75 becomes 1975 but
// 73 becomes 2073. Values from 100 up are taken as full years.
int WindowYear(int yy) {
    if (yy >= 100) return yy;
    int cur = CurrentYear();
    int y = 1900 + yy;
    while (y < cur - 50) y += 100;
    while (y > cur + 50) y -= 100;
    return y;
}
}  // namespace

// Packs the fields as DOS does: seven bits for the year since 1980, and seconds halved to fit five
// bits. 2024-03-05 13:14:14 gives date 0x5865 and time 0x69C7. Earlier years give the zero stamp;
// later than 2107 is held at 2107, as 127 is the largest year offset.
Stamp MakeStamp(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1980) return Stamp{};
    if (year > 2107) year = 2107;
    Stamp s;
    s.date = static_cast<uint16_t>(((year - 1980) << 9) | ((month & 0x0F) << 5) | (day & 0x1F));
    s.time = static_cast<uint16_t>(((hour & 0x1F) << 11) | ((minute & 0x3F) << 5) | ((second / 2) & 0x1F));
    return s;
}

Stamp StampFromTime(std::time_t t) {
    struct tm tm;
    if (!localtime_r(&t, &tm)) return Stamp{};
    return MakeStamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::time_t StampToTime(Stamp s) {
    // An unset stamp or one with an impossible month or day gives -1, as mktime itself does on
    // failure.
    if (s.IsZero() || s.Month() < 1 || s.Month() > 12 || s.Day() < 1) return -1;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = static_cast<int>(s.Year()) - 1900;
    tm.tm_mon = static_cast<int>(s.Month()) - 1;
    tm.tm_mday = static_cast<int>(s.Day());
    tm.tm_hour = static_cast<int>(s.Hour());
    tm.tm_min = static_cast<int>(s.Minute());
    tm.tm_sec = static_cast<int>(s.Second());
    // -1 lets mktime work out whether summer time applied on that date.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

Stamp NowStamp() { return StampFromTime(time(nullptr)); }

void FormatFtscDate(Stamp s, char out[XMSG_DATE_SIZE]) {
    unsigned mon = s.Month();
    const char* m = (mon >= 1 && mon <= 12) ? kMonths[mon - 1] : "Jan";
    char buf[64];
    // The remainders keep each number at two digits, so damaged stamps can't lengthen the text.
    // The normal result looks like "05 Mar 24  13:14:14".
    snprintf(buf, sizeof buf, "%02u %s %02u  %02u:%02u:%02u", s.Day() % 100, m, s.Year() % 100, s.Hour() % 100,
             s.Minute() % 100, s.Second() % 100);
    memset(out, 0, XMSG_DATE_SIZE);
    memcpy(out, buf, std::min<size_t>(strlen(buf), XMSG_DATE_SIZE - 1));
}

bool ParseFtscDate(std::string_view text, Stamp& out) {
    // sscanf needs a terminated string, which a string_view doesn't promise.
    std::string t(text.substr(0, std::min<size_t>(text.size(), 40)));
    int d = 0, y = 0, h = 0, mi = 0, s = 0, mo = 0;
    char mon[4] = {0}, wday[4] = {0};
    // Tries three layouts in turn: "05 Mar 24  13:14:14", then "Tue  5 Mar 24 13:14", then
    // month/day/year with slashes. Accepting five fields makes the seconds optional in the first
    // and last, where s keeps its 0.
    if (sscanf(t.c_str(), "%d %3s %d %d:%d:%d", &d, mon, &y, &h, &mi, &s) >= 5 && (mo = MonthIndex(mon)) != 0) {
    } else if (sscanf(t.c_str(), "%3s %d %3s %d %d:%d", wday, &d, mon, &y, &h, &mi) == 6 &&
               (mo = MonthIndex(mon)) != 0) {
        s = 0;
    } else if (sscanf(t.c_str(), "%d/%d/%d %d:%d:%d", &mo, &d, &y, &h, &mi, &s) >= 5) {
    } else {
        return false;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return false;
    y = WindowYear(y);
    // Checked here because MakeStamp would turn a year outside this range into a zero stamp or
    // into 2107 without reporting it.
    if (y < 1980 || y > 2107) return false;
    out = MakeStamp(y, mo, d, h, mi, s);
    return true;
}

// Fills whichever of the two dates is missing from the other. A stamp that is set is never
// changed, and neither is text that is present, even if it can't be parsed; the stamp then becomes
// the current time.
void NormalizeDates(XMSG& hdr) {
    std::string_view text = FieldView(hdr.ftsc_date, XMSG_DATE_SIZE);
    if (hdr.date_written.IsZero()) {
        Stamp s;
        if (!text.empty() && ParseFtscDate(text, s))
            hdr.date_written = s;
        else
            hdr.date_written = NowStamp();
    }
    if (text.empty()) FormatFtscDate(hdr.date_written, hdr.ftsc_date);
}

uint32_t StampToJamTime(Stamp s) {
    if (s.IsZero()) return 0;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = static_cast<int>(s.Year()) - 1900;
    tm.tm_mon = static_cast<int>(s.Month()) - 1;
    tm.tm_mday = static_cast<int>(s.Day());
    tm.tm_hour = static_cast<int>(s.Hour());
    tm.tm_min = static_cast<int>(s.Minute());
    tm.tm_sec = static_cast<int>(s.Second());
    // timegm takes the clock fields as they stand, with no time zone shift. JamTimeToStamp uses
    // gmtime_r to match, so a stamp comes back unchanged whatever the local zone is.
    time_t t = timegm(&tm);
    return t < 0 ? 0 : static_cast<uint32_t>(t);
}

// 0 falls in 1970, for which MakeStamp returns the zero stamp, so an unset date stays unset in
// both directions.
Stamp JamTimeToStamp(uint32_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    if (!gmtime_r(&tt, &tm)) return Stamp{};
    return MakeStamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

uint32_t JamNow() {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // The local clock time is passed through timegm on purpose: the result is on the same scale as
    // StampToJamTime, not true UTC seconds.
    time_t t = timegm(&tm);
    return t < 0 ? 0 : static_cast<uint32_t>(t);
}

// ---- checksums --------------------------------------------------------------

namespace {
struct CrcTable {
    uint32_t t[256];
    CrcTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Eight shifts, one per bit, of the reflected CRC-32 polynomial, so JamCrc needs only
            // one table lookup per byte.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
    }
};
// Filled during static initialisation, so JamCrc must not be called from the initialiser of a
// global in another source file.
const CrcTable kCrc;

// Changes only A to Z and doesn't depend on the locale; bytes above 127 stay as they are, which
// keeps checksums equal on every system.
inline uint8_t Lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }
}  // namespace

// Names that differ only in ASCII case give the same value. The usual final inversion of CRC-32 is
// left out, so empty input gives 0xFFFFFFFF.
uint32_t JamCrc(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : bytes) crc = kCrc.t[(crc ^ Lower(static_cast<uint8_t>(ch))) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Case is ignored here too, and a NUL ends the name. "ab" and "AB" both give 0x61, then 0x610 +
// 0x62 = 0x672.
uint32_t SquishHash(std::string_view name) {
    uint32_t h = 0;
    for (char ch : name) {
        uint8_t c = Lower(static_cast<uint8_t>(ch));
        if (c == 0) break;
        h = (h << 4) + c;
        uint32_t g = h & 0xF0000000u;
        if (g != 0) {
            h |= g >> 24;
            h |= g;
        }
    }
    // Clears the top bit, so the result always fits in 31 bits.
    return h & 0x7FFFFFFFu;
}

}  // namespace msgapi
