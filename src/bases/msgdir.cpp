/*
 * Serves a directory of numbered message files, each a fixed binary header followed by text.
 * Rewind lists the directory into the PresenceMap, sorted by number, and Next walks its positions;
 * a deleted entry stays there marked absent, so positions hold during a scan. ReadMsg fills a
 * Message from the current file and records which file it was, which CurrentFile and
 * DeleteMsgLater depend on. Stores and rewrites go to a temporary file that is renamed once
 * complete, so a message name is given only to a fully written file. Set comes first, then Rewind
 * before Next.
 */
#include "msgdir.h"
#include "deferredunlinks.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "checkpoint.h"
#include "fileutil.h"
#include "log.h"
#include "message.h"
#include "msgtext.h"
#include "platform.h"
#include "runctl.h"
#include "runtag.h"

// ---------------------------------------------------------------- helpers

namespace {

uint32_t Get16(const unsigned char* p) { return p[0] | (p[1] << 8); }

uint32_t Get32(const unsigned char* p) {
    // The top byte is made unsigned before its shift; as an int, a value of 0x80 or more would run
    // into the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Keeps the low 16 bits only, so 70000 is stored as 4464.
void Put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Field text up to its first zero byte.
std::string_view FieldText(const unsigned char* p, size_t size) {
    const char* s = reinterpret_cast<const char*>(p);
    return std::string_view(s, strnlen(s, size));
}

// Copies at most size - 1 bytes and zeroes the rest, so the field ends in a zero and keeps nothing
// from before: a 40-byte name in a 36-byte field is cut to 35.
void PutField(unsigned char* p, size_t size, const char* text) {
    size_t n = strnlen(text, size - 1);
    memcpy(p, text, n);
    memset(p + n, 0, size - n);
}

// Reads up to room bytes, stopping once at least len have come; the count
// read (under len only at end of file), or -1.
ssize_t ReadAtLeast(const DiskInterface& disk, int fd, char* buf, size_t len, size_t room) {
    size_t got = 0;
    while (got < len) {
        // Asks for all the remaining room, not just what len still lacks, so one call can bring
        // the header and the text behind it; room must not be smaller than len.
        ssize_t n = disk.Read(fd, buf + got, room - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Reads up to len bytes; the count read (short only at end of file), or -1.
ssize_t ReadFull(const DiskInterface& disk, int fd, char* buf, size_t len) {
    return ReadAtLeast(disk, fd, buf, len, len);
}

bool WriteFull(const DiskInterface& disk, int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = disk.Write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// The file's whole contents; false with errno set when it cannot be read
// (EFBIG past kMaxMessageFile).
bool ReadWholeFile(const DiskInterface& disk, int fd, std::string& out) {
    // The second seek goes back so that the read starts at byte 0. The limit is tested before the
    // buffer is allocated.
    off_t end = disk.Lseek(fd, 0, SEEK_END);
    if (end < 0 || disk.Lseek(fd, 0, SEEK_SET) < 0) return false;
    if (end > static_cast<off_t>(kMaxMessageFile)) {
        errno = EFBIG;
        return false;
    }
    char* buf = new (std::nothrow) char[static_cast<size_t>(end) + 1];
    CheckAlloc(buf);
    std::unique_ptr<char[]> owner(buf);
    ssize_t got = ReadFull(disk, fd, buf, static_cast<size_t>(end));
    if (got < 0) return false;
    out.assign(buf, static_cast<size_t>(got));
    return true;
}

// Moves from onto to unless to exists; 0 or the error number.
int MoveNoReplace(const std::string& from, const std::string& to) {
    // The kernel tests and renames in one step, so two programs after the same number cannot
    // overwrite each other. EINVAL and ENOSYS mean that the flag or the call is not supported; any
    // other error is final.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system cannot refuse a replace by itself: a hard link can.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return errno;
    if (access(to.c_str(), F_OK) == 0) return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Every directory along path, from the root down.
void MakeDirs(const std::string& path) {
    // Cuts the path at each slash and at its end: "/a/b" makes "/a", then "/a/b". A part that
    // exists is no error; Set checks the result with DirExists.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            gLog.Line(105) << "Unable to create directory '" << part << "', Errno: " << errno << '\n';
    }
}

// "N.msg" whose N is a number too large for 32 bits.
bool NumberTooLarge(const std::string& name) {
    size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot != 4) return false;
    std::string stem = name.substr(0, dot);
    size_t first = stem.find_first_not_of('0');
    // Leading zeros do not count: "0004294967295" still fits, "4294967296" does not. At ten digits
    // each, text order is the same as number order.
    return AllDigits(stem) && first != std::string::npos && stem.size() - first >= 10 &&
           (stem.size() - first > 10 || stem.substr(first) > "4294967295");
}

}  // namespace

std::string MsgFileName(uint32_t n) { return std::to_string(n) + ".msg"; }

// Accepts digits, a dot and msg in any case, so "7.msg", "7.MSG" and "007.msg" all give 7. Zero is
// refused, which leaves 0 free to mean no message, as in Current. n is set only on success.
bool MsgNumberOf(std::string_view name, uint32_t& n) {
    size_t dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos) return false;
    std::string_view ext = name.substr(dot);
    if (ext.size() != 4 || (ext[1] | 0x20) != 'm' || (ext[2] | 0x20) != 's' || (ext[3] | 0x20) != 'g')
        return false;
    uint64_t value = 0;
    for (size_t i = 0; i < dot; ++i) {
        char c = name[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the name is.
        if (value > std::numeric_limits<uint32_t>::max()) return false;
    }
    if (value == 0) return false;
    n = static_cast<uint32_t>(value);
    return true;
}

// ---------------------------------------------------------------- PresenceMap

void PresenceMap::Clear() {
    entries_.clear();
    entries_.shrink_to_fit();
    oddNames_.clear();
    pendingOdd_.clear();
}

// A name other than the plain "N.msg" is odd and is kept as text on the side, since it cannot be
// rebuilt from the number. Entries are neither sorted nor unique until Finish.
void PresenceMap::Add(uint32_t number, std::string_view diskName) {
    bool odd = diskName != MsgFileName(number);
    entries_.push_back({number, true, odd});
    if (odd) pendingOdd_.emplace_back(number, std::string(diskName));
}

// Leaves one entry per number and returns the names that lose. Of "7.msg" and "7.MSG" the plain
// one is kept. "007.msg" and "7.MSG" are both odd, so the first in text order, "007.msg", goes to
// oddNames_ and the other loses.
std::vector<std::string> PresenceMap::Finish() {
    std::vector<std::string> losers;
    // Plain names sort before odd ones of the same number, so they win.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.number != b.number ? a.number < b.number : a.oddName < b.oddName;
    });
    std::sort(pendingOdd_.begin(), pendingOdd_.end());
    size_t odd = 0;
    size_t out = 0;
    // entries_ and pendingOdd_ are both in number order, so one index into each is enough. out
    // never passes i, so the compaction overwrites only entries already handled.
    for (size_t i = 0; i < entries_.size();) {
        uint32_t n = entries_[i].number;
        Entry kept = entries_[i];
        size_t j = i;
        while (j < entries_.size() && entries_[j].number == n) ++j;
        bool keptOdd = kept.oddName;
        for (; odd < pendingOdd_.size() && pendingOdd_[odd].first == n; ++odd) {
            if (keptOdd) {
                oddNames_[n] = std::move(pendingOdd_[odd].second);
                keptOdd = false;
            } else {
                losers.push_back(std::move(pendingOdd_[odd].second));
            }
        }
        if (!kept.oddName) {
            for (size_t k = i + 1; k < j; ++k)
                if (!entries_[k].oddName) losers.push_back(MsgFileName(n));
        }
        entries_[out++] = kept;
        i = j;
    }
    entries_.resize(out);
    pendingOdd_.clear();
    pendingOdd_.shrink_to_fit();
    return losers;
}

size_t PresenceMap::FirstPresentFrom(size_t i) const {
    for (; i < entries_.size(); ++i)
        if (entries_[i].present) return i;
    return npos;
}

// n must be above the numbers already held, or the order made by Finish is broken; StoreNew counts
// up from Highest.
size_t PresenceMap::Append(uint32_t n) {
    entries_.push_back({n, true, false});
    return entries_.size() - 1;
}

// Builds a plain name without allocating: ten digits, ".msg" and the final zero take 15 of the 16
// bytes. The pointer leads into buf or oddNames_, so it must be used before either changes.
const char* PresenceMap::FileName(size_t i, std::array<char, 16>& buf) const {
    const Entry& e = entries_[i];
    if (e.oddName) {
        auto it = oddNames_.find(e.number);
        if (it != oddNames_.end()) return it->second.c_str();
    }
    char* end = std::to_chars(buf.data(), buf.data() + 10, e.number).ptr;  // 32 bits: at most 10 digits
    memcpy(end, ".msg", 5);
    return buf.data();
}

std::string PresenceMap::FileName(size_t i) const {
    const Entry& e = entries_[i];
    if (e.oddName) {
        auto it = oddNames_.find(e.number);
        if (it != oddNames_.end()) return it->second;
    }
    return MsgFileName(e.number);
}

// oddNames_ is keyed by number, so the odd name must be erased before the number changes. The
// caller has already given the file its plain name.
void PresenceMap::Rename(size_t i, uint32_t n) {
    Entry& e = entries_[i];
    if (e.oddName) oddNames_.erase(e.number);
    e.number = n;
    e.oddName = false;
}

// ---------------------------------------------------------------- header

void MsgHeader::ToMessage(Message& msg) const {
    // The offsets are the on-disk layout and must match those in FromMessage. Addresses come
    // without a zone: only net and node are stored here.
    const unsigned char* b = bytes;
    msg.SetFromName(FieldText(b + 0, 36));
    msg.SetToName(FieldText(b + 36, 36));
    msg.SetSubject(FieldText(b + 72, 72));
    // Only 19 of the field's 20 bytes are read; PutField keeps the last one zero.
    msg.date = FtsDate(FieldText(b + 144, 19));
    msg.timesRead = Get16(b + 164);
    msg.toAddr.node = static_cast<int32_t>(Get16(b + 166));
    msg.fromAddr.node = static_cast<int32_t>(Get16(b + 168));
    msg.cost = Get16(b + 170);
    msg.fromAddr.net = static_cast<int32_t>(Get16(b + 172));
    msg.toAddr.net = static_cast<int32_t>(Get16(b + 174));
    msg.headerExtra[0] = Get32(b + 176);
    msg.headerExtra[1] = Get32(b + 180);
    msg.replyTo = Get16(b + 184);
    msg.SetAttrWord(static_cast<uint16_t>(Get16(b + 186)));
    msg.nextReply = Get16(b + 188);
}

// Fills every byte from 0 to 189, so the header needs no clearing first. Node and net keep their
// low 16 bits.
void MsgHeader::FromMessage(const Message& msg) {
    unsigned char* b = bytes;
    PutField(b + 0, 36, msg.fromName);
    PutField(b + 36, 36, msg.toName);
    PutField(b + 72, 72, msg.subject);
    std::string date = FtsDate(msg.date);
    PutField(b + 144, 20, date.c_str());
    Put16(b + 164, msg.timesRead);
    Put16(b + 166, static_cast<uint32_t>(msg.toAddr.node));
    Put16(b + 168, static_cast<uint32_t>(msg.fromAddr.node));
    Put16(b + 170, msg.cost);
    Put16(b + 172, static_cast<uint32_t>(msg.fromAddr.net));
    Put16(b + 174, static_cast<uint32_t>(msg.toAddr.net));
    Put32(b + 176, msg.headerExtra[0]);
    Put32(b + 180, msg.headerExtra[1]);
    Put16(b + 184, msg.replyTo);
    Put16(b + 186, msg.AttrWord());
    Put16(b + 188, msg.nextReply);
}

// ---------------------------------------------------------------- MSGBASE

namespace {

// The stored form of msg: header and text, as one block.
std::string StoredForm(Message& msg, Station& station) {
    MsgHeader header;
    header.FromMessage(msg);
    std::string bytes(reinterpret_cast<const char*>(header.bytes), MsgHeader::kSize);
    AppendStoredText(msg, station, bytes);
    return bytes;
}

}  // namespace

// The header gives no zone, so with useOwnZone set the zones are dealt with here, after the text
// has been parsed.
void MSGBASE::ParseText(Message& msg, std::string_view text) const {
    msg.ParseText(text);
    const Setup& setup = station_.setup;
    if (setup.settings.useOwnZone) msg.FillOwnZones(setup.addresses);
}

void MSGBASE::CloseRead() {
    if (readFd_ >= 0) close(readFd_);
    readFd_ = -1;
}

void MSGBASE::CloseDir() {
    if (dirFd_ >= 0) close(dirFd_);
    dirFd_ = -1;
}

// The sweep comes first because it needs dir_, which is cleared below. With the positions at npos,
// later calls do not index the emptied map.
void MSGBASE::Reset() {
    SweepIfPending();
    CloseRead();
    CloseDir();
    currentFileOf_ = PresenceMap::npos;
    dir_.clear();
    map_.Clear();
    pos_ = PresenceMap::npos;
    pathPos_ = PresenceMap::npos;
}

uint32_t MSGBASE::Current() const {
    return pos_ == PresenceMap::npos ? 0 : map_.Number(pos_);
}

// Only finds or makes the directory; the messages are not listed until Rewind. On failure the base
// stays unbound, since Reset has dropped the former name.
bool MSGBASE::Set(const std::string& name, BaseMode mode) {
    currentFileOf_ = PresenceMap::npos;
    CheckPoint = 42001;
    Reset();
    if (name.empty()) return false;
    std::string path = StripTrailingSeparator(FindOnDisk(NativePath(name)));
    if (!DirExists(path)) {
        if (!station_.setup.settings.createMissingBase) return false;
        CheckPoint = 42002;
        MakeDirs(path);
        if (!DirExists(path)) return false;
    }
    dir_ = path;
    if (dir_.back() != '/') dir_ += '/';
    return true;
}

bool MSGBASE::Open() {
    // Temporary files of killed runs go once per directory: from the listing
    // when the base is scanned, else when it is closed.
    if (sweptDir_ != dir_ && !dir_.empty()) {
        sweptDir_ = dir_;
        sweepPending_ = true;
    }
    return true;
}

bool MSGBASE::Close() {
    CloseRead();
    CloseDir();
    SweepIfPending();
    return true;
}

void MSGBASE::SweepIfPending() {
    if (!sweepPending_) return;
    sweepPending_ = false;
    if (!dir_.empty()) RemoveEndedRunTemps(dir_);
}

namespace {

bool EndsWithNoCase(std::string_view name, std::string_view end) {
    return name.size() >= end.size() && EqualsNoCase(name.substr(name.size() - end.size()), end);
}

}  // namespace

// One pass picks out messages for the map and, while a sweep is pending, temporary files for
// Rewind. Duplicate numbers are let in here and settled by Finish.
bool MSGBASE::ListMessages(std::vector<std::string>& temps) {
    const std::string onDisk = FindOnDisk(dir_);
    const char* const where = onDisk.empty() ? "." : onDisk.c_str();
    DIR* d = opendir(where);
    if (d == nullptr) return false;
    CloseDir();
    dirFd_ = open(where, O_PATH | O_DIRECTORY | O_CLOEXEC);  // without it, messages open by their paths
    const bool detail = gLog.Shows(105);
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (EndsWithNoCase(name, ".tmp")) {
            if (sweepPending_) temps.emplace_back(name);
            continue;
        }
        if (!EndsWithNoCase(name, ".msg")) continue;
        if (detail) gLog.Line(105) << "File '" << name << "' matched with mask.\n";
        uint32_t n;
        if (!MsgNumberOf(name, n)) {
            if (NumberTooLarge(std::string(name)))
                gLog.Line(101) << "File '" << dir_ << name << "' has a message number out of range, skipped.\n";
            continue;
        }
        if (detail) gLog.Line(105) << "File '" << n << " is a number. Add to list.\n";
        map_.Add(n, name);
    }
    closedir(d);
    return true;
}

// Lists the directory anew, so changes by other programs are seen and the marks of deleted entries
// are gone. After false the position is npos, and Next fails too.
bool MSGBASE::Rewind() {
    CloseRead();
    currentFileOf_ = PresenceMap::npos;
    CheckPoint = 42010;
    if (dir_.empty()) return false;
    map_.Clear();
    pos_ = PresenceMap::npos;
    pathPos_ = PresenceMap::npos;
    gLog.Line(105) << "Do Rewind for dir '" << dir_ << "'\n";

    // One listing: the messages, and the temporary files of ended runs when
    // the base has not been swept yet.
    std::vector<std::string> temps;
    errno = 0;
    if (!ListMessages(temps)) {
        gLog.Line(105) << "Error in opendir. ERRNO == " << errno << '\n';
        return false;
    }
    if (sweepPending_) {
        sweepPending_ = false;
        RemoveEndedRunTempsAmong(dir_, temps);
    }
    CheckPoint = 42012;
    // Only after Finish is the map sorted and free of duplicates, so it runs before a number or
    // position is used.
    for (const std::string& loser : map_.Finish())
        gLog.Line(101) << "File '" << dir_ << loser << "' has the number of another file, skipped.\n";

    gLog.Line(105) << "------------------\n";
    gLog.Line(105) << "Max message number is: " << map_.Highest() << '\n';
    if (map_.Size() == 0) return false;
    pos_ = 0;
    gLog.Line(105) << "First message number is: " << map_.Number(0) << '\n';
    gLog.Line(105) << "------------------\n";
    return true;
}

// Positions count map entries, not message numbers. A message stored during the scan is appended
// to the map and so is reached as well. Past the last entry the position becomes npos, and Next
// stays false until Rewind.
bool MSGBASE::Next() {
    CheckPoint = 42020;
    CloseRead();
    if (dir_.empty() || pos_ == PresenceMap::npos) return false;
    pos_ = map_.FirstPresentFrom(pos_ + 1);
    return pos_ != PresenceMap::npos;
}

const std::string& MSGBASE::MessageName() {
    if (pos_ != PresenceMap::npos) return CurrentPath();
    nameBuffer_ = dir_ + MsgFileName(0);
    return nameBuffer_;
}

// Looks for the number under the eight ways to write its extension: 1 when found, 0 when none
// exists, -1 when the look itself failed. Each bit of variant turns one letter to upper case, so 5
// tries "MsG".
int MSGBASE::ProbeNumber(uint32_t n, std::string* found) const {
    std::string path = dir_ + MsgFileName(n);
    size_t ext = path.size() - 3;
    struct stat st;
    for (int variant = 0; variant < 8; ++variant) {
        path[ext] = (variant & 1) ? 'M' : 'm';
        path[ext + 1] = (variant & 2) ? 'S' : 's';
        path[ext + 2] = (variant & 4) ? 'G' : 'g';
        if (lstat(path.c_str(), &st) == 0) {
            if (found) *found = path;
            return 1;
        }
        if (errno != ENOENT) return -1;
    }
    return 0;
}

// Rebuilt only when the position has moved. Code that changes an entry's name in place must set
// pathPos_ to npos, as Renumber does, or the old path is returned.
const std::string& MSGBASE::CurrentPath() const {
    if (pathPos_ != pos_) {
        currentPath_.clear();
        if (pos_ != PresenceMap::npos) {
            currentPath_ = dir_;
            currentPath_ += map_.FileName(pos_);
        }
        pathPos_ = pos_;
    }
    return currentPath_;
}

std::string MSGBASE::OtherCasePath() const {
    std::string found;
    if (pos_ == PresenceMap::npos || ProbeNumber(map_.Number(pos_), &found) != 1) return std::string();
    return found;
}

// Tries the listed name first. Only when that is gone does other receive a path, the one found in
// another case; ReadMsg tells the two apart by whether other is empty.
int MSGBASE::OpenCurrent(std::string& other, int* err) const {
    other.clear();
    if (pos_ == PresenceMap::npos) {
        *err = ENOENT;
        return -1;
    }
    std::array<char, 16> name;
    int fd = dirFd_ >= 0 ? disk_.OpenAt(dirFd_, map_.FileName(pos_, name), O_RDONLY | O_CLOEXEC, 0)
                         : disk_.Open(CurrentPath().c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd >= 0) return fd;
    if (errno != ENOENT) {
        *err = errno;
        return -1;
    }
    // Renamed by another program since the listing: the number's file in another case.
    other = OtherCasePath();
    if (other.empty()) {
        *err = ENOENT;
        return -1;
    }
    fd = disk_.Open(other.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) *err = errno;
    return fd;
}

// One read covers the header and the text of a short message; a longer one is completed after
// Fstat gives its size. Failure returns set errno last, since logging and closing can change it.
bool MSGBASE::ReadMsg(Message& msg) {
    CheckPoint = 42030;
    CloseRead();
    currentFileOf_ = PresenceMap::npos;
    std::string other;
    int err = 0;
    int fd = OpenCurrent(other, &err);
    // The file's path, for the log only: most messages never need it.
    auto path = [&]() -> const std::string& { return other.empty() ? CurrentPath() : other; };
    if (fd < 0) {
        if (err == EACCES || err == ENOENT) {
            errno = err;  // locked or gone: the scan reports it
            return false;
        }
        gLog.Line(100) << "Unable to open message '" << (path().empty() ? MessageName() : path())
                       << "', Errno: " << err << '\n';
        errno = 0;
        return false;
    }
    if (!readBuffer_) {
        readBuffer_.reset(new (std::nothrow) char[kMsgFirstRead]);
        CheckAlloc(readBuffer_.get());
    }
    // Most messages come whole with the header: one read, no seek back.
    char* const first = readBuffer_.get();
    errno = 0;
    const ssize_t got = ReadAtLeast(disk_, fd, first, MsgHeader::kSize, kMsgFirstRead);
    if (got < static_cast<ssize_t>(MsgHeader::kSize)) {
        gLog.Line(100) << "Unable to read message header, Errno: " << errno << '\n';
        close(fd);
        errno = 0;
        return false;
    }
    CheckPoint = 42031;
    MsgHeader header;
    memcpy(header.bytes, first, MsgHeader::kSize);
    msg.Clear();
    header.ToMessage(msg);

    if (static_cast<size_t>(got) < kMsgFirstRead) {
        // A read of a regular file stops short only at its end: the message is
        // all here. Who the file is, for the outbound's record of routed
        // messages, is asked of the open file only if it is routed.
        readFd_ = fd;
        readSize_ = static_cast<size_t>(got);
        currentStated_ = false;
        // A file opened under another name is not recorded: DeleteMsgLater would hand on the
        // listed path, which is not this file's.
        currentFileOf_ = other.empty() ? pos_ : PresenceMap::npos;
        ParseText(msg, std::string_view(first + MsgHeader::kSize, readSize_ - MsgHeader::kSize));
        return true;
    }
    // A full first read: its size tells whether more follows.
    currentStated_ = true;
    if (disk_.Fstat(fd, &currentFile_) != 0) {
        gLog.Line(100) << "Unable to seek to end of message, Errno: " << errno << '\n';
        close(fd);
        errno = 0;
        return false;
    }
    currentFileOf_ = other.empty() ? pos_ : PresenceMap::npos;
    const off_t end = currentFile_.st_size;
    if (end > static_cast<off_t>(kMaxMessageFile)) {
        gLog.Line(100) << "Message file '" << path() << "' is larger than " << kMaxMessageFile << " bytes" << '\n';
        close(fd);
        errno = 0;
        return false;
    }
    // A file cut below the header size since the read counts as having no text; a plain
    // subtraction would wrap around.
    size_t length = end > static_cast<off_t>(MsgHeader::kSize) ? static_cast<size_t>(end) - MsgHeader::kSize : 0;
    const size_t have = static_cast<size_t>(got) - MsgHeader::kSize;  // text bytes read with the header
    // True for a file of exactly kMsgFirstRead bytes, for instance: nothing more needs to be read.
    if (length <= have) {
        close(fd);
        if (length > 0) CheckPoint = 42033;
        ParseText(msg, std::string_view(first + MsgHeader::kSize, length));  // fills own zones when asked to
        return true;
    }
    // Longer than the first read: the rest comes after what is here.
    if (disk_.Lseek(fd, got, SEEK_SET) < 0) {
        gLog.Line(100) << "Unable to seek to begin of message, Errno: " << errno << '\n';
        close(fd);
        errno = 0;
        return false;
    }
    CheckPoint = 42032;
    char* text = new (std::nothrow) char[length];
    CheckAlloc(text);
    std::unique_ptr<char[]> owner(text);
    memcpy(text, first + MsgHeader::kSize, have);
    errno = 0;
    // A file that shrank after Fstat gives fewer bytes and is treated as a bad message.
    if (ReadFull(disk_, fd, text + have, length - have) != static_cast<ssize_t>(length - have)) {
        gLog.Line(100) << "Unable to read message body, Errno: " << errno << '\n';
        close(fd);
        errno = 0;
        return false;
    }
    close(fd);
    CheckPoint = 42033;
    ParseText(msg, std::string_view(text, length));
    return true;
}

// Writes to a new file in the base's own directory, so the rename that follows stays within one
// file system. mode -1 means a new message, created as 0666 less the umask. Returns an empty
// string on failure, with no file left from the failed write.
std::string MSGBASE::WriteTemp(const std::string& bytes, int mode) const {
    CheckPoint = 42040;
    std::string path;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // No ".msg" in the name: a scan never takes it for a message.
        path = RunTempName(dir_);  // carries the run, so a later run knows when it is left over
        fd = disk_.Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         static_cast<mode_t>(mode < 0 ? 0666 : mode));
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        gLog.Line(105) << "Unable to create '" << path << "', Errno: " << errno << '\n';
        return std::string();
    }
    // With umask 022, a mode of 0664 comes out of open as 0644; fchmod sets it back to 0664.
    if (mode >= 0) fchmod(fd, static_cast<mode_t>(mode));  // as the file it replaces, umask aside
    bool ok = WriteFull(disk_, fd, bytes.data(), bytes.size()) && (deferSync_ || fsync(fd) == 0);
    int err = errno;
    // close can report a late write error, so its failure counts too. err is saved first because
    // close may change errno.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        gLog.Line(105) << "Unable to write '" << path << "', Errno: " << err << '\n';
        unlink(path.c_str());
        return std::string();
    }
    return path;
}

