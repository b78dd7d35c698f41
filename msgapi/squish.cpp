// Squish areas: <base>.sqd (base header + frames) and <base>.sqi (index),
// as shared/formats/squish.md describes them.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "internal.h"

namespace msgapi {
namespace {

constexpr uint32_t kFrameId = 0xAFAE4453u;
constexpr uint32_t kBaseSize = 256;
constexpr uint32_t kFrameHdr = 28;
constexpr uint32_t kXmsgSize = 238;
constexpr uint32_t kIdxSize = 12;
// Sanity bound as well as a limit on appending: CheckBase rejects a header with a larger count
// before LoadDisk sizes its buffer from it, so a damaged count can request at most 12,000,000
// bytes of index. Store returns MERR_LIMIT once the area holds this many messages.
constexpr uint32_t kMaxMessages = 1000000;
constexpr uint16_t kFrameNormal = 0;
constexpr uint16_t kFrameFree = 1;
constexpr uint16_t kFrameUpdate = 3;

// Base header offsets.
constexpr int B_LEN = 0, B_NUM = 4, B_HIGH = 8, B_HWM = 16, B_UID = 20, B_NAME = 24, B_BEGIN = 104,
              B_LAST = 108, B_FREE = 112, B_LASTFREE = 116, B_END = 120, B_SZSQHDR = 130;

// The base header is kept as its raw 256 bytes, so fields this code does not know survive a read,
// change and rewrite unaltered. An update works on a local copy and assigns it to
// SquishArea::synced only after the commit. Equality compares the whole block, which is how
// SyncLocked notices that another program has changed the area.
struct Base {
    uint8_t raw[kBaseSize] = {};
    uint32_t Get(int off) const { return Get32(raw + off); }
    void Set(int off, uint32_t v) { Put32(raw + off, v); }
    uint32_t num() const { return Get(B_NUM); }
    uint32_t begin() const { return Get(B_BEGIN); }
    uint32_t last() const { return Get(B_LAST); }
    uint32_t free() const { return Get(B_FREE); }
    uint32_t lastFree() const { return Get(B_LASTFREE); }
    uint32_t end() const { return Get(B_END); }
    uint32_t first() const { return Get16(raw + B_LEN); }  // where frames may start
    bool operator==(const Base& o) const { return memcmp(raw, o.raw, kBaseSize) == 0; }
};

// The 28 bytes in front of each message. flen is the room after this header, and mlen is the part
// of it in use: the 238-byte message header, clen bytes of control info, then the text. With clen
// 50 and 100 bytes of text, mlen is 388, and flen may be larger when a freed frame was reused.
// next and prev are file offsets of other frames, with 0 ending the chain.
struct Frame {
    uint32_t id = kFrameId, next = 0, prev = 0, flen = 0, mlen = 0, clen = 0;
    uint16_t type = 0, rsvd = 0;
    void Parse(const uint8_t* p) {
        id = Get32(p);
        next = Get32(p + 4);
        prev = Get32(p + 8);
        flen = Get32(p + 12);
        mlen = Get32(p + 16);
        clen = Get32(p + 20);
        type = Get16(p + 24);
        rsvd = Get16(p + 26);
    }
    void Store(uint8_t* p) const {
        Put32(p, id);
        Put32(p + 4, next);
        Put32(p + 8, prev);
        Put32(p + 12, flen);
        Put32(p + 16, mlen);
        Put32(p + 20, clen);
        Put16(p + 24, type);
        Put16(p + 26, rsvd);
    }
};

// One 12-byte index record. Its position in the index, not a stored field, gives the message's
// place in the area, so removing one means moving all later records down.
struct Idx {
    uint32_t ofs = 0, umsgid = 0, hash = 0;
};

// Decodes the fixed 238-byte layout; StoreXmsg must stay its exact mirror. The text fields are
// copied at full width, so a full one has no terminating NUL and must be read with its size, as
// IndexHash does through FieldView.
void ParseXmsg(const uint8_t* p, XMSG& x) {
    x.attr = Get32(p);
    memcpy(x.from, p + 4, 36);
    memcpy(x.to, p + 40, 36);
    memcpy(x.subj, p + 76, 72);
    auto addr = [&](int o, NETADDR& a) {
        a.zone = Get16(p + o);
        a.net = Get16(p + o + 2);
        a.node = Get16(p + o + 4);
        a.point = Get16(p + o + 6);
    };
    addr(148, x.orig);
    addr(156, x.dest);
    x.date_written.date = Get16(p + 164);
    x.date_written.time = Get16(p + 166);
    x.date_arrived.date = Get16(p + 168);
    x.date_arrived.time = Get16(p + 170);
    x.utc_ofs = static_cast<int16_t>(Get16(p + 172));
    x.replyto = Get32(p + 174);
    for (int i = 0; i < MAX_REPLY; ++i) x.replies[i] = Get32(p + 178 + 4 * i);
    x.umsgid = Get32(p + 214);
    memcpy(x.ftsc_date, p + 218, 20);
}

void StoreXmsg(const XMSG& x, uint8_t* p) {
    Put32(p, x.attr);
    memcpy(p + 4, x.from, 36);
    memcpy(p + 40, x.to, 36);
    memcpy(p + 76, x.subj, 72);
    auto addr = [&](int o, const NETADDR& a) {
        Put16(p + o, a.zone);
        Put16(p + o + 2, a.net);
        Put16(p + o + 4, a.node);
        Put16(p + o + 6, a.point);
    };
    addr(148, x.orig);
    addr(156, x.dest);
    Put16(p + 164, x.date_written.date);
    Put16(p + 166, x.date_written.time);
    Put16(p + 168, x.date_arrived.date);
    Put16(p + 170, x.date_arrived.time);
    Put16(p + 172, static_cast<uint16_t>(x.utc_ofs));
    Put32(p + 174, x.replyto);
    for (int i = 0; i < MAX_REPLY; ++i) Put32(p + 178 + 4 * i, x.replies[i]);
    Put32(p + 214, x.umsgid);
    memcpy(p + 218, x.ftsc_date, 20);
}

// The index repeats the read flag in the top bit of the hash of the addressee's name. Because it
// depends on both the name and the attributes, Store recomputes it for each message it writes,
// replacements included.
uint32_t IndexHash(const XMSG& x) {
    uint32_t h = SquishHash(FieldView(x.to, XMSG_TO_SIZE));
    if (x.attr & MSGREAD) h |= 0x80000000u;
    return h;
}

/// One message as this handle numbers it.
struct Entry {
    // The UMSGID is the message's identity: positions and offsets change when other programs work
    // on the area, so each update looks the message up again by this value.
    uint32_t umsgid = 0;
    uint32_t ofs = 0;   // frame offset as last seen; 0 = reserved or being rewritten
    bool gone = false;  // deleted by another program since it was seen
};

class SquishArea;

// An open message. hdr, head and frame are a snapshot taken by LoadForRead, while control info and
// text stay in the file until Read fetches them. For writing, only hasTarget and targetUid matter:
// Store finds the frame again from the UMSGID inside the lock and does not use frameOfs.
class SquishMsg : public Msg {
public:
    SquishArea* sq = nullptr;
    bool hasTarget = false;  // replaces an existing message (its UMSGID)
    uint32_t targetUid = 0;
    // Filled when opened for reading:
    uint32_t frameOfs = 0;
    uint8_t head[kFrameHdr + kXmsgSize] = {};
    Frame frame;
    XMSG hdr;

