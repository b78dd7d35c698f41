// Pieces shared by the Squish and JAM code: little-endian bytes, file I/O
// with an undo log, the one-byte area lock, handle bases, text helpers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "msgapi.h"

namespace msgapi {

constexpr uint32_t kAreaId = 0x0201414D;  // smapi's area handle signature
constexpr uint32_t kMsgId = 0x0302484D;   // smapi's message handle signature

/// Largest message (header data + control info + text) accepted from a file:
/// a damaged length never makes the library allocate more than this.
constexpr uint32_t kMaxMessageBytes = 64u * 1024 * 1024;

// ---- little-endian --------------------------------------------------------

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// ---- files ----------------------------------------------------------------

/// pread of exactly len bytes; false on error or short read.
bool ReadAt(int fd, uint64_t off, void* buf, size_t len);
/// pwrite of exactly len bytes; false on error.
bool WriteAt(int fd, uint64_t off, const void* buf, size_t len);
/// Size of the file; false on error.
bool FileSize(int fd, uint64_t& size);
bool FileExists(const std::string& path);
/// mkdir -p of the directory part of path.
bool MakeParentDirs(const std::string& path);
/// Creates path with the given contents atomically: written under a temporary
/// name and linked into place. 1 created, 0 it existed already, -1 error.
int CreateFileExclusive(const std::string& path, const void* data, size_t len, mode_t mode);

/// The area lock: an exclusive lock on byte 0 (length 1) of fd, taken as an
/// open-file-description lock so that it conflicts with the classic fcntl
/// locks of other programs and with other handles of this process.
/// Waits up to waitMs (polling); false when not obtained.
bool LockByte0(int fd, bool exclusive, unsigned waitMs);
void UnlockByte0(int fd);
/// The wait set by MsgSetLockWait.
unsigned LockWaitMs();
/// How long a reader waits for a consistent picture (a shared lock) before it
/// reads without one (and checks what it reads): at most half a second.
inline unsigned SnapshotWaitMs() { return LockWaitMs() < 500 ? LockWaitMs() : 500; }

/// An undo log for one locked update: every write into existing bytes keeps
/// the old bytes, every append keeps the old file size, so that a failed
/// update can be taken back completely. With a journal the old bytes also go
/// to that file before each write, so that an update cut short by the
/// process dying is taken back by the next program that takes the lock
/// (RecoverJournal).
class Txn {
public:
    Txn() = default;
    /// files: the area's files; a journal record names one by its position here.
    Txn(std::string journal, std::vector<int> files) : journal_(std::move(journal)), files_(std::move(files)) {}
    Txn(const Txn&) = delete;
    Txn& operator=(const Txn&) = delete;
    /// Writes data at off; false (with errno) on failure.
    bool Write(int fd, uint64_t off, const void* data, size_t len);
    /// Takes every write back, newest first; true when all of it worked.
    bool Rollback();
    void Commit();
    ~Txn();

private:
    struct Entry {
        int fd;
        uint64_t off;
        std::vector<uint8_t> old;  // bytes that were there (within the old size)
        uint64_t oldSize;          // file size before the write
    };
    bool Journal(const Entry& e);
    void DropJournal();
    std::vector<Entry> entries_;
    std::string journal_;
    std::vector<int> files_;
    int jfd_ = -1;
    uint64_t jlen_ = 0;
};

/// Takes back the update a dead program left in the journal, if any, and
/// removes the journal. Call only while holding the area lock exclusively.
/// false when the journal exists but could not be applied.
bool RecoverJournal(const std::string& journal, const std::vector<int>& files);

// ---- text and numbers -----------------------------------------------------

/// Length of a fixed-size, NUL-padded field.
inline size_t FieldLen(const char* field, size_t size) {
    const void* nul = memchr(field, 0, size);
    return nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : size;
}
inline std::string_view FieldView(const char* field, size_t size) { return {field, FieldLen(field, size)}; }
/// Copies text into a fixed field of size bytes, NUL-padded; keepNul: at most size-1 bytes.
void SetField(char* field, size_t size, std::string_view text, bool keepNul);

/// Parses "zone:net/node[.point][@domain]" with parts left out keeping the
/// values already in addr. Returns the number of characters used (0 = none).
size_t ParseAddress(std::string_view text, NETADDR& addr);
/// "zone:net/node" plus ".point" when withPoint and the point is not 0.
std::string FormatAddress(const NETADDR& a, bool withPoint);
inline bool IsNullAddress(const NETADDR& a) { return a.zone == 0 && a.net == 0 && a.node == 0 && a.point == 0; }
/// Leading decimal digits as a number (atoi without sign), 0 if none.
unsigned LeadingNumber(std::string_view text);

/// "DD Mon YY  HH:MM:SS" of the stamp (seconds as stored, i.e. even).
void FormatFtscDate(Stamp s, char out[XMSG_DATE_SIZE]);
/// Parses an FTS-0001 style date text into a stamp; false when not a date.
bool ParseFtscDate(std::string_view text, Stamp& out);
/// The current local time.
Stamp NowStamp();
/// Seconds counted from the stamp's fields as if they were UTC (JAM dates).
uint32_t StampToJamTime(Stamp s);
/// A JAM time split as UTC fields.
Stamp JamTimeToStamp(uint32_t t);
/// The current local time's fields counted as UTC (JAM DateCreated etc.).
uint32_t JamNow();

/// The JAM CRC-32 (no final inversion) of the bytes with A-Z lower-cased.
uint32_t JamCrc(std::string_view bytes);
/// The Squish index hash of a receiver name (bit 31 not included).
uint32_t SquishHash(std::string_view name);

// ---- handles ----------------------------------------------------------------

struct Msg;

struct Area {
    uint32_t id = kAreaId;
    uint16_t type = 0;
    std::string name;
    uint32_t cur = 0;
    std::vector<Msg*> msgs;  ///< messages open on this area
    int lockHeld = 0;        ///< MsgLock depth
    bool inUpdate = false;   ///< inside BeginUpdate/EndUpdate: the exclusive lock is ours