// One syncfs puts every deferred store of the file system on disk: far
// cheaper than a sync per message, and the names made since go with it.
bool MSGBASE::Flush() {
    CheckPoint = 42060;
    if (dir_.empty()) return true;
    int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = syncfs(fd) == 0;
    close(fd);
    if (!ok) gLog.Line(100) << "Unable to flush message base '" << dir_ << "', Errno: " << errno << '\n';
    return ok;
}

// The bytes are complete in a temporary file before a number is sought. With 7 as the highest and
// "8.MSG" written meanwhile by another program, 8 is passed over and the file becomes "9.msg".
// Every failure path removes the temporary file.
bool MSGBASE::StoreNew(const std::string& bytes) {
    CheckPoint = 42050;
    if (dir_.empty()) return false;
    std::string temp = WriteTemp(bytes, -1);
    if (temp.empty()) return false;
    CheckPoint = 42051;
    uint32_t n = map_.Highest();
    for (;;) {
        // Tested before the increment, which would otherwise wrap to 0.
        if (n == std::numeric_limits<uint32_t>::max()) {
            gLog.Line(105) << "No free message number left in '" << dir_ << "'\n";
            unlink(temp.c_str());
            return false;
        }
        ++n;
        // Needed besides MoveNoReplace, which on a case-sensitive file system would not see
        // "8.MSG" as taking the name "8.msg".
        int probe = ProbeNumber(n, nullptr);
        if (probe > 0) continue;  // written by others since the listing
        if (probe < 0) {
            gLog.Line(105) << "Unable to look for '" << dir_ << MsgFileName(n) << "', Errno: " << errno << '\n';
            unlink(temp.c_str());
            return false;
        }
        int err = MoveNoReplace(temp, dir_ + MsgFileName(n));
        if (err == 0) break;
        if (err == EEXIST) continue;
        gLog.Line(105) << "Unable to rename '" << temp << "' to '" << dir_ << MsgFileName(n)
                       << "', Errno: " << err << '\n';
        unlink(temp.c_str());
        return false;
    }
    map_.Append(n);
    return true;
}