    uint32_t CtrlLen() override { return frame.clen; }
    // Cannot wrap below zero, because LoadForRead refuses a frame whose mlen is under 238 or whose
    // clen exceeds mlen - 238. With mlen 400 and clen 62 the text is 100 bytes long.
    uint32_t TextLen() override { return frame.mlen - kXmsgSize - frame.clen; }
    uint32_t Read(XMSG* h, uint32_t offset, uint32_t bytes, char* text, uint32_t clen, char* ctrl) override;
    int Commit(XMSG& h, std::string_view text, std::string_view ctrl, bool ctrlGiven) override;
};

// Keeps two pictures of the index. view is this handle's own numbering, where message n is view[n
// - 1] and a message deleted elsewhere stays as a gone entry so later numbers do not shift. disk
// mirrors the file's records, so positions in the two can differ and must not be interchanged.
// synced is the header they were last matched against. Updates take the lock, call SyncLocked,
// locate by UMSGID, write through a Txn, and adjust these pictures only after its commit.
class SquishArea : public Area {
public:
    std::string base;
    int sqd = -1;
    int sqi = -1;
    bool readonly = false;
    Base synced;          // the base header as last read or written
    bool viewLoaded = false;
    std::vector<Entry> view;
    std::vector<Idx> disk;  // the index as on disk when `synced` was read
    bool diskValid = false;
    uint64_t sqdSize = 0;

    // OpenExisting relies on this for its early returns: a partly opened area has -1 in the
    // descriptor it did not get.
    ~SquishArea() override {
        if (sqd >= 0) close(sqd);
        if (sqi >= 0) close(sqi);
    }

    int LockFd() override { return sqd; }
    bool CloseRefused() override { return false; }
    uint32_t High() override { return Num(); }
    uint32_t Num() override {
        int err = EnsureView();
        // When the index cannot be loaded, the count from the last good header is given as a
        // fallback along with the error code. On success the result includes gone entries, since
        // their numbers are still taken.
        if (err != MERR_NONE) return Fail(static_cast<uint16_t>(err), synced.num());
        return static_cast<uint32_t>(view.size());
    }
    Msg* OpenMsg(uint16_t mode, uint32_t number) override;
    int Kill(uint32_t number) override;
    uint32_t MsgnToUid(uint32_t number) override {
        if (EnsureView() != 0 || number == 0 || number > view.size()) return Fail(MERR_NOENT, 0u);
        return view[number - 1].umsgid;
    }
    uint32_t UidToMsgn(uint32_t uid, int how) override;

    // --- reading the structures
    int ReadBase(Base& b);
    int CheckBase(const Base& b);
    int LoadDisk(const Base& b);
    void Reconcile();
    int EnsureView();
    int Refresh();
    int SyncLocked(Base& b);
    long FindView(uint32_t umsgid) const;
    long FindDisk(uint32_t umsgid) const;
    int LocateLocked(uint32_t umsgid, const Base& b, uint32_t& pos, Idx& rec);
    int ReadFrame(uint32_t ofs, const Base& b, Frame& f);
    int LoadForRead(SquishMsg* m, uint32_t number);