    virtual ~Area();
    virtual uint32_t High() = 0;
    virtual uint32_t Num() = 0;
    virtual Msg* OpenMsg(uint16_t mode, uint32_t number) = 0;  ///< number already resolved
    virtual int Kill(uint32_t number) = 0;
    virtual uint32_t MsgnToUid(uint32_t number) = 0;
    virtual uint32_t UidToMsgn(uint32_t uid, int how) = 0;
    virtual bool CloseRefused() = 0;  ///< true: MsgCloseArea must refuse while messages are open
    virtual int LockFd() = 0;         ///< file whose byte 0 is the lock

    bool Echo() const { return (type & MSGTYPE_ECHO) != 0; }
    bool Noth() const { return (type & MSGTYPE_NOTH) != 0; }

    /// Takes the area lock for one update unless MsgLock holds it.
    bool BeginUpdate();
    void EndUpdate();
    /// True when this handle holds the exclusive lock now (no shared lock may be taken).
    bool HoldsLock() const { return lockHeld > 0 || inUpdate; }
};

struct Msg {
    uint32_t id = kMsgId;
    Area* area = nullptr;
    uint16_t mode = 0;
    uint32_t number = 0;  ///< 0 for a new message not stored yet

    // A write that waits for the rest of its text (append writes).
    bool pending = false;
    bool committed = false;
    XMSG pendHdr;
    std::string pendText;
    uint32_t pendTotal = 0;
    std::string pendCtrl;
    bool pendCtrlGiven = false;

    virtual ~Msg() = default;
    virtual uint32_t CtrlLen() = 0;
    virtual uint32_t TextLen() = 0;
    virtual uint32_t Read(XMSG* hdr, uint32_t offset, uint32_t bytes, char* text, uint32_t clen, char* ctrl) = 0;
    /// Stores the message (new or replacement) in one locked update: 0 or -1.
    /// hdr may be changed (Squish sets UID and umsgid).
    virtual int Commit(XMSG& hdr, std::string_view text, std::string_view ctrl, bool ctrlGiven) = 0;

    bool Readable() const { return mode == MOPEN_READ || mode == MOPEN_RW; }
};

/// Sets msgapierr and returns the value given (for `return Fail(...)`).
template <typename T>
inline T Fail(uint16_t code, T value) {
    msgapierr = code;
    return value;
}

/// MsgOpenArea's modes, the same for every format: MSGAREA_CREATE makes a new
/// area (failing on an existing one); otherwise the area is opened, and with
/// MSGAREA_CRIFNEC made when it is missing (or found made by another program
/// meanwhile). The area, or null with msgapierr set.
template <class Area>
HAREA OpenWithMode(const std::string& base, uint16_t mode, uint16_t type,
                   int (*create)(const std::string&, uint16_t),
                   Area* (*openExisting)(const std::string&, uint16_t, int&)) {
    int err = MERR_NONE;
    if (mode == MSGAREA_CREATE) {
        err = create(base, type);
        if (err != MERR_NONE) return Fail<HAREA>(static_cast<uint16_t>(err), nullptr);
        Area* a = openExisting(base, type, err);
        return a ? a : Fail<HAREA>(static_cast<uint16_t>(err), nullptr);
    }
    Area* a = openExisting(base, type, err);
    if (a) return a;
    if (mode == MSGAREA_CRIFNEC && err == MERR_NOENT) {
        int cerr = create(base, type);
        if (cerr != MERR_NONE && cerr != MERR_NOENT) return Fail<HAREA>(static_cast<uint16_t>(cerr), nullptr);
        a = openExisting(base, type, err);
        if (a) return a;
    }
    return Fail<HAREA>(static_cast<uint16_t>(err), nullptr);
}

HAREA OpenSquishArea(const std::string& name, uint16_t mode, uint16_t type);
HAREA OpenJamArea(const std::string& name, uint16_t mode, uint16_t type);

/// Fills in the dates of a header about to be written: a zero date_written
/// is taken from the text date or the clock, an empty text date from the
/// binary one.
void NormalizeDates(XMSG& hdr);

}  // namespace msgapi