bool MSGBASE::SaveMsg(Message& msg) {
    CheckPoint = 42060;
    if (dir_.empty()) return false;
    return StoreNew(StoredForm(msg, station_));
}

bool MSGBASE::WriteRaw(const std::string& block) {
    currentFileOf_ = PresenceMap::npos;
    CheckPoint = 42061;
    return StoreNew(block);
}

// False when this run has deleted the message or its file is not found. path ends up as the file's
// actual name, so a rewrite replaces that file instead of adding a second one in another case.
bool MSGBASE::StatCurrent(std::string& path, struct stat& st) const {
    path = CurrentPath();
    if (path.empty() || !map_.Present(pos_)) return false;
    if (stat(path.c_str(), &st) == 0) return true;
    std::string other = OtherCasePath();
    if (other.empty()) return false;
    path = other;
    return stat(path.c_str(), &st) == 0;
}

bool MSGBASE::CurrentGone() {
    std::string path;
    struct stat st;
    return !StatCurrent(path, st);
}

bool MSGBASE::RewriteMsg(Message& msg) {
    // The rename below puts a new file under the name, so what ReadMsg recorded no longer
    // describes it.
    currentFileOf_ = PresenceMap::npos;
    CheckPoint = 42070;
    std::string path;
    struct stat st;
    // A message deleted by this run or by another program is not brought back.
    if (!StatCurrent(path, st)) {
        gLog.Line(105) << "Message '" << path << "' was deleted, not rewritten." << '\n';
        return false;
    }
    // The mask drops the file type bits: 0100644 gives 0644.
    int mode = static_cast<int>(st.st_mode & 07777);  // the new file keeps it
    std::string bytes = StoredForm(msg, station_);
    std::string temp = WriteTemp(bytes, mode);
    if (temp.empty()) return false;
    CheckPoint = 42071;
    // The old file stays whole until the new one takes its name.
    if (rename(temp.c_str(), path.c_str()) != 0) {
        gLog.Line(105) << "Unable to rename '" << temp << "' to '" << path << "', Errno: " << errno << '\n';
        unlink(temp.c_str());
        return false;
    }
    map_.SetPresent(pos_, true);
    return true;
}