    // --- changing them (inside the lock)
    int Allocate(Txn& txn, Base& b, uint32_t needed, uint32_t& ofs, uint32_t& flen, bool& atEnd);
    // Changes only the 4-byte next field of a neighbour and leaves the rest of its header alone.
    // The 4ull makes the sum 64-bit, so an offset near the 4 GiB limit does not wrap. SetPrev does
    // the same for the field at 8.
    bool SetNext(Txn& txn, uint32_t frame, uint32_t v) {
        uint8_t buf[4];
        Put32(buf, v);
        return txn.Write(sqd, frame + 4ull, buf, 4);
    }
    bool SetPrev(Txn& txn, uint32_t frame, uint32_t v) {
        uint8_t buf[4];
        Put32(buf, v);
        return txn.Write(sqd, frame + 8ull, buf, 4);
    }
    /// Where an update keeps the old bytes until it is complete.
    std::string JournalPath() const { return base + ".sqj"; }
    bool Recover();
    int CheckLinks(const Base& b, uint32_t ofs, const Frame& f);
    int CheckFreeTail(const Base& b);
    bool AddToFreeChain(Txn& txn, Base& b, uint32_t ofs, Frame f);
    int Store(SquishMsg* m, XMSG& h, std::string_view text, std::string_view ctrl, bool ctrlGiven);
};

// ---- reading ----------------------------------------------------------------

int SquishArea::ReadBase(Base& b) {
    if (!ReadAt(sqd, 0, b.raw, kBaseSize)) return MERR_BADF;
    return CheckBase(b);
}

// Every header read passes through here, so later code can rely on its bounds: the first frame
// offset does not exceed the end, each chain pointer is 0 or lies between the two, and both ends
// of a chain are zero together. The frames themselves are not looked at; ReadFrame, CheckLinks and
// CheckFreeTail do that when an update needs them.
int SquishArea::CheckBase(const Base& b) {
    uint64_t num = b.num(), high = b.Get(B_HIGH), uid = b.Get(B_UID), end = b.end();
    uint32_t len = Get16(b.raw + B_LEN);
    // B_UID is the next UMSGID to hand out. It starts at 1 and grows by one per append, while a
    // kill lowers only the counts, so the number of messages cannot run far ahead of it. For
    // example, uid 1 with num 5 is rejected.
    if (num > high || num > uid + 1 || high > uid + 1 || num > kMaxMessages || num != high) return MERR_BADF;
    if (len < kBaseSize || len >= 1024) return MERR_BADF;
    if (end == 0 || end < len) return MERR_BADF;
    if (Get16(b.raw + B_SZSQHDR) != kFrameHdr) return MERR_BADF;
    for (uint32_t p : {b.begin(), b.last(), b.free(), b.lastFree()})
        if (p > end || (p != 0 && p < len)) return MERR_BADF;
    if ((b.begin() == 0) != (b.last() == 0) || (b.free() == 0) != (b.lastFree() == 0)) return MERR_BADF;
    // The cached size is refreshed only when it looks too small, which saves a size query while
    // the file has not grown past it.
    if (end > sqdSize && (!FileSize(sqd, sqdSize) || end > sqdSize)) return MERR_BADF;
    uint64_t sqiSize = 0;
    // The index may be longer than the count requires, since Kill leaves an unused record in the
    // last slot instead of shortening the file. Only a shorter index is an error.
    if (!FileSize(sqi, sqiSize) || sqiSize < num * kIdxSize) return MERR_BADF;
    return MERR_NONE;
}

int SquishArea::LoadDisk(const Base& b) {
    uint32_t n = b.num();
    std::vector<uint8_t> buf(static_cast<size_t>(n) * kIdxSize);
    if (n > 0 && !ReadAt(sqi, 0, buf.data(), buf.size())) return MERR_BADF;
    disk.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = buf.data() + static_cast<size_t>(i) * kIdxSize;
        disk[i] = Idx{Get32(p), Get32(p + 4), Get32(p + 8)};
    }
    diskValid = true;
    return MERR_NONE;
}

long SquishArea::FindDisk(uint32_t umsgid) const {
    // UMSGIDs grow along the index; fall back to a plain search when they do not.
    auto it = std::lower_bound(disk.begin(), disk.end(), umsgid,
                               [](const Idx& r, uint32_t u) { return r.umsgid < u; });
    // When the UMSGIDs are out of order the binary search can land anywhere, so its result counts
    // only if the value matches; otherwise the full scan decides.
    if (it != disk.end() && it->umsgid == umsgid) return it - disk.begin();
    for (size_t i = 0; i < disk.size(); ++i)
        if (disk[i].umsgid == umsgid) return static_cast<long>(i);
    return -1;
}

// Returns the zero-based position, one less than the message number, or -1. Entries marked gone
// are found too, so callers that care must test the flag.
long SquishArea::FindView(uint32_t umsgid) const {
    auto it = std::lower_bound(view.begin(), view.end(), umsgid,
                               [](const Entry& e, uint32_t u) { return e.umsgid < u; });
    if (it != view.end() && it->umsgid == umsgid) return it - view.begin();
    for (size_t i = 0; i < view.size(); ++i)
        if (view[i].umsgid == umsgid) return static_cast<long>(i);
    return -1;
}

void SquishArea::Reconcile() {
    // Messages this handle knows keep their numbers: follow them to their
    // frame, or mark them gone. Messages new on disk are added at the end.
    std::unordered_map<uint32_t, uint32_t> where;
    where.reserve(disk.size() * 2);
    // emplace keeps the first record when a UMSGID occurs twice, so a later duplicate does not
    // redirect the message.
    for (const Idx& r : disk) where.emplace(r.umsgid, r.ofs);
    uint32_t maxUid = 0;
    bool any = false;
    // Positions in view are left alone here; only offsets and flags change. With view 4, 7, 9 and
    // disk 4, 9, 12, message 2 (UMSGID 7) becomes gone, 9 stays number 3, and 12 is appended as
    // number 4. A gone entry is not revived, and it still counts towards the maximum, so an
    // unknown record with a lower UMSGID is not taken for a new message.
    for (Entry& e : view) {
        auto it = where.find(e.umsgid);
        if (it == where.end()) {
            e.gone = true;
        } else if (!e.gone) {
            e.ofs = it->second;
        }
        if (!any || e.umsgid > maxUid) maxUid = e.umsgid;
        any = true;
    }
    for (const Idx& r : disk)
        if (!any || r.umsgid > maxUid) view.push_back(Entry{r.umsgid, r.ofs, false});
}

// Loads the numbering once, on first use; later changes come in through Reconcile, which keeps the
// numbers already given out. Nothing is stored in synced or view unless both header and index were
// read, so a failed call can be repeated.
int SquishArea::EnsureView() {
    if (viewLoaded) return MERR_NONE;
    // A consistent picture: hold the lock shared while header and index are read.
    bool locked = HoldsLock() || LockByte0(sqd, false, SnapshotWaitMs());
    Base b;
    int err = ReadBase(b);
    if (err == MERR_NONE) err = LoadDisk(b);
    // HoldsLock tells a lock taken just for this snapshot from one the handle already held for an
    // update or for MsgLock. Releasing the latter here would end the caller's exclusive section
    // early.
    if (locked && !HoldsLock()) UnlockByte0(sqd);
    if (err != MERR_NONE) return err;
    synced = b;
    view.clear();
    view.reserve(disk.size());
    std::unordered_set<uint32_t> seen;
    for (const Idx& r : disk) {
        // Without the lock, a kill elsewhere may be moving records down during the read, so the
        // same message can show up in two neighbouring slots. Dropping the second keeps it from
        // getting two numbers.
        if (!locked && !seen.insert(r.umsgid).second) continue;  // read while another program shifted it
        view.push_back(Entry{r.umsgid, r.ofs, false});
    }
    viewLoaded = true;
    return MERR_NONE;
}

// Reads header and index again under the same shared lock scheme as EnsureView, but merges the
// result instead of rebuilding, so numbers held by the caller stay valid. It needs a loaded view;
// LoadForRead calls it when a frame is not what the view led it to expect.
int SquishArea::Refresh() {
    Base b;
    bool locked = HoldsLock() || LockByte0(sqd, false, SnapshotWaitMs());
    int err = ReadBase(b);
    if (err == MERR_NONE) err = LoadDisk(b);
    if (locked && !HoldsLock()) UnlockByte0(sqd);
    if (err != MERR_NONE) return err;
    synced = b;
    Reconcile();
    return MERR_NONE;
}

// Reads and bounds-checks a frame header before its fields are used. Both the header and the full
// flen must end within the area, computed in 64 bits so that a damaged length cannot wrap round.
// The frame type is left to the caller, because free and message frames both pass through here.
int SquishArea::ReadFrame(uint32_t ofs, const Base& b, Frame& f) {
    uint64_t end = b.end();
    if (ofs < b.first() || static_cast<uint64_t>(ofs) + kFrameHdr > end) return MERR_BADF;
    uint8_t buf[kFrameHdr];
    if (!ReadAt(sqd, ofs, buf, kFrameHdr)) return MERR_BADF;
    f.Parse(buf);
    if (f.id != kFrameId) return MERR_BADF;
    if (static_cast<uint64_t>(ofs) + kFrameHdr + f.flen > end) return MERR_BADF;
    return MERR_NONE;
}

// Works without the lock, so a mismatch may only mean that the view is out of date. The first
// failure triggers Refresh and, if the message has moved, one more try at its new offset. If the
// offset is unchanged, the error is real and is returned. The caller must have checked that number
// lies in 1..view.size(), as number - 1 is used as an index straight away.
int SquishArea::LoadForRead(SquishMsg* m, uint32_t number) {
    size_t i = number - 1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Entry e = view[i];
        if (e.gone) return MERR_NOENT;
        int bad = MERR_NONE;
        bool identity = false;
        if (e.ofs == 0) {
            bad = MERR_NOENT;  // reserved or being rewritten by another program
        } else {
            uint64_t need = static_cast<uint64_t>(e.ofs) + kFrameHdr + kXmsgSize;
            if (e.ofs < kBaseSize || (need > sqdSize && (!FileSize(sqd, sqdSize) || need > sqdSize)) ||
                !ReadAt(sqd, e.ofs, m->head, sizeof m->head)) {
                bad = MERR_BADF;
            } else {
                m->frame.Parse(m->head);
                const Frame& f = m->frame;
                if (f.id != kFrameId) {
                    bad = MERR_BADF;
                } else if (f.type == kFrameFree) {
                    bad = MERR_BADMSG;
                } else if (f.type == kFrameUpdate) {
                    bad = MERR_SHARE;
                } else if (f.type != kFrameNormal) {
                    bad = MERR_BADF;
                } else if (f.mlen < kXmsgSize || f.mlen > f.flen || f.clen > f.mlen - kXmsgSize ||
                           f.mlen > kMaxMessageBytes) {
                    bad = MERR_BADF;
                } else {
                    uint64_t frameEnd = static_cast<uint64_t>(e.ofs) + kFrameHdr + f.mlen;
                    if (frameEnd > sqdSize && (!FileSize(sqd, sqdSize) || frameEnd > sqdSize)) {
                        bad = MERR_BADF;
                    } else {
                        ParseXmsg(m->head + kFrameHdr, m->hdr);
                        // A reused frame can hold a perfectly valid but different message, which
                        // only the UMSGID reveals. Headers without the MSGUID bit carry no usable
                        // identity and skip the test.
                        if ((m->hdr.attr & MSGUID) && m->hdr.umsgid != e.umsgid) {
                            bad = MERR_NOENT;
                            identity = true;
                        }
                    }
                }
            }
        }
        if (bad == MERR_NONE) {
            m->frameOfs = e.ofs;
            return MERR_NONE;
        }
        if (attempt == 1) return bad;
        // The picture may be stale: another program may have moved or deleted it.
        uint32_t oldOfs = e.ofs;
        int err = Refresh();
        if (err != MERR_NONE) return err;
        if (view[i].gone) return MERR_NOENT;
        if (view[i].ofs == oldOfs) {
            // The freshly read index still names this frame for the message, so the index wins
            // over the differing UMSGID in the header.
            if (identity) {  // the index still points there: take the frame as it is
                m->frameOfs = oldOfs;
                return MERR_NONE;
            }
            return bad;
        }
    }
    return MERR_NOENT;
}

