#include "packet.h"
#include "clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "checkpoint.h"
#include "fileutil.h"
#include "log.h"
#include "message.h"
#include "msgtext.h"
#include "password.h"
#include "platform.h"
#include "runctl.h"
#include "runtag.h"

namespace {

constexpr size_t kPasswordSize = 8;
constexpr size_t kDateSize = 20;
constexpr int kMaxUniqueTries = 1000;

// A component that is not a number counts as 0; headers hold 16 bits.
uint16_t Word(int32_t component) {
    return FtnAddress::IsNumber(component) ? static_cast<uint16_t>(component & 0xFFFF) : 0;
}
uint16_t ZoneWord(const FtnAddress& a) { return Word(a.Zone()); }

void Put16(std::string& out, size_t offset, uint16_t value) {
    out[offset] = static_cast<char>(value & 0xFF);
    out[offset + 1] = static_cast<char>(value >> 8);
}

void Append16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

// A fixed field's text up to its first zero byte, at most size - 1 characters.
void AppendField(std::string& out, const char* field, size_t size) {
    out.append(field, strnlen(field, size - 1));
    out += '\0';
}

bool ReadAt(int fd, std::string& out, size_t len, off_t offset) {
    out.assign(len, '\0');
    size_t done = 0;
    while (done < len) {
        ssize_t n = pread(fd, &out[done], len - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

uint16_t Get16(const std::string& bytes, size_t offset) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                 (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

// Where the packet's first terminator lies: the offset of its two zero
// bytes, walking the packed messages after the header; -1 when a message has
// another type or the file ends first.
long long FirstTerminator(int fd, long long size) {
    constexpr size_t kChunk = 1 << 16;
    constexpr int kStrings = 4;  // to, from, subject, text
    std::string buffer;
    long long bufferAt = 0;
    auto byteAt = [&](long long at, unsigned char& b) {
        if (at < bufferAt || at >= bufferAt + static_cast<long long>(buffer.size())) {
            const long long want = std::min<long long>(static_cast<long long>(kChunk), size - at);
            if (want <= 0 || !ReadAt(fd, buffer, static_cast<size_t>(want), static_cast<off_t>(at))) return false;
            bufferAt = at;
        }
        b = static_cast<unsigned char>(buffer[static_cast<size_t>(at - bufferAt)]);
        return true;
    };
    // Moves at past the zero byte that ends the string at it: a search
    // through the chunk, not a look at each byte (a link is bound again and
    // again in a long run, and each time its whole bundle is walked).
    auto skipString = [&](long long& from) {
        for (;;) {
            unsigned char b;
            if (!byteAt(from, b)) return false;
            const size_t offset = static_cast<size_t>(from - bufferAt);
            const char* const start = buffer.data() + offset;
            if (const void* zero = memchr(start, 0, buffer.size() - offset)) {
                from += static_cast<const char*>(zero) - start + 1;
                return true;
            }
            from = bufferAt + static_cast<long long>(buffer.size());
        }
    };
    long long at = static_cast<long long>(kPacketHeaderSize);
    for (;;) {
        unsigned char low, high;
        if (!byteAt(at, low) || !byteAt(at + 1, high)) return -1;
        const unsigned type = low | (high << 8);
        if (type == 0) return at;
        if (type != 2) return -1;
        at += 34;  // the fixed part: type, addresses, attributes, cost, date
        for (int i = 0; i < kStrings; ++i)
            if (!skipString(at)) return -1;
    }
}

}  // namespace

std::string PacketHeader(const FtnAddress& origin, const FtnAddress& destination, const std::string& password,
                         time_t now) {
    CheckPoint = 62001;
    std::string h(kPacketHeaderSize, '\0');
    struct tm t;
    localtime_r(&now, &t);
    Put16(h, 0, Word(origin.node));
    Put16(h, 2, Word(destination.node));
    Put16(h, 4, static_cast<uint16_t>(t.tm_year + 1900));
    Put16(h, 6, static_cast<uint16_t>(t.tm_mon));
    Put16(h, 8, static_cast<uint16_t>(t.tm_mday));
    Put16(h, 10, static_cast<uint16_t>(t.tm_hour));
    Put16(h, 12, static_cast<uint16_t>(t.tm_min));
    Put16(h, 14, static_cast<uint16_t>(t.tm_sec));
    Put16(h, 16, 2400);
    Put16(h, 18, 2);
    Put16(h, 20, Word(origin.net));
    Put16(h, 22, Word(destination.net));
    h[24] = static_cast<char>(kProductCode & 0xFF);
    h[25] = 1;
    memcpy(&h[26], password.data(), std::min(password.size(), kPasswordSize));
    Put16(h, 34, ZoneWord(origin));
    Put16(h, 36, ZoneWord(destination));
    Put16(h, 38, 0);
    Put16(h, 40, 0x0100);
    h[42] = static_cast<char>(kProductCode >> 8);
    h[43] = 3;
    Put16(h, 44, 0x0001);
    Put16(h, 46, ZoneWord(origin));
    Put16(h, 48, ZoneWord(destination));
    Put16(h, 50, Word(origin.point));
    Put16(h, 52, Word(destination.point));
    return h;
}

std::string PackedMessage(Message& msg, Station& station) {
    CheckPoint = 62002;
    std::string out;
    // Room for the usual message at once, the terminator Write adds included.
    out.reserve(1024 + (msg.body ? msg.body->size() : 0));
    Append16(out, 2);
    Append16(out, Word(msg.fromAddr.node));
    Append16(out, Word(msg.toAddr.node));
    Append16(out, Word(msg.fromAddr.net));
    Append16(out, Word(msg.toAddr.net));
    Append16(out, msg.AttrWord());
    Append16(out, static_cast<uint16_t>(msg.cost & 0xFFFF));
    std::string date = FtsDate(msg.date).substr(0, kDateSize);
    date.resize(kDateSize, '\0');
    out += date;
    AppendField(out, msg.toName, sizeof msg.toName);
    AppendField(out, msg.fromName, sizeof msg.fromName);
    AppendField(out, msg.subject, sizeof msg.subject);
    CheckPoint = 62003;
    AppendStoredText(msg, station, out);
    return out;
}

std::string PacketPasswordFor(const PasswordList& passwords, const FtnAddress& destination) {
    const std::string* password = passwords.Find(destination);
    return password ? password->substr(0, kPasswordSize) : std::string();
}

// ---------------------------------------------------------------- Bundle

bool Bundle::WriteAt(std::string_view data, off_t offset) const {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = disk_.Pwrite(fd_, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

BundleResult Bundle::Open(const std::string& path, bool nullIsNew) {
    CheckPoint = 62010;
    Close();
    name_ = FindOnDisk(path);  // an existing bundle in another case is appended to
    return OpenName(NativePath(path), nullIsNew);
}

BundleResult Bundle::OpenFound(const std::string& name, bool nullIsNew) {
    CheckPoint = 62013;
    Close();
    name_ = name;
    resolved_ = true;
    return OpenName(name, nullIsNew);
}

BundleResult Bundle::OpenName(const std::string& path, bool nullIsNew) {
    if (!FileExists(name_)) {
        // A new bundle is written aside and renamed into place: a kill
        // leaves no bundle or a whole one, never an empty or partial one.
        name_ = path;
        staging_ = RunTempName(name_);
        fd_ = open(staging_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            gLog.Line(105) << "OpenBundle: unable to create '" << staging_ << "', Errno: " << errno << '\n';
            staging_.clear();
            return BundleResult::Error;
        }
        created_ = true;
        absoluteName_ = AbsolutePath(name_);
        return BundleResult::New;
    }
    CheckPoint = 62011;
    fd_ = open(name_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        gLog.Line(105) << "OpenBundle: unable to open '" << name_ << "', Errno: " << errno << '\n';
        return BundleResult::Error;
    }
    BundleResult rc = OpenExisting(nullIsNew);
    if (rc != BundleResult::New && rc != BundleResult::Append) Close();
    else absoluteName_ = AbsolutePath(name_);
    return rc;
}

BundleResult Bundle::OpenExisting(bool nullIsNew) {
    struct stat st;
    if (fstat(fd_, &st) != 0) return BundleResult::Error;
    oldLength_ = static_cast<long long>(st.st_size);
    if (oldLength_ == 0) return nullIsNew ? BundleResult::New : BundleResult::Null;
    if (oldLength_ < kMinPacketSize) return BundleResult::Invalid;

    CheckPoint = 62012;
    // Writing after the end of something that is no packet would damage the
    // mail in it: only a type 2 header and packed messages up to a
    // terminator qualify.
    if (!ReadAt(fd_, oldHeader_, kPacketHeaderSize, 0)) return BundleResult::Error;
    const long long end = Get16(oldHeader_, 18) == 2 ? FirstTerminator(fd_, oldLength_) : -1;
    if (end < 0) {
        gLog.Line(105) << "OpenBundle: '" << name_ << "' has no packet header or terminator" << '\n';
        return BundleResult::Invalid;
    }
    if (end + 2 < oldLength_) {
        // What a write cut short left after the end: no reader sees it, and
        // the next message must not go behind it.
        if (disk_.Ftruncate(fd_, static_cast<off_t>(end + 2)) != 0) return BundleResult::Error;
        gLog.Line(105) << "OpenBundle: " << (oldLength_ - end - 2) << " bytes after the end of '" << name_
                       << "' cut off" << '\n';
        oldLength_ = end + 2;
    }
    appending_ = true;
    return BundleResult::Append;
}

BundleResult Bundle::OpenUnique(const std::string& dir) {
    CheckPoint = 62020;
    Close();
    std::string base = StripTrailingSeparator(FindOnDisk(dir));
    int error = 0;
    for (int i = 0; i < kMaxUniqueTries; ++i) {
        char name[16];
        snprintf(name, sizeof name, "%08x.pkt", static_cast<unsigned>(station_.NewMsgId()));
        name_ = base + "/" + name;
        fd_ = CreateExclusive(name_, 0666, &error);
        if (fd_ >= 0) {
            created_ = true;
            absoluteName_ = AbsolutePath(name_);
            return BundleResult::New;
        }
        if (error != EEXIST) break;
    }
    gLog.Line(105) << "OpenBundle: unable to create a packet in '" << base << "', Errno: " << error << '\n';
    return BundleResult::Error;
}

bool Bundle::Write(Message& msg, const FtnAddress& origin, const FtnAddress& destination,
                   const std::string& password) {
    CheckPoint = 62030;
    if (fd_ < 0) return false;
    std::string packed = PackedMessage(msg, station_);
    packed.append(2, '\0');
    HeaderFields header{origin, destination, password, CurrentTime()};
    written_ = true;  // from here on Undo has something to put back

    CheckPoint = 62031;
    bool ok;
    startedJoin_ = false;
    if (appending_) {
        // The message goes after the last terminator. The first of a run of
        // messages leaves that terminator as it is: Join later turns it into
        // the type word (02 00 over 00 00) and so makes them all part of the
        // packet at once. A later one writes its type word over the
        // terminator of the one before, which is not part of the packet yet.
        // A kill or a short write at any point leaves the packet as it was.
        const off_t end = static_cast<off_t>(oldLength_ - 2);
        if (joinAt_ < 0) {
            ok = WriteAt(std::string_view(packed).substr(2), end + 2);
            startedJoin_ = ok;
            if (ok) joinAt_ = end;
        } else {
            ok = WriteAt(packed, end);
        }
        newLength_ = oldLength_ - 2 + static_cast<long long>(packed.size());
    } else {
        ok = WriteAt(header.Bytes() + packed, 0) && PutInPlace();
        newLength_ = static_cast<long long>(kPacketHeaderSize + packed.size());
    }
    if (ok) {
        // An appended-to bundle gets its fresh header when it is synced or closed.
        newHeader_ = std::move(header);
        unsynced_ = true;
        WriteBackNow(packed.size());
        return true;
    }
    gLog.Line(105) << "Bundle::Write: write to '" << name_ << "' failed, Errno: " << errno << '\n';
    written_ = false;
    if (!RestoreOld())
        gLog.Line(105) << "Bundle::Write: unable to restore '" << name_ << "', Errno: " << errno << '\n';
    return false;
}

void Bundle::WriteBackNow(size_t written) {
    // The device starts on what is written as the run goes: the sync that
    // lets the routed messages go then has little left to wait for.
    unkicked_ += written;
    if (unkicked_ < kWriteBackEvery) return;
    unkicked_ = 0;
    sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool Bundle::Join() {
    if (joinAt_ < 0 || fd_ < 0) return true;
    if (!WriteAt(std::string_view("\x02", 1), joinAt_)) return false;
    joinAt_ = -1;
    return true;
}

bool Bundle::Sync() {
    CheckPoint = 62035;
    if (fd_ < 0 || !unsynced_) return true;
    if (!Join()) return false;
    // A header that cannot be renewed leaves the older one: the packet stays whole.
    if (headerStale_ && WriteAt(newestHeader_.Bytes(), 0)) headerStale_ = false;
    if (fdatasync(fd_) != 0) return false;
    // The new name has to be on disk too.
    if (renamed_ && !SyncDirectoryOf(name_)) return false;
    renamed_ = false;
    unsynced_ = false;
    return true;
}

bool Bundle::JoinForSync() {
    if (!Join()) return false;
    if (headerStale_ && fd_ >= 0 && WriteAt(newestHeader_.Bytes(), 0)) headerStale_ = false;
    unsynced_ = false;
    renamed_ = false;
    return true;
}

bool Bundle::PutInPlace() {
    if (staging_.empty()) return true;
    if (FileExists(resolved_ ? name_ : FindOnDisk(name_)) || rename(staging_.c_str(), name_.c_str()) != 0)
        return false;
    staging_.clear();
    renamed_ = true;
    return true;
}

bool Bundle::RestoreOld() {
    CheckPoint = 62032;
    if (appending_) {
        // The terminator first: once it is back, the message is no longer part of the packet.
        const off_t end = static_cast<off_t>(oldLength_ - 2);
        if (startedJoin_) joinAt_ = -1;  // nothing is left to join
        startedJoin_ = false;
        return WriteAt(std::string(1, '\0'), end) && disk_.Ftruncate(fd_, static_cast<off_t>(oldLength_)) == 0;
    }
    if (created_) {
        // Ours alone: gone again, as if never made.
        bool ok = unlink((staging_.empty() ? name_ : staging_).c_str()) == 0;
        staging_.clear();
        close(fd_);
        fd_ = -1;
        created_ = false;
        renamed_ = false;
        return ok;
    }
    return disk_.Ftruncate(fd_, 0) == 0;
}

void Bundle::Keep() {
    if (fd_ < 0 || !written_) return;
    const bool wasAppend = appending_;
    appending_ = true;
    created_ = false;
    written_ = false;
    staging_.clear();
    oldLength_ = newLength_;
    // The header of a new bundle is in place; an appended one's is written later.
    headerStale_ = headerStale_ || wasAppend;
    newestHeader_ = std::move(newHeader_);
}

bool Bundle::Undo() {
    CheckPoint = 62033;
    if (!written_) return true;
    if (fd_ < 0) return false;
    written_ = false;
    return RestoreOld();
}

void Bundle::Close() {
    if (fd_ >= 0) {
        // A file we made for a message that was never written is no bundle.
        if (!staging_.empty()) {
            unlink(staging_.c_str());
        } else if (created_ && !written_) {
            unlink(name_.c_str());
        } else {
            Join();
            if (headerStale_) WriteAt(newestHeader_.Bytes(), 0);
        }
        close(fd_);
    }
    joinAt_ = -1;
    startedJoin_ = false;
    fd_ = -1;
    staging_.clear();
    created_ = false;
    appending_ = false;
    written_ = false;
    oldLength_ = 0;
    oldHeader_.clear();
    newLength_ = 0;
    newHeader_ = HeaderFields{};
    newestHeader_ = HeaderFields{};
    headerStale_ = false;
    unsynced_ = false;
    renamed_ = false;
    resolved_ = false;
    absoluteName_.clear();
}