// Needs ReadMsg to have read this very message. Nothing is marked until CurrentFile has confirmed
// the file, so after false the caller can still use DeleteMsg.
bool MSGBASE::DeleteMsgLater(DeferredUnlinks& later) {
    CheckPoint = 42081;
    if (pos_ == PresenceMap::npos || !map_.Present(pos_)) return true;
    // Found in another case than listed: the plain delete knows where it is.
    std::string path = CurrentPath();
    if (CurrentFile() == nullptr) return false;
    map_.SetPresent(pos_, false);
    later.Add(std::move(path));
    return true;
}

// Answers only for the message ReadMsg last read at the current position. After a short read the
// open file is asked now: if 2000 bytes were read and it has grown to 2300, the result is null and
// stays null until the next ReadMsg.
const struct stat* MSGBASE::CurrentFile() const {
    if (currentFileOf_ != pos_ || pos_ == PresenceMap::npos) return nullptr;
    if (!currentStated_) {
        // Unknown, or grown since it was read: it must not be deleted later by name.
        currentStated_ = true;
        if (readFd_ < 0 || disk_.Fstat(readFd_, &currentFile_) != 0 ||
            currentFile_.st_size != static_cast<off_t>(readSize_)) {
            currentFileOf_ = PresenceMap::npos;
            return nullptr;
        }
    }
    return &currentFile_;
}