Msg* SquishArea::OpenMsg(uint16_t mode, uint32_t number) {
    auto* m = new SquishMsg;
    m->sq = this;
    m->mode = mode;
    if (mode == MOPEN_CREATE) {
        // Only a number within the view selects a message to replace. Number 0, or one past the
        // end, leaves hasTarget false, and the first write then appends. Nothing is reserved in
        // the files at this point.
        if (number != 0) {
            int err = EnsureView();
            if (err != MERR_NONE) {
                delete m;
                return Fail<Msg*>(static_cast<uint16_t>(err), nullptr);
            }
            if (number <= view.size()) {
                if (view[number - 1].gone) {
                    delete m;
                    return Fail<Msg*>(MERR_NOENT, nullptr);
                }
                m->hasTarget = true;
                m->targetUid = view[number - 1].umsgid;
                m->number = number;
            }
        }
        return m;
    }
    int err = EnsureView();
    if (err == MERR_NONE && (number == 0 || number > view.size())) err = MERR_NOENT;
    if (err == MERR_NONE) err = LoadForRead(m, number);
    if (err != MERR_NONE) {
        delete m;
        return Fail<Msg*>(static_cast<uint16_t>(err), nullptr);
    }
    m->number = number;
    m->hasTarget = true;
    m->targetUid = view[number - 1].umsgid;
    return m;
}

// Reads without a lock and checks afterwards that the frame still holds the same message,
// comparing its id, lengths, type and UMSGID with the snapshot in head. The check has to come
// last: done before the reads, it would miss a frame reused in between. On failure the caller's
// buffers may already have been written to. A NUL follows the data only if fewer bytes than
// requested were available.
uint32_t SquishMsg::Read(XMSG* h, uint32_t offset, uint32_t bytes, char* text, uint32_t clen, char* ctrl) {
    if (h) *h = hdr;
    int fd = sq->sqd;
    uint64_t dataAt = static_cast<uint64_t>(frameOfs) + kFrameHdr + kXmsgSize;
    if (clen > 0) {
        uint32_t n = std::min(clen, frame.clen);
        if (n > 0 && !ReadAt(fd, dataAt, ctrl, n)) return Fail(MERR_BADF, 0xFFFFFFFFu);
        if (n < clen) ctrl[n] = '\0';
    }
    uint32_t got = 0;
    uint32_t tlen = TextLen();
    if (bytes > 0) {
        if (offset < tlen) {
            got = std::min(bytes, tlen - offset);
            if (!ReadAt(fd, dataAt + frame.clen + offset, text, got)) return Fail(MERR_BADF, 0xFFFFFFFFu);
        }
        if (got < bytes) text[got] = '\0';
    }
    // Still the same message? (another program may have deleted it and reused the frame meanwhile)
    uint8_t now[kFrameHdr + kXmsgSize];
    // (id and lengths; the chain pointers change when neighbours come and go)
    if (!ReadAt(fd, frameOfs, now, sizeof now) || memcmp(now, head, 4) != 0 || memcmp(now + 12, head + 12, 16) != 0 ||
        memcmp(now + kFrameHdr + 214, head + kFrameHdr + 214, 4) != 0)
        return Fail(MERR_NOENT, 0xFFFFFFFFu);
    return got;
}

