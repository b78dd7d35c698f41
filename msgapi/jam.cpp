// JAM bases: <base>.jhr (header info + message headers with subfields),
// <base>.jdt (texts), <base>.jdx (index), as shared/formats/jam.md describes
// them, with the header/kludge mapping of shared/formats/msgapi.md section 5.
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "internal.h"

namespace msgapi {
namespace {

// The info block fills the first 1024 bytes of .jhr, so an index offset below this cannot point at
// a message header.
constexpr uint32_t kInfoSize = 1024;
// Fixed part of a message header; its subfields follow directly, so they start at header offset +
// 76.
constexpr uint32_t kHdrSize = 76;
constexpr uint32_t kRecSize = 8;
// All bits set marks an index record as holding no message, a CRC as not set, and the password CRC
// fields this code writes.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Upper bound on index records, checked before the index is read into memory: at 8 bytes each that
// is at most 32000000 bytes.
constexpr uint32_t kMaxSlots = 4000000;
constexpr uint32_t kReadAhead = 1024;  // bytes read with a header, usually enough for its subfields

// Header info offsets.
constexpr int I_DATECREATED = 4, I_MODCOUNTER = 8, I_ACTIVE = 12, I_PWCRC = 16, I_BASEMSGNUM = 20;

// Message header offsets.
constexpr int H_REV = 4, H_SFL = 8, H_TIMESREAD = 12, H_MSGIDCRC = 16, H_REPLYCRC = 20, H_REPLYTO = 24,
              H_REPLY1ST = 28, H_REPLYNEXT = 32, H_DATEWRITTEN = 36, H_DATERECEIVED = 40, H_DATEPROCESSED = 44,
              H_MSGNUM = 48, H_ATTR = 52, H_ATTR2 = 56, H_OFFSET = 60, H_TXTLEN = 64, H_PWCRC = 68, H_COST = 72;

// JAM attribute bits used here.
constexpr uint32_t J_LOCAL = 0x00000001, J_TYPEECHO = 0x01000000, J_TYPENET = 0x02000000,
                   J_DELETED = 0x80000000u;
// Bit of the second attribute word; the XMSG side carries it as 0x80000000, outside kAttrMap.
constexpr uint32_t J2_READ = 0x00000800;

// Subfield types.
enum : uint16_t {
    SF_OADDRESS = 0,
    SF_DADDRESS = 1,
    SF_SENDERNAME = 2,
    SF_RECEIVERNAME = 3,
    SF_MSGID = 4,
    SF_REPLYID = 5,
    SF_SUBJECT = 6,
    SF_PID = 7,
    SF_TRACE = 8,
    // Holds a kludge without a type of its own as the whole line, less the ^A.
    SF_FTSKLUDGE = 2000,
    SF_SEENBY2D = 2001,
    SF_PATH2D = 2002,
    SF_FLAGS = 2003,
    SF_TZUTCINFO = 2004,
};

struct AttrPair {
    uint32_t xmsg, jam;
};
// One pair per bit that exists on both sides. Both conversions walk this table, so a bit missing
// here is dropped in either direction.
const AttrPair kAttrMap[] = {
    {0x0001, 0x00000004}, {0x0002, 0x00000100}, {0x0004, 0x00000008}, {0x0008, 0x00000010},
    {0x0010, 0x00002000}, {0x0020, 0x00000002}, {0x0040, 0x00040000}, {0x0080, 0x00000020},
    {0x0100, 0x00000001}, {0x0200, 0x00000080}, {0x0400, 0x00000400}, {0x0800, 0x00001000},
    {0x1000, 0x00010000}, {0x2000, 0x00020000}, {0x00040000, 0x00000200}, {0x40000000, 0x40000000},
};

// Collects the partner of each set bit: 0x0101 gives 0x00000004 | 0x00000001 = 0x00000005. The
// echo or net type bit is not added here but in Store.
uint32_t ToJamAttr(uint32_t x) {
    uint32_t j = 0;
    for (const AttrPair& p : kAttrMap)
        if (x & p.xmsg) j |= p.jam;
    return j;
}

// The reverse walk over the same table. Type bits and J_DELETED have no pair and fall away; the
// read flag comes from the second attribute word.
uint32_t FromJamAttr(uint32_t j, uint32_t j2) {
    uint32_t x = 0;
    for (const AttrPair& p : kAttrMap)
        if (j & p.jam) x |= p.xmsg;
    if (j2 & J2_READ) x |= 0x80000000u;
    return x;
}

// substr clamps to the length of s, so an s shorter than the prefix compares unequal and needs no
// length check.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool StartsNoCase(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && strncasecmp(s.data(), p.data(), p.size()) == 0;
}

/// Reads up to len bytes at off; the count read (short at the end of the file), -1 on error.
long ReadSome(int fd, uint64_t off, uint8_t* buf, size_t len) {
    size_t got = 0;
    // pread may deliver less than asked, so the loop goes on until the buffer is full or the file
    // ends. An interrupted call is retried without losing what is already there.
    while (got < len) {
        ssize_t n = pread(fd, buf + got, len - got, static_cast<off_t>(off + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

// ---- writing: a message as subfields ------------------------------------------

struct Built {
    std::string subfields;
    std::string text;
    // kNone doubles as "no MSGID seen yet" for AddKludge and as the value stored when the message
    // has none.
    uint32_t msgidCrc = kNone;
    uint32_t replyCrc = kNone;
};

// Writes an 8-byte subfield header (type, a zero word, data length) and then the data with no
// padding or terminator. "Bob" therefore takes 11 bytes, and ReadMessage steps from one subfield
// to the next by 8 + length.
void AddSubfield(Built& b, uint16_t loid, std::string_view data) {
    uint8_t h[8];
    Put16(h, loid);
    Put16(h + 2, 0);
    Put32(h + 4, static_cast<uint32_t>(data.size()));
    b.subfields.append(reinterpret_cast<const char*>(h), 8);
    b.subfields.append(data);
}

/// One kludge line (without its ^A) as a subfield, by msgapi.md's rule.
void AddKludge(Built& b, std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) return;
    // These repeat what the address subfields hold. For areas that are neither echo nor Noth(),
    // ReadMessage builds them again from those addresses, so storing them too would give them
    // twice.
    if (StartsWith(line, "INTL") || StartsWith(line, "FMPT ") || StartsWith(line, "TOPT ")) return;
    struct Rule {
        std::string_view prefix;
        uint16_t loid;
    };
    // Prefixes match case and the trailing space exactly. A near miss such as "PID:x" is no error:
    // it falls through to SF_FTSKLUDGE, which keeps the line as written.
    static const Rule rules[] = {
        {"MSGID: ", SF_MSGID}, {"REPLY: ", SF_REPLYID},   {"PID: ", SF_PID},     {"Via ", SF_TRACE},
        {"SEEN-BY: ", SF_SEENBY2D}, {"PATH: ", SF_PATH2D}, {"FLAGS ", SF_FLAGS}, {"TZUTC: ", SF_TZUTCINFO},
    };
    for (const Rule& r : rules) {
        if (StartsWith(line, r.prefix)) {
            std::string_view rest = line.substr(r.prefix.size());
            // The first MSGID or REPLY sets the CRC in the header; a further one is still stored
            // as a subfield. The CRC covers the value without its prefix.
            if (r.loid == SF_MSGID && b.msgidCrc == kNone) b.msgidCrc = JamCrc(rest);
            if (r.loid == SF_REPLYID && b.replyCrc == kNone) b.replyCrc = JamCrc(rest);
            AddSubfield(b, r.loid, rest);
            return;
        }
    }
    // Unknown kludges keep their whole text, since ReadMessage puts back nothing but the ^A.
    AddSubfield(b, SF_FTSKLUDGE, line);
}

// Names and subject come first, then addresses, then the kludges of ctrl, then those found in the
// text. Order matters for repeated types, because ReadMessage takes the first name, subject,
// address and MSGID it meets.
Built BuildMessage(const XMSG& h, std::string_view text, std::string_view ctrl, bool withAddresses) {
    Built b;
    AddSubfield(b, SF_SENDERNAME, FieldView(h.from, XMSG_FROM_SIZE));
    AddSubfield(b, SF_RECEIVERNAME, FieldView(h.to, XMSG_TO_SIZE));
    AddSubfield(b, SF_SUBJECT, FieldView(h.subj, XMSG_SUBJ_SIZE));
    if (withAddresses) {
        if (!IsNullAddress(h.orig)) AddSubfield(b, SF_OADDRESS, FormatAddress(h.orig, true));
        if (!IsNullAddress(h.dest)) AddSubfield(b, SF_DADDRESS, FormatAddress(h.dest, true));
    }
    // Control info may come with a terminating NUL and leftovers behind it; the part from the
    // first NUL on is ignored.
    size_t nul = ctrl.find('\0');
    if (nul != std::string_view::npos) ctrl = ctrl.substr(0, nul);
    size_t pos = 0;
    // Each ^A starts a new kludge and also ends the one before. "^APID: x^ATZUTC: 0200" yields
    // "PID: x" and "TZUTC: 0200"; doubled ^A bytes are skipped, and anything before the first ^A
    // counts as a kludge too.
    while (pos < ctrl.size()) {
        if (ctrl[pos] == '\x01') {
            ++pos;
            continue;
        }
        size_t end = ctrl.find('\x01', pos);
        if (end == std::string_view::npos) end = ctrl.size();
        AddKludge(b, ctrl.substr(pos, end - pos));
        pos = end;
    }
    nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    pos = 0;
    // Splits the text at CR and moves ^A lines and SEEN-BY lines into subfields; what remains is
    // the body for .jdt. A linefeed is not a separator and stays in its line.
    while (pos < text.size()) {
        size_t end = text.find('\r', pos);
        bool hasCr = end != std::string_view::npos;
        if (!hasCr) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line[0] == '\x01') {
            AddKludge(b, line.substr(1));
        } else if (StartsWith(line, "SEEN-BY: ")) {
            AddSubfield(b, SF_SEENBY2D, line.substr(9));
        } else {
            b.text.append(line);
            // Each body line ends in CR, also a last one that came without: "a\rb" is stored as
            // "a\rb\r".
            b.text.push_back('\r');
        }
        // Without a CR, end is the text size, and that ends the loop.
        pos = hasCr ? end + 1 : end;
    }
    return b;
}

// ---- reading: subfields as a message ------------------------------------------

struct Subfield {
    // data points into the buffer the header was read into and is valid just as long as that
    // buffer is neither resized nor freed.
    uint16_t loid;
    std::string_view data;
};

void CopyName(char* field, size_t size, std::string_view data) {
    size_t nul = data.find('\0');
    if (nul != std::string_view::npos) data = data.substr(0, nul);
    SetField(field, size, data, true);
}

// Writes out only on success, so a caller's default address survives text that does not parse or
// has no zone of at least 1.
bool ParseJamAddress(std::string_view text, NETADDR& out) {
    NETADDR a;
    if (ParseAddress(text, a) == 0 || a.zone < 1) return false;
    out = a;
    return true;
}

class JamArea;

// One open message. LoadMsg fills header, control info and tail at opening, while the body stays
// in .jdt and is fetched by Read. Commit hands the message to JamArea::Store, which uses hasTarget
// and targetSlot to tell replacing from appending.
class JamMsg : public Msg {
public:
    // Not owned; Read uses the area's .jdt descriptor through it, so the area must outlive the
    // message.
    JamArea* jam = nullptr;
    // Set when an existing message is opened, and by Store once a new one has been appended.
    bool hasTarget = false;
    // A slot rather than a message number, because Kill shifts the numbers of later messages while
    // a slot stays put.
    uint32_t targetSlot = 0;
    // Filled when opened for reading or replacing in place:
    XMSG hdr;
    std::string ctrl;
    // Lines shown after the body: Via, Recd, PATH and SEEN-BY, each ended by CR. They count in
    // TextLen but are not part of txtLen.
    std::string tail;
    // Stays usable after a replace or kill through this class, as Store appends to .jdt and Kill
    // leaves that file alone.
    uint32_t txtOfs = 0;
    uint32_t txtLen = 0;

    uint32_t CtrlLen() override { return static_cast<uint32_t>(ctrl.size()); }
    uint32_t TextLen() override { return txtLen + static_cast<uint32_t>(tail.size()); }
    uint32_t Read(XMSG* h, uint32_t offset, uint32_t bytes, char* text, uint32_t clen, char* ctrlOut) override;
    int Commit(XMSG& h, std::string_view text, std::string_view ctrlIn, bool ctrlGiven) override;
};

// One message of the numbering. An entry found dead later is flagged gone rather than removed, so
// the numbers of the others do not move under the caller.
struct Entry {
    // Record position in .jdx. Added to baseMsgNum it gives the message's uid.
    uint32_t slot = 0;
    uint32_t hdrOfs = 0;
    bool gone = false;
};

// An open base. EnsureView reads index and headers once into view, which fixes the message
// numbers; reading goes through LoadMsg, which copes with changes made by other programs. Store
// and Kill take the lock, merge newly appended slots, write through a Txn and then bring view and
// the cached sizes in line with the files.
class JamArea : public Area {
public:
    std::string base;
    int jhr = -1, jdt = -1, jdx = -1;
    bool readonly = false;
    bool viewLoaded = false;
    // Message number n is view[n - 1], in ascending slot order. UidToMsgn relies on that order.
    std::vector<Entry> view;
    // Count of index records already looked at, dead ones included, so it can exceed view.size().
    // MergeNewSlots continues from here.
    uint32_t knownSlots = 0;
    // Grows with added messages and does not shrink on Kill, so it can be above Num().
    uint32_t high = 0;
    uint32_t baseMsgNum = 1;
    // Cached file sizes. The read paths ask the system again when an offset lies beyond them,
    // which happens after another program has appended.
    uint64_t jhrSize = 0, jdtSize = 0;

    ~JamArea() override {
        for (int fd : {jhr, jdt, jdx})
            if (fd >= 0) close(fd);
    }

    // The lock sits on the header file, the same descriptor EnsureView locks for its snapshot.
    int LockFd() override { return jhr; }
    bool CloseRefused() override { return true; }
    uint32_t High() override {
        int err = EnsureView();
        return err == MERR_NONE ? high : Fail(static_cast<uint16_t>(err), 0u);
    }
    uint32_t Num() override {
        int err = EnsureView();
        return err == MERR_NONE ? static_cast<uint32_t>(view.size()) : Fail(static_cast<uint16_t>(err), 0u);
    }
    Msg* OpenMsg(uint16_t mode, uint32_t number) override;
    int Kill(uint32_t number) override;
    // With a base number of 1, a message in slot 4 has uid 5. Uids do not change when earlier
    // messages are killed, unlike message numbers.
    uint32_t MsgnToUid(uint32_t number) override {
        if (EnsureView() != MERR_NONE || number == 0 || number > view.size()) return Fail(MERR_NOENT, 0u);
        return baseMsgNum + view[number - 1].slot;
    }
    uint32_t UidToMsgn(uint32_t uid, int how) override;

    int ReadInfo(uint8_t info[kInfoSize]);
    // end is one past the last byte needed. The size is fetched anew only if the cached one is too
    // small.
    bool HeaderFits(uint64_t end) {
        return end <= jhrSize || (FileSize(jhr, jhrSize) && end <= jhrSize);
    }
    /// Which of the index records (slot, header offset) are live, in slot order, appended to view.
    int AddLive(const std::vector<std::pair<uint32_t, uint32_t>>& recs, size_t& added);
    int EnsureView();
    int MergeNewSlots();
    int ReadMessage(uint32_t ofs, JamMsg* m);
    int LoadMsg(JamMsg* m, size_t i);
    // An index record is the CRC of the recipient's name followed by the header offset. Callers
    // must check the offset for kNone themselves.
    bool ReadRecord(uint32_t slot, uint32_t& crc, uint32_t& hdrOfs) {
        uint8_t r[kRecSize];
        if (!ReadAt(jdx, static_cast<uint64_t>(slot) * kRecSize, r, kRecSize)) return false;
        crc = Get32(r);
        hdrOfs = Get32(r + 4);
        return true;
    }
    int Store(JamMsg* m, const XMSG& h, std::string_view text, std::string_view ctrl);
};

int JamArea::ReadInfo(uint8_t info[kInfoSize]) {
    // Comparing 4 bytes includes the NUL after "JAM", which is part of the signature.
    if (!ReadAt(jhr, 0, info, kInfoSize) || memcmp(info, "JAM", 4) != 0) return MERR_BADF;
    return MERR_NONE;
}

int JamArea::AddLive(const std::vector<std::pair<uint32_t, uint32_t>>& recs, size_t& added) {
    // Read the headers in file order, a large block at a time, for their Attribute.
    std::vector<std::pair<uint32_t, uint32_t>> byOfs;  // (offset, slot)
    byOfs.reserve(recs.size());
    for (const auto& r : recs) byOfs.emplace_back(r.second, r.first);
    // Sorting by offset lets one block read serve many neighbouring headers, even where replaced
    // messages have put slots and offsets out of step.
    std::sort(byOfs.begin(), byOfs.end());
    FileSize(jhr, jhrSize);
    std::vector<uint8_t> block(1u << 20);
    uint64_t blockStart = 0;
    size_t blockLen = 0;
    std::vector<std::pair<uint32_t, uint32_t>> live;  // (slot, offset)
    live.reserve(byOfs.size());
    for (const auto& [ofs, slot] : byOfs) {
        uint64_t end = static_cast<uint64_t>(ofs) + kHdrSize;
        if (ofs < kInfoSize || end > jhrSize) {  // points nowhere: kept, so that reading it reports the damage
            live.emplace_back(slot, ofs);
            continue;
        }
        // Reloads when the header is not wholly inside the block, starting at that header so it
        // cannot straddle the edge again. A block read at 1024 ends at 1049600; a header at
        // 1049560 needs bytes up to 1049636 and so starts a new block. The initial length of 0
        // forces the first load.
        if (ofs < blockStart || end > blockStart + blockLen) {
            long n = ReadSome(jhr, ofs, block.data(), block.size());
            if (n < 0) return MERR_BADF;
            blockStart = ofs;
            blockLen = static_cast<size_t>(n);
            // The read came up short of a full header. The entry is kept, like one that points
            // nowhere, so that opening it reports the error.
            if (end > blockStart + blockLen) {
                live.emplace_back(slot, ofs);
                continue;
            }
        }
        const uint8_t* h = block.data() + (ofs - blockStart);
        // Just a header with a valid signature and the deleted bit is left out; one with a broken
        // signature stays in the numbering and fails when read.
        if (memcmp(h, "JAM", 4) == 0 && (Get32(h + H_ATTR) & J_DELETED)) continue;
        live.emplace_back(slot, ofs);
    }
    // Back to slot order, which is the order of message numbers.
    std::sort(live.begin(), live.end());
    // view is touched only here, after all reads succeeded, so a failed call leaves it as it was.
    for (const auto& [slot, ofs] : live) view.push_back(Entry{slot, ofs, false});
    added = live.size();
    return MERR_NONE;
}

int JamArea::EnsureView() {
    // Built once and then kept, so numbers handed to the caller stay meaningful. Later additions
    // come in through MergeNewSlots.
    if (viewLoaded) return MERR_NONE;
    bool locked = HoldsLock() || LockByte0(jhr, false, SnapshotWaitMs());
    // Releases the lock on each return path, but just the one taken here: a lock held by an update
    // in progress belongs to that update.
    struct Unlock {
        JamArea* a;
        bool on;
        ~Unlock() {
            if (on) UnlockByte0(a->jhr);
        }
    } unlock{this, locked && !HoldsLock()};
    uint8_t info[kInfoSize];
    int err = ReadInfo(info);
    if (err != MERR_NONE) return err;
    uint64_t size = 0;
    if (!FileSize(jdx, size)) return MERR_BADF;
    // Whole records only: an index of 20 bytes counts as 2 slots and the odd 4 bytes are ignored.
    uint64_t n = size / kRecSize;
    if (n > kMaxSlots) return MERR_BADF;
    std::vector<uint8_t> idx(static_cast<size_t>(n) * kRecSize);
    if (n > 0 && !ReadAt(jdx, 0, idx.data(), idx.size())) return MERR_BADF;
    std::vector<std::pair<uint32_t, uint32_t>> recs;
    recs.reserve(static_cast<size_t>(n));
    for (uint32_t s = 0; s < n; ++s) {
        uint32_t ofs = Get32(idx.data() + static_cast<size_t>(s) * kRecSize + 4);
        // Kill writes kNone as offset, so such a slot gets no number.
        if (ofs != kNone) recs.emplace_back(s, ofs);
    }
    view.clear();
    size_t added = 0;
    if ((err = AddLive(recs, added)) != MERR_NONE) {
        view.clear();
        return err;
    }
    // The fields change only once the whole view is built; after an error viewLoaded stays false
    // and the next call tries again.
    baseMsgNum = Get32(info + I_BASEMSGNUM);
    knownSlots = static_cast<uint32_t>(n);
    high = static_cast<uint32_t>(view.size());
    viewLoaded = true;
    return MERR_NONE;
}

/// Inside the lock: messages appended by other programs join the end of the numbering.
int JamArea::MergeNewSlots() {
    // With no view there is no numbering to extend; EnsureView will read the whole index when it
    // is first needed.
    if (!viewLoaded) return MERR_NONE;
    uint64_t size = 0;
    if (!FileSize(jdx, size)) return MERR_BADF;
    uint64_t n = size / kRecSize;
    if (n <= knownSlots) return MERR_NONE;
    if (n > kMaxSlots) return MERR_BADF;
    std::vector<uint8_t> idx(static_cast<size_t>(n - knownSlots) * kRecSize);
    if (!ReadAt(jdx, static_cast<uint64_t>(knownSlots) * kRecSize, idx.data(), idx.size())) return MERR_BADF;
    std::vector<std::pair<uint32_t, uint32_t>> recs;
    // Reads just the records past knownSlots. With 10 known and 12 present, slots 10 and 11 are
    // read from byte 80 on.
    for (uint32_t s = knownSlots; s < n; ++s) {
        uint32_t ofs = Get32(idx.data() + static_cast<size_t>(s - knownSlots) * kRecSize + 4);
        if (ofs != kNone) recs.emplace_back(s, ofs);
    }
    size_t added = 0;
    int err = AddLive(recs, added);
    if (err != MERR_NONE) return err;
    // All new records count as known, including dead ones, while high rises by the live ones
    // alone.
    knownSlots = static_cast<uint32_t>(n);
    high += static_cast<uint32_t>(added);
    return MERR_NONE;
}

/// The header at ofs with its subfields, turned into m's header, control info and tail.
/// MERR_NOENT when the header is marked deleted.
int JamArea::ReadMessage(uint32_t ofs, JamMsg* m) {
    if (ofs < kInfoSize || !HeaderFits(static_cast<uint64_t>(ofs) + kHdrSize)) return MERR_BADF;
    // One read of 1100 bytes fetches the fixed header and, for most messages' needs, the subfields
    // too. Near the end of the file it may come up short, so only the fixed part is required at
    // this point.
    std::vector<uint8_t> buf(kHdrSize + kReadAhead);
    long got = ReadSome(jhr, ofs, buf.data(), buf.size());
    if (got < static_cast<long>(kHdrSize)) return MERR_BADF;
    const uint8_t* h = buf.data();
    if (memcmp(h, "JAM", 4) != 0) return MERR_BADF;
    uint32_t attr = Get32(h + H_ATTR);
    if (attr & J_DELETED) return MERR_NOENT;
    uint32_t sfl = Get32(h + H_SFL);
    // The length comes from the file, so it is checked against the limit and the file size before
    // any memory is sized by it.
    if (sfl > kMaxMessageBytes || !HeaderFits(static_cast<uint64_t>(ofs) + kHdrSize + sfl)) return MERR_BADF;
    // Fetches what the first read missed. With 2000 bytes of subfields, 2076 are needed; if 1100
    // are there, the remaining 976 are read behind them.
    if (kHdrSize + sfl > static_cast<uint64_t>(got)) {
        buf.resize(kHdrSize + sfl);
        // resize may move the buffer, so the header pointer has to be taken again.
        h = buf.data();
        if (!ReadAt(jhr, ofs + 0ull + static_cast<uint64_t>(got), buf.data() + got, buf.size() - got))
            return MERR_BADF;
    }
    uint32_t txtOfs = Get32(h + H_OFFSET), txtLen = Get32(h + H_TXTLEN);
    // Summed in 64 bits, because offset plus length could wrap in 32.
    uint64_t txtEnd = static_cast<uint64_t>(txtOfs) + txtLen;
    if (txtLen > kMaxMessageBytes || (txtEnd > jdtSize && (!FileSize(jdt, jdtSize) || txtEnd > jdtSize)))
        return MERR_BADF;

    // The views stored here point into buf, which must not be resized from here on.
    std::vector<Subfield> sfs;
    const uint8_t* p = h + kHdrSize;
    uint32_t pos = 0;
    while (pos < sfl) {
        if (sfl - pos < 8) return MERR_BADF;
        uint16_t loid = Get16(p + pos);
        uint32_t len = Get32(p + pos + 4);
        // The check above guarantees at least 8 bytes left, so this subtraction cannot wrap. With
        // 20 bytes left, a length of up to 12 is accepted.
        if (len > sfl - pos - 8) return MERR_BADF;
        sfs.push_back(Subfield{loid, std::string_view(reinterpret_cast<const char*>(p + pos + 8), len)});
        pos += 8 + len;
    }

    XMSG x;
    x.attr = FromJamAttr(attr, Get32(h + H_ATTR2));
    // The first subfield of each kind wins; repeats are ignored for the header.
    bool haveFrom = false, haveTo = false, haveSubj = false, haveO = false, haveD = false;
    const Subfield* msgid = nullptr;
    NETADDR o, d;
    for (const Subfield& s : sfs) {
        if (s.loid == SF_SENDERNAME && !haveFrom) {
            CopyName(x.from, XMSG_FROM_SIZE, s.data);
            haveFrom = true;
        } else if (s.loid == SF_RECEIVERNAME && !haveTo) {
            CopyName(x.to, XMSG_TO_SIZE, s.data);
            haveTo = true;
        } else if (s.loid == SF_SUBJECT && !haveSubj) {
            CopyName(x.subj, XMSG_SUBJ_SIZE, s.data);
            haveSubj = true;
        } else if (s.loid == SF_OADDRESS && !haveO) {
            haveO = true;
            ParseJamAddress(s.data, o);
        } else if (s.loid == SF_DADDRESS && !haveD) {
            haveD = true;
            ParseJamAddress(s.data, d);
        } else if (s.loid == SF_MSGID && !msgid) {
            msgid = &s;
        }
    }
    x.orig = o;
    x.dest = d;
    // No origin subfield: the MSGID names the sender (smapi put it into dest).
    if (IsNullAddress(x.orig) && msgid) ParseJamAddress(msgid->data, x.orig);
    x.date_written = JamTimeToStamp(Get32(h + H_DATEWRITTEN));
    FormatFtscDate(x.date_written, x.ftsc_date);
    uint32_t processed = Get32(h + H_DATEPROCESSED);
    // A zero stamp means no arrival date and leaves the field at its default.
    if (processed != 0) x.date_arrived = JamTimeToStamp(processed);
    // Reply links, read count and cost travel in these replies[] places; Store writes them back
    // from the same ones, so both lists must change together.
    x.replyto = Get32(h + H_REPLYTO);
    x.replies[0] = Get32(h + H_REPLY1ST);
    x.replies[8] = Get32(h + H_REPLYNEXT);
    x.replies[7] = Get32(h + H_TIMESREAD);
    x.replies[6] = Get32(h + H_COST);

    std::string ctrl, tail;
    // Rebuilds the address kludges that AddKludge drops on writing. INTL names the destination
    // first, then the origin.
    if (!Echo() && !Noth()) {
        if (haveO && haveD) ctrl += "\x01INTL " + FormatAddress(d, false) + " " + FormatAddress(o, false);
        // The literal is split because a hex escape takes in all hex digits that follow: "\x01F"
        // would be read as one character. "FLAGS" below needs the same.
        if (haveO && o.point) ctrl += "\x01" "FMPT " + std::to_string(o.point);
        if (haveD && d.point) ctrl += "\x01TOPT " + std::to_string(d.point);
    }
    // Sorts the subfields into ctrl and tail in stored order. Pieces of ctrl need no terminator,
    // since the next ^A ends them; tail lines are text and end in CR.
    for (const Subfield& s : sfs) {
        switch (s.loid) {
            case SF_MSGID: ctrl.append("\x01MSGID: ").append(s.data); break;
            case SF_REPLYID: ctrl.append("\x01REPLY: ").append(s.data); break;
            case SF_PID: ctrl.append("\x01PID: ").append(s.data); break;
            case SF_FLAGS: ctrl.append("\x01" "FLAGS ").append(s.data); break;
            case SF_TZUTCINFO: ctrl.append("\x01TZUTC: ").append(s.data); break;
            case SF_FTSKLUDGE:
                // Generic kludges that start with Via or Recd, in any case, belong below the text
                // with the other trace lines.
                if (StartsNoCase(s.data, "Via") || StartsNoCase(s.data, "Recd"))
                    tail.append("\x01").append(s.data).append("\r");
                else
                    ctrl.append("\x01").append(s.data);
                break;
            case SF_TRACE: tail.append("\x01Via ").append(s.data).append("\r"); break;
            case SF_PATH2D: tail.append("\x01PATH: ").append(s.data).append("\r"); break;
            case SF_SEENBY2D: tail.append("SEEN-BY: ").append(s.data).append("\r"); break;
            default: break;
        }
    }
    if (ctrl.size() > kMaxMessageBytes || tail.size() > kMaxMessageBytes) return MERR_BADF;
    // m is filled only after all checks have passed, so a failed attempt in LoadMsg leaves no
    // half-read message.
    m->hdr = x;
    m->ctrl = std::move(ctrl);
    m->tail = std::move(tail);
    m->txtOfs = txtOfs;
    m->txtLen = txtLen;
    return MERR_NONE;
}

int JamArea::LoadMsg(JamMsg* m, size_t i) {
    // If reading fails, the index is asked again. A changed offset means the message was replaced
    // elsewhere: the entry is updated and read once more. A second failure is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (view[i].gone) return MERR_NOENT;
        uint32_t ofs = view[i].hdrOfs;
        int err = ReadMessage(ofs, m);
        if (err == MERR_NONE) return MERR_NONE;
        // Deleted or replaced by another program since the numbering was made?
        uint32_t crc = 0, now = 0;
        if (!ReadRecord(view[i].slot, crc, now)) return err;
        // The slot was emptied since the view was made. Flagging it spares later calls the file
        // access.
        if (now == kNone) {
            view[i].gone = true;
            return MERR_NOENT;
        }
        if (now != ofs && attempt == 0) {
            view[i].hdrOfs = now;
            continue;
        }
        // The index still points at this header, yet the header is marked deleted, so the message
        // is dead all the same.
        if (err == MERR_NOENT) view[i].gone = true;
        return err;
    }
    return MERR_NOENT;
}

Msg* JamArea::OpenMsg(uint16_t mode, uint32_t number) {
    auto m = std::make_unique<JamMsg>();
    m->jam = this;
    m->mode = mode;
    // A new message: number 0 in create mode needs no view, and Store appends it at the first
    // commit.
    if (mode == MOPEN_CREATE && number == 0) return m.release();
    int err = EnsureView();
    if (err == MERR_NONE && (number == 0 || number > view.size())) err = MERR_NOENT;
    if (err == MERR_NONE && view[number - 1].gone) err = MERR_NOENT;
    // Create mode with a number replaces that message outright, so its old header and control info
    // are not loaded.
    if (err == MERR_NONE && mode != MOPEN_CREATE) err = LoadMsg(m.get(), number - 1);
    if (err != MERR_NONE) return Fail<Msg*>(static_cast<uint16_t>(err), nullptr);
    m->number = number;
    m->hasTarget = true;
    m->targetSlot = view[number - 1].slot;
    return m.release();
}

uint32_t JamMsg::Read(XMSG* h, uint32_t offset, uint32_t bytes, char* text, uint32_t clen, char* ctrlOut) {
    if (h) *h = hdr;
    // The control info is cut to clen. A NUL follows only if there is room, so a buffer of exactly
    // CtrlLen() bytes gets none.
    if (clen > 0) {
        uint32_t n = std::min<uint32_t>(clen, static_cast<uint32_t>(ctrl.size()));
        memcpy(ctrlOut, ctrl.data(), n);
        if (n < clen) ctrlOut[n] = '\0';
    }
    uint32_t got = 0;
    // Body and tail appear to the caller as one text, read by offset.
    uint32_t total = TextLen();
    if (bytes > 0) {
        if (offset < total) {
            got = std::min(bytes, total - offset);
            // First the part from .jdt, then the rest from tail. With a 100-byte body and a
            // 20-byte tail, reading 50 bytes at offset 90 gives got = 30: 10 from the file, then
            // 20 from the start of tail.
            uint32_t pos = offset, out = 0;
            if (pos < txtLen) {
                uint32_t n = std::min(got, txtLen - pos);
                if (!ReadAt(jam->jdt, static_cast<uint64_t>(txtOfs) + pos, text, n)) return Fail(MERR_BADF, 0xFFFFFFFFu);
                out += n;
                pos += n;
            }
            if (out < got) memcpy(text + out, tail.data() + (pos - txtLen), got - out);
        }
        // As with the control info, the NUL is added only when the buffer has space left. An
        // offset past the end gives an empty string and 0.
        if (got < bytes) text[got] = '\0';
    }
    return got;
}

uint32_t JamArea::UidToMsgn(uint32_t uid, int how) {
    if (EnsureView() != MERR_NONE) return 0;
    // Since uids rise with the index, the first match is also the nearest one above. With uids 1,
    // 3 and 6, a search for 4 gives number 3 for UID_NEXT, number 2 for UID_PREV and 0 for an
    // exact match.
    for (size_t i = 0; i < view.size(); ++i) {
        if (view[i].gone) continue;
        uint32_t u = baseMsgNum + view[i].slot;
        if (u == uid || (how == UID_NEXT && u > uid)) return static_cast<uint32_t>(i + 1);
    }
    if (how == UID_PREV)
        for (size_t i = view.size(); i-- > 0;)
            if (!view[i].gone && baseMsgNum + view[i].slot < uid) return static_cast<uint32_t>(i + 1);
    return 0;
}

// ---- changing -----------------------------------------------------------------

int JamArea::Store(JamMsg* m, const XMSG& hIn, std::string_view text, std::string_view ctrl) {
    // Header and subfields are fully built before the lock is taken, which keeps the locked
    // stretch short. Under the lock, text and header are appended, the index record is pointed at
    // the new header, and a replaced header is marked deleted.
    if (readonly) return MERR_EACCES;
    XMSG h = hIn;
    NormalizeDates(h);
    bool echo = Echo();
    // Zones and points of the kludges go into the addresses before the kludges are dropped.
    if (!echo) ConvertControlInfo(ctrl.data(), static_cast<uint32_t>(ctrl.size()), &h.orig, &h.dest);
    // Echo areas get no address subfields; for them ReadMessage falls back on the MSGID to find
    // the sender.
    Built b = BuildMessage(h, text, ctrl, !echo);
    if (b.subfields.size() > kMaxMessageBytes || b.text.size() > kMaxMessageBytes) return MERR_TOOBIG;

    // Zeroed first, so fields not set below go to disk as 0.
    uint8_t hdr[kHdrSize] = {};
    memcpy(hdr, "JAM", 4);
    Put16(hdr + H_REV, 1);
    Put32(hdr + H_SFL, static_cast<uint32_t>(b.subfields.size()));
    Put32(hdr + H_TIMESREAD, h.replies[7]);
    Put32(hdr + H_MSGIDCRC, b.msgidCrc);
    Put32(hdr + H_REPLYCRC, b.replyCrc);
    Put32(hdr + H_REPLYTO, h.replyto);
    Put32(hdr + H_REPLY1ST, h.replies[0]);
    Put32(hdr + H_REPLYNEXT, h.replies[8]);
    Put32(hdr + H_DATEWRITTEN, StampToJamTime(h.date_written));
    Put32(hdr + H_DATERECEIVED, 0);
    // A message without an arrival date counts as processed now.
    Put32(hdr + H_DATEPROCESSED, h.date_arrived.IsZero() ? JamNow() : StampToJamTime(h.date_arrived));
    Put32(hdr + H_ATTR, ToJamAttr(h.attr) | (echo ? J_TYPEECHO : J_TYPENET));
    Put32(hdr + H_ATTR2, (h.attr & 0x80000000u) ? J2_READ : 0);
    Put32(hdr + H_TXTLEN, static_cast<uint32_t>(b.text.size()));
    Put32(hdr + H_PWCRC, kNone);
    Put32(hdr + H_COST, h.replies[6]);
    uint32_t userCrc = JamCrc(FieldView(h.to, XMSG_TO_SIZE));

    // Sizes, index record and counters read below must not change before they are written back, so
    // all of it happens under the lock.
    if (!BeginUpdate()) return MERR_SHARE;
    struct Unlock {
        JamArea* a;
        ~Unlock() { a->EndUpdate(); }
    } unlock{this};

    uint8_t info[kInfoSize];
    int err = ReadInfo(info);
    if (err != MERR_NONE) return err;
    // Messages appended by others must enter the view before ours, or it would lose its slot order
    // and knownSlots would skip them.
    if ((err = MergeNewSlots()) != MERR_NONE) return err;
    uint64_t jdxSize = 0;
    if (!FileSize(jdt, jdtSize) || !FileSize(jhr, jhrSize) || !FileSize(jdx, jdxSize)) return MERR_BADF;
    // A new record goes to slot * 8; with a partial record at the end, that place would not be the
    // end of the file.
    if (jdxSize % kRecSize != 0) return MERR_BADF;

    uint32_t slot = 0, oldOfs = 0;
    uint8_t oldHdr[kHdrSize];
    if (m->hasTarget) {
        slot = m->targetSlot;
        uint32_t crc = 0;
        // Takes the offset from the index rather than from view, as another program may have moved
        // the message since.
        if (!ReadRecord(slot, crc, oldOfs)) return MERR_BADF;
        if (oldOfs == kNone) return MERR_NOENT;
        if (oldOfs < kInfoSize || static_cast<uint64_t>(oldOfs) + kHdrSize > jhrSize ||
            !ReadAt(jhr, oldOfs, oldHdr, kHdrSize) || memcmp(oldHdr, "JAM", 4) != 0)
            return MERR_BADF;
        if (Get32(oldHdr + H_ATTR) & J_DELETED) return MERR_NOENT;
        // A replacement keeps its message number, as it keeps its slot.
        Put32(hdr + H_MSGNUM, Get32(oldHdr + H_MSGNUM));
    } else {
        uint64_t s = jdxSize / kRecSize;
        if (s >= kMaxSlots) return MERR_LIMIT;
        slot = static_cast<uint32_t>(s);
        // The same sum as in MsgnToUid, so the number in the header equals the uid.
        Put32(hdr + H_MSGNUM, Get32(info + I_BASEMSGNUM) + slot);
    }
    // Offsets are stored in 32 bits, so neither file may grow beyond what they can express.
    if (jdtSize + b.text.size() > 0xFFFFFFF0ull || jhrSize + kHdrSize + b.subfields.size() > 0xFFFFFFF0ull)
        return MERR_TOOBIG;
    uint32_t newOfs = static_cast<uint32_t>(jhrSize);
    Put32(hdr + H_OFFSET, static_cast<uint32_t>(jdtSize));

    Txn txn;
    // Rollback may change errno, so the cause of the failed write is saved around it.
    auto failWrite = [&]() {
        int saved = errno;
        txn.Rollback();
        errno = saved;
        return MERR_NODS;
    };
    // Text first, then header, then index: a reader following the index finds a header, and behind
    // it a text, that are already written.
    if (!b.text.empty() && !txn.Write(jdt, jdtSize, b.text.data(), b.text.size())) return failWrite();
    std::string rec(reinterpret_cast<const char*>(hdr), kHdrSize);
    rec += b.subfields;
    if (!txn.Write(jhr, newOfs, rec.data(), rec.size())) return failWrite();
    uint8_t r[kRecSize];
    Put32(r, userCrc);
    Put32(r + 4, newOfs);
    if (!txn.Write(jdx, static_cast<uint64_t>(slot) * kRecSize, r, kRecSize)) return failWrite();
    // The old header is retired after the index has left it. Its text length goes to 0, while the
    // bytes in .jdt stay where they are.
    if (m->hasTarget) {
        Put32(oldHdr + H_ATTR, Get32(oldHdr + H_ATTR) | J_DELETED);
        Put32(oldHdr + H_TXTLEN, 0);
        if (!txn.Write(jhr, oldOfs, oldHdr, kHdrSize)) return failWrite();
    } else {
        // A replacement leaves the number of active messages the same, so just an append counts
        // up.
        Put32(info + I_ACTIVE, Get32(info + I_ACTIVE) + 1);
    }
    Put32(info + I_MODCOUNTER, Get32(info + I_MODCOUNTER) + 1);
    // The changed counters lie within the first 24 bytes, so the rest of the info block is not
    // rewritten.
    if (!txn.Write(jhr, 0, info, 24)) return failWrite();
    txn.Commit();

    jhrSize = newOfs + rec.size();
    jdtSize += b.text.size();
    // Replacing changes where the header lies, not the message number.
    if (m->hasTarget) {
        for (Entry& e : view)
            if (e.slot == slot) e.hdrOfs = newOfs;
    } else {
        // Without a loaded view there is no number to assign; EnsureView will find the new record
        // when it runs.
        if (viewLoaded) {
            view.push_back(Entry{slot, newOfs, false});
            knownSlots = slot + 1;
            ++high;
            m->number = static_cast<uint32_t>(view.size());
        }
        m->hasTarget = true;  // a second write replaces what this one stored
        m->targetSlot = slot;
    }
    return MERR_NONE;
}

int JamMsg::Commit(XMSG& h, std::string_view text, std::string_view ctrlIn, bool ctrlGiven) {
    // When an existing message is rewritten without new control info, the one loaded at opening is
    // kept.
    std::string_view c = (mode != MOPEN_CREATE && !ctrlGiven) ? std::string_view(ctrl) : ctrlIn;
    int err = jam->Store(this, h, text, c);
    if (err != MERR_NONE) return Fail(static_cast<uint16_t>(err), -1);
    return 0;
}

int JamArea::Kill(uint32_t number) {
    if (readonly) return Fail(MERR_EACCES, -1);
    int err = EnsureView();
    if (err != MERR_NONE) return Fail(static_cast<uint16_t>(err), -1);
    if (number == 0 || number > view.size() || view[number - 1].gone) return Fail(MERR_NOENT, -1);
    // The slot is taken before merging; merging adds at the end of view, so number still refers to
    // the same entry afterwards.
    uint32_t slot = view[number - 1].slot;
    if (!BeginUpdate()) return Fail(MERR_SHARE, -1);
    struct Unlock {
        JamArea* a;
        ~Unlock() { a->EndUpdate(); }
    } unlock{this};

    uint8_t info[kInfoSize];
    if ((err = ReadInfo(info)) != MERR_NONE) return Fail(static_cast<uint16_t>(err), -1);
    if ((err = MergeNewSlots()) != MERR_NONE) return Fail(static_cast<uint16_t>(err), -1);
    uint32_t crc = 0, ofs = 0;
    if (!ReadRecord(slot, crc, ofs)) return Fail(MERR_BADF, -1);
    // Already emptied by another program: the entry is flagged and nothing is written.
    if (ofs == kNone) {
        view[number - 1].gone = true;
        return Fail(MERR_NOENT, -1);
    }
    uint8_t h[kHdrSize];
    if (ofs < kInfoSize || !HeaderFits(static_cast<uint64_t>(ofs) + kHdrSize) || !ReadAt(jhr, ofs, h, kHdrSize) ||
        memcmp(h, "JAM", 4) != 0)
        return Fail(MERR_BADF, -1);
    if (Get32(h + H_ATTR) & J_DELETED) {
        view[number - 1].gone = true;
        return Fail(MERR_NOENT, -1);
    }
    Txn txn;
    auto failWrite = [&]() {
        int saved = errno;
        txn.Rollback();
        errno = saved;
        return Fail(MERR_NODS, -1);
    };
    // The header is marked before the index record is emptied, so the message reads as deleted
    // from either side.
    Put32(h + H_ATTR, Get32(h + H_ATTR) | J_DELETED);
    Put32(h + H_TXTLEN, 0);
    if (!txn.Write(jhr, ofs, h, kHdrSize)) return failWrite();
    uint8_t r[kRecSize];
    // Both halves become kNone. The record itself stays, because removing it would shift the
    // slots, and so the uids, behind it.
    Put32(r, kNone);
    Put32(r + 4, kNone);
    if (!txn.Write(jdx, static_cast<uint64_t>(slot) * kRecSize, r, kRecSize)) return failWrite();
    uint32_t active = Get32(info + I_ACTIVE);
    // A counter already at 0 is left there rather than wrapping round.
    if (active > 0) Put32(info + I_ACTIVE, active - 1);
    Put32(info + I_MODCOUNTER, Get32(info + I_MODCOUNTER) + 1);
    if (!txn.Write(jhr, 0, info, 24)) return failWrite();
    txn.Commit();
    // Messages behind this one move down by one number at once, so a caller deleting in ascending
    // order must not advance after a kill.
    view.erase(view.begin() + (number - 1));  // the high number stays until the area is reopened
    return 0;
}

// ---- opening and creating -------------------------------------------------------

int OpenFile(const std::string& path, bool& readonly) {
    int fd = open(path.c_str(), readonly ? O_RDONLY | O_CLOEXEC : O_RDWR | O_CLOEXEC);
    // Falls back to reading when writing is not permitted, and tells the caller through readonly,
    // which makes its later opens read-only from the start.
    if (fd < 0 && !readonly && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) readonly = true;
    }
    return fd;
}

/// An empty lastread file when there is none. smapi never makes one, but
/// programs built on the JAM reference library (crashmail among them) take a
/// base without <base>.jlr for missing and create it anew, emptying it.
void EnsureLastread(const std::string& base, mode_t mode) {
    // O_EXCL leaves an existing file untouched. A failure is ignored, as nothing here reads the
    // file.
    int fd = open((base + ".jlr").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) close(fd);
}

/// 0 created, MERR_NOENT it exists, other codes on failure.
int CreateJam(const std::string& base, uint16_t type) {
    // Echo bases are open to all users, others to owner and group, each further limited by the
    // umask.
    mode_t mode = (type & MSGTYPE_ECHO) ? 0666 : 0660;
    if (!MakeParentDirs(base)) return MERR_NODS;
    // Opened without truncating, because the base may already exist; that is not known until .jhr
    // is created below.
    int jdt = open((base + ".jdt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (jdt < 0) return errno == EACCES ? MERR_EACCES : MERR_NODS;
    int jdx = open((base + ".jdx").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (jdx < 0) {
        int saved = errno;
        close(jdt);
        return saved == EACCES ? MERR_EACCES : MERR_NODS;
    }
    uint8_t info[kInfoSize] = {};
    memcpy(info, "JAM", 4);
    Put32(info + I_DATECREATED, JamNow());
    Put32(info + I_MODCOUNTER, 1);
    Put32(info + I_PWCRC, kNone);
    Put32(info + I_BASEMSGNUM, 1);
    // Creating .jhr exclusively decides who owns the creation: 1 means this call made it, 0 that
    // it was there already. It comes last, so a base with a header file has its other two files as
    // well.
    int rc = CreateFileExclusive(base + ".jhr", info, kInfoSize, mode);
    // Only the creator empties .jdt and .jdx, clearing leftovers that the fresh header does not
    // know about.
    if (rc == 1 && (ftruncate(jdt, 0) != 0 || ftruncate(jdx, 0) != 0)) rc = -1;
    if (rc == 1) EnsureLastread(base, mode);
    // Saved because the close calls may overwrite it.
    int saved = errno;
    close(jdt);
    close(jdx);
    if (rc == 1) return MERR_NONE;
    if (rc == 0) return MERR_NOENT;
    return saved == EACCES ? MERR_EACCES : MERR_NODS;
}

JamArea* OpenExisting(const std::string& base, uint16_t type, int& err) {
    // On each early return the area's destructor closes whatever descriptors are open by then.
    auto a = std::make_unique<JamArea>();
    a->type = type;
    a->name = base;
    a->base = base;
    a->jhr = OpenFile(base + ".jhr", a->readonly);
    if (a->jhr < 0) {
        // A missing .jhr means there is no base; other failures are reported as a damaged or
        // unusable one.
        err = errno == ENOENT ? MERR_NOENT : MERR_BADF;
        return nullptr;
    }
    a->jdt = OpenFile(base + ".jdt", a->readonly);
    a->jdx = a->jdt >= 0 ? OpenFile(base + ".jdx", a->readonly) : -1;
    if (a->jdt < 0 || a->jdx < 0) {
        err = MERR_BADF;  // a header file without its text or index
        return nullptr;
    }
    // One file that could not be opened for writing makes the whole base read-only, so files
    // opened before it are closed and opened again that way.
    if (a->readonly) {  // all three the same way
        for (int* fd : {&a->jhr, &a->jdt, &a->jdx}) {
            close(*fd);
            *fd = -1;
        }
        a->jhr = OpenFile(base + ".jhr", a->readonly);
        a->jdt = OpenFile(base + ".jdt", a->readonly);
        a->jdx = OpenFile(base + ".jdx", a->readonly);
        if (a->jhr < 0 || a->jdt < 0 || a->jdx < 0) {
            err = MERR_BADF;
            return nullptr;
        }
    }
    uint8_t info[kInfoSize];
    if (!FileSize(a->jhr, a->jhrSize) || !FileSize(a->jdt, a->jdtSize) || a->ReadInfo(info) != MERR_NONE) {
        err = MERR_BADF;
        return nullptr;
    }
    a->baseMsgNum = Get32(info + I_BASEMSGNUM);
    if (!a->readonly && !FileExists(base + ".jlr")) {
        struct stat st;
        // The lastread file takes the permissions of .jhr, or 0660 if they cannot be read.
        EnsureLastread(base, fstat(a->jhr, &st) == 0 ? (st.st_mode & 0777) : 0660);
    }
    return a.release();
}

}  // namespace

HAREA OpenJamArea(const std::string& base, uint16_t mode, uint16_t type) {
    return OpenWithMode(base, mode, type, CreateJam, OpenExisting);
}

}  // namespace msgapi