bool MSGBASE::DeleteMsg() {
    CheckPoint = 42080;
    if (pos_ == PresenceMap::npos || !map_.Present(pos_)) return true;
    // Marked before the unlink, so this scan does not return to the message even when the unlink
    // fails. The entry keeps its place, and Next goes on from here.
    map_.SetPresent(pos_, false);
    std::string path = CurrentPath();
    if (unlink(path.c_str()) == 0) return true;
    int err = errno;
    // ENOENT may only mean that the name changed its case since the listing, so that file is tried
    // before failure is reported.
    if (err == ENOENT) {
        std::string other = OtherCasePath();
        if (!other.empty() && unlink(other.c_str()) == 0) return true;
        if (!other.empty()) {
            err = errno;
            path = other;
        }
    }
    gLog.Line(105) << "Unable to delete '" << path << "', Errno: " << err << '\n';
    return false;
}

// Leaves the record made by ReadMsg as it is. On failure block is empty, so no partial message can
// be passed to WriteRaw.
bool MSGBASE::ReadRaw(std::string& block) {
    CheckPoint = 42090;
    block.clear();
    std::string other;
    int err = 0;
    int fd = OpenCurrent(other, &err);
    if (fd < 0) return false;
    bool ok = ReadWholeFile(disk_, fd, block);
    close(fd);
    if (!ok) block.clear();
    return ok;
}