// Skips gone entries and returns 0 for no match. An exact match is accepted for each lookup type.
// With UMSGIDs 3, 5 and 9, looking for 6 gives 0 for UID_EXACT, 3 for UID_NEXT and 2 for UID_PREV.
uint32_t SquishArea::UidToMsgn(uint32_t uid, int how) {
    if (EnsureView() != 0) return 0;
    for (size_t i = 0; i < view.size(); ++i) {
        if (view[i].gone) continue;
        if (view[i].umsgid == uid) return static_cast<uint32_t>(i + 1);
        if (how == UID_NEXT && view[i].umsgid > uid) return static_cast<uint32_t>(i + 1);
    }
    if (how == UID_PREV)
        for (size_t i = view.size(); i-- > 0;)
            if (!view[i].gone && view[i].umsgid < uid) return static_cast<uint32_t>(i + 1);
    return 0;
}

// ---- changing ---------------------------------------------------------------

/// Inside the lock: the base header from disk, and the picture brought up to date.
int SquishArea::SyncLocked(Base& b) {
    // Recovery must come first, or the header read next could belong to a half-finished update. It
    // also clears diskValid, which forces the index to be read again even if the restored header
    // equals synced. When no view is loaded the index is left unread, as an append does not need
    // it.
    if (!Recover()) return MERR_BADF;
    int err = ReadBase(b);
    if (err != MERR_NONE) return err;
    if (viewLoaded && (!diskValid || !(b == synced))) {
        err = LoadDisk(b);
        if (err != MERR_NONE) return err;
        Reconcile();
    }
    synced = b;
    return MERR_NONE;
}

/// Inside the lock: takes back an update a killed program left half done.
bool SquishArea::Recover() {
    if (readonly || access(JournalPath().c_str(), F_OK) != 0) return true;
    // The descriptors are listed in the same order as for the Txn objects in Store and Kill.
    if (!RecoverJournal(JournalPath(), {sqd, sqi})) return false;
    diskValid = false;
    if (!FileSize(sqd, sqdSize)) return false;
    return true;
}

/// Inside the lock: the index position of umsgid, checked against the file.
int SquishArea::LocateLocked(uint32_t umsgid, const Base& b, uint32_t& pos, Idx& rec) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!diskValid) {
            int err = LoadDisk(b);
            if (err != MERR_NONE) return err;
            if (viewLoaded) Reconcile();
        }
        // A cached position is confirmed by rereading that one record. If it holds another UMSGID,
        // or the message is not in the cache at all, the whole index is loaded once more before
        // MERR_NOENT is returned. The confirmed record also replaces the cached one, so the caller
        // gets the offset now in the file.
        long p = FindDisk(umsgid);
        if (p >= 0) {
            uint8_t buf[kIdxSize];
            if (!ReadAt(sqi, static_cast<uint64_t>(p) * kIdxSize, buf, kIdxSize)) return MERR_BADF;
            rec = Idx{Get32(buf), Get32(buf + 4), Get32(buf + 8)};
            if (rec.umsgid == umsgid) {
                pos = static_cast<uint32_t>(p);
                disk[pos] = rec;
                return MERR_NONE;
            }
        } else if (attempt == 1) {
            return MERR_NOENT;
        }
        diskValid = false;  // the index changed under an unchanged header: read it again
    }
    return MERR_NOENT;
}

/// The neighbours of a frame in the message chain point back at it.
int SquishArea::CheckLinks(const Base& b, uint32_t ofs, const Frame& f) {
    Frame n;
    // Run before a frame is unlinked, because Store and Kill then overwrite the pointers of both
    // neighbours. A zero pointer must agree with the base header: the first frame is the one at
    // begin, the last the one at last.
    if (f.prev == 0) {
        if (b.begin() != ofs) return MERR_BADF;
    } else if (ReadFrame(f.prev, b, n) != MERR_NONE || n.next != ofs || n.type == kFrameFree) {
        return MERR_BADF;
    }
    if (f.next == 0) {
        if (b.last() != ofs) return MERR_BADF;
    } else if (ReadFrame(f.next, b, n) != MERR_NONE || n.prev != ofs || n.type == kFrameFree) {
        return MERR_BADF;
    }
    return MERR_NONE;
}

// AddToFreeChain writes into the last free frame without looking at it, so this check has to be
// made beforehand, while nothing has been written yet.
int SquishArea::CheckFreeTail(const Base& b) {
    if (b.lastFree() == 0) return b.free() == 0 ? MERR_NONE : MERR_BADF;
    Frame t;
    if (ReadFrame(b.lastFree(), b, t) != MERR_NONE || t.type != kFrameFree || t.next != 0) return MERR_BADF;
    return MERR_NONE;
}

// Takes the frame by value, so the caller's copy keeps its old links. flen is kept, which leaves
// the whole space available for reuse, while the free type makes a reader with an old offset
// refresh its view. The header copy b is changed in memory only; the caller must still write it.
bool SquishArea::AddToFreeChain(Txn& txn, Base& b, uint32_t ofs, Frame f) {
    f.type = kFrameFree;
    f.mlen = 0;
    f.clen = 0;
    f.prev = b.lastFree();
    f.next = 0;
    uint8_t buf[kFrameHdr];
    f.Store(buf);
    if (!txn.Write(sqd, ofs, buf, kFrameHdr)) return false;
    if (b.lastFree() != 0) {
        if (!SetNext(txn, b.lastFree(), ofs)) return false;
    } else {
        b.Set(B_FREE, ofs);
    }
    b.Set(B_LASTFREE, ofs);
    return true;
}

/// First fit on the free chain (unlinked from it), else a new frame at the end.
int SquishArea::Allocate(Txn& txn, Base& b, uint32_t needed, uint32_t& ofs, uint32_t& flen, bool& atEnd) {
    // Each frame takes at least 28 bytes, which bounds the length of a chain without loops. With
    // frames from 256 to an end of 1256, that is 1000 / 28 + 1 = 36 steps.
    uint64_t maxSteps = (static_cast<uint64_t>(b.end()) - b.first()) / kFrameHdr + 1;
    uint32_t prev = 0;
    uint32_t cur = b.free();
    uint64_t steps = 0;
    while (cur != 0) {
        if (++steps > maxSteps) return MERR_BADF;  // the chain loops
        Frame f;
        if (ReadFrame(cur, b, f) != MERR_NONE || f.type != kFrameFree || f.prev != prev) return MERR_BADF;
        // A free frame is handed out whole, without splitting, so flen can exceed needed and must
        // be stored unchanged in the new header for the surplus to stay part of the frame. Its
        // links are checked in both directions before either neighbour is changed.
        if (f.flen >= needed) {
            Frame nf;
            if (f.next != 0 && (ReadFrame(f.next, b, nf) != MERR_NONE || nf.type != kFrameFree || nf.prev != cur))
                return MERR_BADF;
            if (f.next == 0 && b.lastFree() != cur) return MERR_BADF;
            if (prev != 0) {
                if (!SetNext(txn, prev, f.next)) return MERR_NODS;
            } else {
                b.Set(B_FREE, f.next);
            }
            if (f.next != 0) {
                if (!SetPrev(txn, f.next, prev)) return MERR_NODS;
            } else {
                b.Set(B_LASTFREE, prev);
            }
            ofs = cur;
            flen = f.flen;
            atEnd = false;
            return MERR_NONE;
        }
        prev = cur;
        cur = f.next;
    }
    if (prev != b.lastFree()) return MERR_BADF;
    // Offsets are 32-bit, so growth is computed in 64 bits and refused near 4 GiB. With end 256
    // and needed 300, the frame starts at 256 and the new end is 584.
    uint64_t newEnd = static_cast<uint64_t>(b.end()) + kFrameHdr + needed;
    if (newEnd > 0xFFFFFFF0ull) return MERR_TOOBIG;
    ofs = b.end();
    flen = needed;
    atEnd = true;
    b.Set(B_END, static_cast<uint32_t>(newEnd));
    return MERR_NONE;
}