// Moves messages down in ascending order: 1, 2, 5, 9 become 1, 2, 3, 4. If an unlisted "3.MSG"
// exists, 5 goes to 4 and 9 to 5. Afterwards the position is on the first message, set by Rewind.
bool MSGBASE::Renumber() {
    currentFileOf_ = PresenceMap::npos;
    CheckPoint = 42100;
    gLog.Line(105) << '\n';
    gLog.Line(105) << "Do Renumber for base '" << dir_ << "'\n";
    gLog.Line(105) << "----------------------------------------\n";
    if (!Rewind()) {
        gLog.Line(105) << "Base is Empty?\n";
        return true;
    }
    CheckPoint = 42101;
    uint32_t next = 1;
    for (size_t i = 0; i < map_.Size(); ++i, ++next) {
        uint32_t p = map_.Number(i);
        // A number taken by a file we did not list (another case, new) is skipped, never overwritten.
        while (next < p && ProbeNumber(next, nullptr) != 0) ++next;
        // No free number lies below its own: the message keeps its name, even an odd one.
        if (next >= p) {
            next = p;
            continue;
        }
        std::string from = dir_ + map_.FileName(i);
        std::string to = dir_ + MsgFileName(next);
        gLog.Line(105) << "Rename '" << from << "' to '" << to << "'\n";
        int err = MoveNoReplace(from, to);
        // Stops at the first failure; files already moved keep their new numbers, and the map
        // agrees with them.
        if (err != 0) {
            gLog.Line(100) << "Unable to rename '" << from << "' to '" << to << "'\n";
            gLog.Line(105) << "Errno: " << err << '\n';
            return false;
        }
        map_.Rename(i, next);
        // The entry just renamed may be the current one, whose cached path would now be out of
        // date.
        pathPos_ = PresenceMap::npos;
    }
    return true;
}