// Appends, or replaces the message named by targetUid. A replacement goes into a newly allocated
// frame, takes over the old one's links and UMSGID, and only then is the old frame freed, so the
// two do not overlap. ctrlGiven false means that the stored control info is carried over. All
// checks on the existing structures of the message chain come before the first write.
int SquishArea::Store(SquishMsg* m, XMSG& h, std::string_view text, std::string_view ctrl, bool ctrlGiven) {
    if (readonly) return MERR_EACCES;
    uint64_t needed64 = static_cast<uint64_t>(kXmsgSize) + ctrl.size() + text.size();
    if (needed64 > kMaxMessageBytes) return MERR_TOOBIG;
    if (!BeginUpdate()) return MERR_SHARE;
    // Gives the lock back on every return path. It is declared before txn, so txn is destroyed
    // first, while the lock is still held.
    struct Unlock {
        SquishArea* a;
        ~Unlock() { a->EndUpdate(); }
    } unlock{this};

    Base b;
    int err = SyncLocked(b);
    if (err != MERR_NONE) return err;

    // The message being replaced, if any.
    uint32_t pos = 0;
    Idx rec;
    Frame old;
    // Owns the bytes that ctrl points to when the old control info is kept, so it must outlive the
    // building of the new frame below.
    std::string keptCtrl;
    if (m->hasTarget) {
        if (!viewLoaded && (err = EnsureView()) != MERR_NONE) return err;
        err = LocateLocked(m->targetUid, b, pos, rec);
        if (err == MERR_NOENT) {
            long vi = FindView(m->targetUid);
            if (vi >= 0) view[static_cast<size_t>(vi)].gone = true;
            return MERR_NOENT;
        }
        if (err != MERR_NONE) return err;
        // Offset 0 marks a record that is reserved or being rewritten by another program, so there
        // is no frame to replace yet.
        if (rec.ofs == 0) return MERR_SHARE;
        if ((err = ReadFrame(rec.ofs, b, old)) != MERR_NONE) return err;
        if (old.type == kFrameUpdate) return MERR_SHARE;
        if (old.type != kFrameNormal || old.mlen < kXmsgSize || old.mlen > old.flen ||
            old.clen > old.mlen - kXmsgSize)
            return old.type == kFrameFree ? MERR_BADMSG : MERR_BADF;
        if ((err = CheckLinks(b, rec.ofs, old)) != MERR_NONE) return err;
        if (!ctrlGiven && old.clen > 0) {  // write/read-write handles keep the old control info
            keptCtrl.resize(old.clen);
            if (!ReadAt(sqd, rec.ofs + 0ull + kFrameHdr + kXmsgSize, keptCtrl.data(), old.clen)) return MERR_BADF;
            ctrl = keptCtrl;
            // The size was first checked without the control info just fetched, so it is worked
            // out and checked again before it is used for the allocation.
            needed64 = static_cast<uint64_t>(kXmsgSize) + ctrl.size() + text.size();
            if (needed64 > kMaxMessageBytes) return MERR_TOOBIG;
        }
        if ((err = CheckFreeTail(b)) != MERR_NONE) return err;
        h.umsgid = rec.umsgid;
    } else {
        if (b.num() >= kMaxMessages) return MERR_LIMIT;
        if (b.last() != 0) {
            Frame last;
            if (ReadFrame(b.last(), b, last) != MERR_NONE || last.next != 0 || last.type == kFrameFree)
                return MERR_BADF;
        } else if (b.begin() != 0) {
            return MERR_BADF;
        }
        h.umsgid = b.Get(B_UID);
    }
    uint32_t needed = static_cast<uint32_t>(needed64);
    NormalizeDates(h);
    h.attr |= MSGUID;

    Txn txn(JournalPath(), {sqd, sqi});
    uint32_t ofs = 0, flen = 0;
    bool atEnd = false;
    err = Allocate(txn, b, needed, ofs, flen, atEnd);
    if (err != MERR_NONE) {
        txn.Rollback();
        return err;
    }
    auto failWrite = [&]() {
        // Rollback does file work of its own that may change errno, so the cause of the failed
        // write is saved across it.
        int saved = errno;
        txn.Rollback();
        errno = saved;
        return MERR_NODS;
    };

    // The new frame, complete, before anything points at it.
    Frame nf;
    nf.flen = flen;
    nf.mlen = needed;
    nf.clen = static_cast<uint32_t>(ctrl.size());
    nf.type = kFrameNormal;
    if (m->hasTarget) {
        nf.prev = old.prev;
        nf.next = old.next;
    } else {
        nf.prev = b.last();
        nf.next = 0;
    }
    std::vector<uint8_t> frame(kFrameHdr + static_cast<size_t>(needed));
    nf.Store(frame.data());
    StoreXmsg(h, frame.data() + kFrameHdr);
    memcpy(frame.data() + kFrameHdr + kXmsgSize, ctrl.data(), ctrl.size());
    memcpy(frame.data() + kFrameHdr + kXmsgSize + ctrl.size(), text.data(), text.size());
    if (atEnd && flen > needed) frame.resize(kFrameHdr + static_cast<size_t>(flen), 0);
    if (!txn.Write(sqd, ofs, frame.data(), frame.size())) return failWrite();

    // Link it into the message chain.
    if (m->hasTarget) {
        // A missing neighbour means the frame was at an end of the chain, and the base header
        // takes the new offset instead. Replacing the only message sets both begin and last.
        if (old.prev != 0) {
            if (!SetNext(txn, old.prev, ofs)) return failWrite();
        } else {
            b.Set(B_BEGIN, ofs);
        }
        if (old.next != 0) {
            if (!SetPrev(txn, old.next, ofs)) return failWrite();
        } else {
            b.Set(B_LAST, ofs);
        }
        if (!AddToFreeChain(txn, b, rec.ofs, old)) return failWrite();
    } else {
        if (b.last() != 0) {
            if (!SetNext(txn, b.last(), ofs)) return failWrite();
        } else {
            b.Set(B_BEGIN, ofs);
        }
        b.Set(B_LAST, ofs);
    }

    // The index record, then the base header (the commit).
    Idx nrec{ofs, h.umsgid, IndexHash(h)};
    // A replacement keeps its index slot, and with it its number. An append goes to slot num,
    // taken before the count is raised, and so overwrites an unused record that an earlier Kill
    // may have left there: with 10 messages it is written at byte 120.
    uint32_t recPos = m->hasTarget ? pos : b.num();
    uint8_t ib[kIdxSize];
    Put32(ib, nrec.ofs);
    Put32(ib + 4, nrec.umsgid);
    Put32(ib + 8, nrec.hash);
    if (!txn.Write(sqi, static_cast<uint64_t>(recPos) * kIdxSize, ib, kIdxSize)) return failWrite();
    if (!m->hasTarget) {
        b.Set(B_NUM, b.num() + 1);
        b.Set(B_HIGH, b.Get(B_HIGH) + 1);
        b.Set(B_UID, b.Get(B_UID) + 1);
    }
    if (!txn.Write(sqd, 0, b.raw, kBaseSize)) return failWrite();
    txn.Commit();

    // This handle's picture follows.
    synced = b;
    if (sqdSize < b.end()) sqdSize = b.end();
    if (m->hasTarget) {
        if (diskValid && pos < disk.size()) disk[pos] = nrec;
        long vi = FindView(h.umsgid);
        if (vi >= 0) view[static_cast<size_t>(vi)].ofs = ofs;
    } else {
        if (diskValid) disk.push_back(nrec);
        if (viewLoaded) {
            view.push_back(Entry{h.umsgid, ofs, false});
            m->number = static_cast<uint32_t>(view.size());
        }
        m->hasTarget = true;  // a second write replaces what this one stored
        m->targetUid = h.umsgid;
    }
    return MERR_NONE;
}

int SquishMsg::Commit(XMSG& h, std::string_view text, std::string_view ctrl, bool ctrlGiven) {
    // Without new control info, a create handle stores none at all, while write and read-write
    // handles keep the old. The flag passed on therefore means "use ctrl as it is, even if empty".
    bool keep = mode != MOPEN_CREATE && !ctrlGiven;
    int err = sq->Store(this, h, text, ctrl, !keep);
    if (err != MERR_NONE) return Fail(static_cast<uint16_t>(err), -1);
    return 0;
}

int SquishArea::Kill(uint32_t number) {
    if (readonly) return Fail(MERR_EACCES, -1);
    int err = EnsureView();
    if (err != MERR_NONE) return Fail(static_cast<uint16_t>(err), -1);
    if (number == 0 || number > view.size()) return Fail(MERR_NOENT, -1);
    if (view[number - 1].gone) return Fail(MERR_NOENT, -1);
    // Taken before the lock, because from here on the message is known by its identity: its
    // position on disk may differ from its number in view.
    uint32_t umsgid = view[number - 1].umsgid;
    if (!BeginUpdate()) return Fail(MERR_SHARE, -1);
    struct Unlock {
        SquishArea* a;
        ~Unlock() { a->EndUpdate(); }
    } unlock{this};

    Base b;
    if ((err = SyncLocked(b)) != MERR_NONE) return Fail(static_cast<uint16_t>(err), -1);
    uint32_t pos = 0;
    Idx rec;
    err = LocateLocked(umsgid, b, pos, rec);
    if (err == MERR_NOENT) {
        long vi = FindView(umsgid);
        if (vi >= 0) view[static_cast<size_t>(vi)].gone = true;
    }
    if (err != MERR_NONE) return Fail(static_cast<uint16_t>(err), -1);
    if (rec.ofs == 0) return Fail(MERR_SHARE, -1);
    Frame f;
    if ((err = ReadFrame(rec.ofs, b, f)) != MERR_NONE) return Fail(static_cast<uint16_t>(err), -1);
    if (f.type == kFrameUpdate) return Fail(MERR_SHARE, -1);
    if (f.type != kFrameNormal) return Fail(f.type == kFrameFree ? MERR_BADMSG : MERR_BADF, -1);
    if ((err = CheckLinks(b, rec.ofs, f)) != MERR_NONE) return Fail(static_cast<uint16_t>(err), -1);
    if ((err = CheckFreeTail(b)) != MERR_NONE) return Fail(static_cast<uint16_t>(err), -1);

    Txn txn(JournalPath(), {sqd, sqi});
    auto failWrite = [&]() {
        int saved = errno;
        txn.Rollback();
        errno = saved;
        return Fail(MERR_NODS, -1);
    };
    // Out of the message chain.
    if (f.prev != 0) {
        if (!SetNext(txn, f.prev, f.next)) return failWrite();
    } else {
        b.Set(B_BEGIN, f.next);
    }
    if (f.next != 0) {
        if (!SetPrev(txn, f.next, f.prev)) return failWrite();
    } else {
        b.Set(B_LAST, f.prev);
    }
    // Out of the index: later records move down, an unused record fills the last slot.
    uint32_t num = b.num();
    // Holds the killed slot and all after it. With 5 messages and pos 1, records 2 to 4 are read
    // from byte 24 into the first 36 bytes, an unused record fills the last 12, and all 48 are
    // written at byte 12. For the last message nothing is read and only the unused record is
    // written.
    std::vector<uint8_t> tail(static_cast<size_t>(num - pos) * kIdxSize);
    if (num - pos > 1 && !ReadAt(sqi, (pos + 1ull) * kIdxSize, tail.data(), tail.size() - kIdxSize))
        return Fail(MERR_BADF, -1);
    uint8_t* unused = tail.data() + tail.size() - kIdxSize;
    Put32(unused, 0);
    Put32(unused + 4, 0xFFFFFFFFu);
    Put32(unused + 8, 0xFFFFFFFFu);
    if (!txn.Write(sqi, static_cast<uint64_t>(pos) * kIdxSize, tail.data(), tail.size())) return failWrite();
    // Onto the free chain.
    if (!AddToFreeChain(txn, b, rec.ofs, f)) return failWrite();
    b.Set(B_NUM, num - 1);
    b.Set(B_HIGH, b.Get(B_HIGH) - 1);
    uint32_t hwm = b.Get(B_HWM);
    // The mark counts messages from 1 and pos from 0. Killing message 3 (pos 2) with the mark at 5
    // lowers it to 4, so it stays on the same message; killing message 7 leaves it at 5.
    if (hwm != 0 && hwm >= pos + 1) b.Set(B_HWM, hwm - 1);
    if (!txn.Write(sqd, 0, b.raw, kBaseSize)) return failWrite();
    txn.Commit();

    synced = b;
    if (diskValid && pos < disk.size()) disk.erase(disk.begin() + pos);
    long vi = FindView(umsgid);
    // A message killed through this handle leaves the view at once and later numbers drop by one,
    // unlike one deleted by another program, which stays as a gone entry.
    if (vi >= 0) view.erase(view.begin() + vi);
    return 0;
}

// ---- opening and creating ---------------------------------------------------

int OpenFile(const std::string& path, bool& readonly) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) readonly = true;
    }
    return fd;
}

/// 0 created, MERR_NOENT it exists, other codes on failure.
int CreateSquish(const std::string& base, uint16_t type) {
    mode_t mode = (type & MSGTYPE_ECHO) ? 0666 : 0660;
    if (!MakeParentDirs(base)) return MERR_NODS;
    // Opened without truncation, because the area may already exist. The index is emptied only
    // after the .sqd file has been created exclusively, so a create that finds an existing area
    // leaves its index intact.
    int sqi = open((base + ".sqi").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (sqi < 0) return errno == EACCES ? MERR_EACCES : MERR_NODS;
    Base b;
    Put16(b.raw + B_LEN, kBaseSize);
    b.Set(B_UID, 1);
    b.Set(B_END, kBaseSize);
    Put16(b.raw + B_SZSQHDR, kFrameHdr);
    // The name field spans bytes 24 to 103. Copying at most 79 of its 80 bytes into the zeroed
    // header keeps a NUL at the end; a longer path is cut.
    size_t nameLen = std::min<size_t>(base.size(), 79);
    memcpy(b.raw + B_NAME, base.data(), nameLen);
    int rc = CreateFileExclusive(base + ".sqd", b.raw, kBaseSize, mode);
    if (rc == 1 && ftruncate(sqi, 0) != 0) rc = -1;
    close(sqi);
    if (rc == 1) return MERR_NONE;
    if (rc == 0) return MERR_NOENT;
    return errno == EACCES ? MERR_EACCES : MERR_NODS;
}

SquishArea* OpenExisting(const std::string& base, uint16_t type, int& err) {
    // Owned by the smart pointer until release, so each early return also closes whatever has been
    // opened so far.
    auto a = std::make_unique<SquishArea>();
    a->type = type;
    a->name = base;
    a->base = base;
    a->sqd = OpenFile(base + ".sqd", a->readonly);
    if (a->sqd < 0) {
        err = errno == ENOENT ? MERR_NOENT : MERR_BADF;
        return nullptr;
    }
    bool ro2 = false;
    a->sqi = OpenFile(base + ".sqi", ro2);
    if (a->sqi < 0) {
        err = errno == ENOENT ? MERR_NOENT : MERR_BADF;
        return nullptr;
    }
    // An update writes both files, so one read-only file makes the whole area read-only.
    a->readonly = a->readonly || ro2;
    // An update a killed program left half done is taken back before anything is read.
    // A lock held by someone else: a live writer whose journal it is, or one
    // that takes it back itself before its update.
    if (!a->readonly && access(a->JournalPath().c_str(), F_OK) == 0 && LockByte0(a->sqd, true, 0)) {
        // Has to run before the size and header are read below, since restoring the old bytes can
        // change both.
        bool ok = a->Recover();
        UnlockByte0(a->sqd);
        if (!ok) {
            err = MERR_BADF;
            return nullptr;
        }
    }
    if (!FileSize(a->sqd, a->sqdSize)) {
        err = MERR_BADF;
        return nullptr;
    }
    Base b;
    err = a->ReadBase(b);
    if (err != MERR_NONE) return nullptr;
    a->synced = b;
    return a.release();
}

}  // namespace

// Supplies the two Squish-specific steps, creating and opening, to the shared OpenWithMode. It
// depends on CreateSquish telling "already exists" (MERR_NOENT) apart from other failures.
HAREA OpenSquishArea(const std::string& base, uint16_t mode, uint16_t type) {
    return OpenWithMode(base, mode, type, CreateSquish, OpenExisting);
}

}  // namespace msgapi
