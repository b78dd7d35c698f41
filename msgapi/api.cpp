// The public calls: handle checks, dispatch by area type, buffered writes.
#include <algorithm>
#include <unordered_set>

#include "internal.h"

namespace msgapi {

// Error code of the calling thread. The calls below that work on areas or messages clear it on
// entry and set it through Fail; several clear it again on success, because the layers beneath may
// have left a code behind.
constinit thread_local uint16_t msgapierr = MERR_NONE;

namespace {
// Handles given out and not yet closed. Membership is what makes a pointer from the caller a valid
// handle.
std::unordered_set<Area*> gAreas;
std::unordered_set<Msg*> gMsgs;

// The set lookup must come before the id test: it compares only the pointer value, so a handle
// already closed is turned down without reading freed memory.
bool GoodArea(Area* a) { return a && gAreas.count(a) && a->id == kAreaId; }
bool GoodMsg(Msg* m) { return m && gMsgs.count(m) && m->id == kMsgId; }

/// Stores what a buffered write still holds (padded to its total length).
int FlushPending(Msg* m) {
    if (!m->pending) return 0;
    // Cleared before Commit, so a write that fails is not tried a second time when the handle is
    // closed.
    m->pending = false;
    // With a total of 100 and only 40 bytes received, 60 NUL bytes are added.
    if (m->pendText.size() < m->pendTotal) m->pendText.resize(m->pendTotal, '\0');
    int rc = m->Commit(m->pendHdr, m->pendText, m->pendCtrl, m->pendCtrlGiven);
    if (rc == 0) m->committed = true;
    m->pendText.clear();
    m->pendCtrl.clear();
    return rc;
}

// Neither stores a pending write nor takes the message out of its area's list. Callers flush first
// and deal with area->msgs themselves.
void DestroyMsg(Msg* m) {
    gMsgs.erase(m);
    m->id = 0;
    delete m;
}
}  // namespace

Area::~Area() {
    id = 0;
}

bool Area::BeginUpdate() {
    // Under MsgLock the lock is already ours. inUpdate stays false, so the matching EndUpdate
    // leaves that lock in place.
    if (lockHeld > 0) return true;
    if (!LockByte0(LockFd(), true, LockWaitMs())) return false;
    inUpdate = true;
    return true;
}

void Area::EndUpdate() {
    // Updates are not counted: the first EndUpdate releases the lock, however many BeginUpdate
    // calls came before it.
    if (lockHeld > 0 || !inUpdate) return;
    inUpdate = false;
    UnlockByte0(LockFd());
}

const char* MsgErrorText(unsigned code) {
    // Indexed by error code, so the order must follow the MERR_ values. There are 16 texts; code
    // 16 and above give "unknown error".
    static const char* const texts[] = {
        "no error",
        "invalid handle",
        "file invalid or damaged",
        "out of memory",
        "write failed (disk full?)",
        "file or message does not exist",
        "bad argument",
        "messages still open",
        "operation needs a lock",
        "in use by another process",
        "access denied",
        "bad message frame",
        "too much text or control information",
        "bad area name",
        "message base limit reached",
        "internal error",
    };
    return code < sizeof texts / sizeof texts[0] ? texts[code] : "unknown error";
}

int MsgOpenApi(MINF* minf) {
    msgapierr = MERR_NONE;
    if (minf) {
        minf->haveshare = 1;
        // Only requests for versions 2 to 49 get the smapi fields filled in; otherwise they keep
        // the caller's values.
        if (minf->req_version > 1 && minf->req_version < 50) {
            minf->smapi_version = 2;
            minf->smapi_subversion = 0x252;
        }
    }
    return 0;
}

int MsgCloseApi() {
    // A copy, because the loop erases from gAreas as it goes.
    std::vector<Area*> open(gAreas.begin(), gAreas.end());
    for (Area* a : open) {
        for (Msg* m : std::vector<Msg*>(a->msgs)) {
            // The result is dropped: a pending write that fails here is not reported, and the call
            // still returns 0.
            FlushPending(m);
            DestroyMsg(m);
        }
        a->msgs.clear();
        gAreas.erase(a);
        delete a;
    }
    msgapierr = MERR_NONE;
    return 0;
}

HAREA MsgOpenArea(const char* name, uint16_t mode, uint16_t type) {
    msgapierr = MERR_NONE;
    uint16_t storage = type & MSGTYPE_STORAGES;
    // Null without an error code: msgapierr stays MERR_NONE, so callers can tell a passthrough
    // area from a failed open.
    if (storage == MSGTYPE_PASSTHROUGH) return nullptr;
    if (storage != MSGTYPE_SQUISH && storage != MSGTYPE_JAM) return Fail<HAREA>(MERR_BADA, nullptr);
    if (!name || !*name) return Fail<HAREA>(storage == MSGTYPE_JAM ? MERR_BADNAME : MERR_BADA, nullptr);
    if (mode > MSGAREA_CRIFNEC) return Fail<HAREA>(MERR_BADA, nullptr);
    Area* a = nullptr;
    try {
        a = storage == MSGTYPE_SQUISH ? OpenSquishArea(name, mode, type) : OpenJamArea(name, mode, type);
    } catch (const std::bad_alloc&) {
        return Fail<HAREA>(MERR_NOMEM, nullptr);
    }
    // The opener has set msgapierr itself.
    if (!a) return nullptr;
    gAreas.insert(a);
    msgapierr = MERR_NONE;
    return a;
}

int MsgValidate(uint16_t type, const char* name) {
    msgapierr = MERR_NONE;
    uint16_t storage = type & MSGTYPE_STORAGES;
    // Other storage types have no files to look for and count as valid, even without a name.
    if (storage != MSGTYPE_SQUISH && storage != MSGTYPE_JAM) return 1;
    if (!name || !*name) return 0;
    std::string base(name);
    // Only the files tested here decide; a missing .sql or .jlr does not make the area invalid.
    if (storage == MSGTYPE_SQUISH) return FileExists(base + ".sqd") && FileExists(base + ".sqi") ? 1 : 0;
    return FileExists(base + ".jhr") && FileExists(base + ".jdt") && FileExists(base + ".jdx") ? 1 : 0;
}

int MsgCloseArea(HAREA area) {
    msgapierr = MERR_NONE;
    if (!GoodArea(area)) return Fail(MERR_BADH, -1);
    // A refusal comes before anything is flushed or freed, so the area and its messages stay
    // usable.
    if (!area->msgs.empty() && area->CloseRefused()) return Fail(MERR_EOPEN, -1);
    int rc = 0;
    uint16_t err = MERR_NONE;
    for (Msg* m : std::vector<Msg*>(area->msgs)) {
        // One failed flush does not stop the closing. The remaining messages are still stored and
        // freed, and the code of the last failure is reported at the end.
        if (FlushPending(m) != 0) {
            rc = -1;
            err = msgapierr;
        }
        DestroyMsg(m);
    }
    area->msgs.clear();
    // Closing drops the whole MsgLock depth at once: an area locked three times is unlocked here
    // once. This needs LockFd, so it comes before the delete.
    if (area->lockHeld > 0) {
        area->lockHeld = 0;
        UnlockByte0(area->LockFd());
    }
    gAreas.erase(area);
    delete area;
    msgapierr = err;
    return rc;
}

uint32_t MsgGetHighMsg(HAREA area) {
    msgapierr = MERR_NONE;
    if (!GoodArea(area)) return Fail(MERR_BADH, 0u);
    return area->High();
}

uint32_t MsgGetNumMsg(HAREA area) {
    msgapierr = MERR_NONE;
    if (!GoodArea(area)) return Fail(MERR_BADH, 0u);
    return area->Num();
}

uint32_t MsgGetCurMsg(HAREA area) {
    msgapierr = MERR_NONE;
    if (!GoodArea(area)) return Fail(MERR_BADH, 0u);
    return area->cur;
}

HMSG MsgOpenMsg(HAREA area, uint16_t mode, uint32_t number) {
    msgapierr = MERR_NONE;
    if (!GoodArea(area)) return Fail<HMSG>(MERR_BADH, nullptr);
    if (mode > MOPEN_RW) return Fail<HMSG>(MERR_BADA, nullptr);
    // Special numbers are resolved against the current message: at 5, previous is 4 and next is 6.
    // At 0, previous stays 0 instead of wrapping round.
    if (number == MSGNUM_CUR)
        number = area->cur;
    else if (number == MSGNUM_PREV)
        number = area->cur > 0 ? area->cur - 1 : 0;
    else if (number == MSGNUM_NEXT)
        number = area->cur + 1;
    Msg* m = nullptr;
    try {
        m = area->OpenMsg(mode, number);
    } catch (const std::bad_alloc&) {
        return Fail<HMSG>(MERR_NOMEM, nullptr);
    }
    if (!m) return nullptr;
    m->area = area;
    m->mode = mode;
    gMsgs.insert(m);
    area->msgs.push_back(m);
    // Number 0, as used for a new message, leaves the current position alone.
    if (number != 0) area->cur = number;
    msgapierr = MERR_NONE;
    return m;
}

int MsgCloseMsg(HMSG msg) {
    msgapierr = MERR_NONE;
    if (!GoodMsg(msg)) return Fail(MERR_BADH, -1);
    int rc = FlushPending(msg);
    // Saved before the cleanup. The handle is gone after this call even when storing failed, so
    // the caller cannot retry with it.
    uint16_t err = msgapierr;
    Area* a = msg->area;
    // Without this the area would keep a dangling pointer, which MsgCloseArea would flush and free
    // again.
    a->msgs.erase(std::remove(a->msgs.begin(), a->msgs.end(), msg), a->msgs.end());
    DestroyMsg(msg);
    msgapierr = rc == 0 ? MERR_NONE : err;
    return rc;
}

uint32_t MsgReadMsg(HMSG msg, XMSG* hdr, uint32_t offset, uint32_t bytes, char* text, uint32_t clen, char* ctrl) {
    msgapierr = MERR_NONE;
    if (!GoodMsg(msg)) return Fail(MERR_BADH, 0xFFFFFFFFu);
    if (!msg->Readable()) return Fail(MERR_EACCES, 0xFFFFFFFFu);
    // A missing buffer turns its length into 0, so a caller may ask for the header, text or
    // control information alone.
    if (!text) bytes = 0;
    if (!ctrl) clen = 0;
    try {
        return msg->Read(hdr, offset, bytes, text, clen, ctrl);
    } catch (const std::bad_alloc&) {
        return Fail(MERR_NOMEM, 0xFFFFFFFFu);
    }
}

int MsgWriteMsg(HMSG msg, int append, XMSG* hdr, const char* text, uint32_t textlen, uint32_t totlen, uint32_t clen,
                const char* ctrl) {
    msgapierr = MERR_NONE;
    if (!GoodMsg(msg)) return Fail(MERR_BADH, -1);
    if (msg->mode == MOPEN_READ) return Fail(MERR_EACCES, -1);
    if (textlen > 0 && !text) return Fail(MERR_BADA, -1);
    try {
        // An append with nothing pending starts a new write, so it needs a header like any first
        // call.
        if (!append || !msg->pending) {
            if (!hdr) return Fail(MERR_BADA, -1);
            msg->pendHdr = *hdr;
            msg->pendText.assign(text ? text : "", textlen);
            // A total smaller than the first piece is raised to that piece's length.
            msg->pendTotal = std::max(totlen, textlen);
            // Kept apart from the contents, so that Commit can tell no control information from an
            // empty one. Appending calls ignore ctrl.
            msg->pendCtrlGiven = ctrl != nullptr;
            msg->pendCtrl.assign(ctrl ? ctrl : "", ctrl ? clen : 0);
        } else {
            // Summed in 64 bits so that large lengths cannot wrap. With a total of 10 and 6 bytes
            // held, 5 more are refused; the 6 stay pending.
            if (static_cast<uint64_t>(msg->pendText.size()) + textlen > msg->pendTotal)
                return Fail(MERR_TOOBIG, -1);
            if (hdr) msg->pendHdr = *hdr;
            msg->pendText.append(text ? text : "", textlen);
        }
        // With a total of 10, a first piece of 6 is only buffered and returns 0; the next 4 bytes
        // complete the text and trigger Commit. Until then success does not mean stored, and
        // closing the message pads and stores what is there.
        if (msg->pendText.size() < msg->pendTotal) {
            msg->pending = true;
            return 0;
        }
        msg->pending = false;
        int rc = msg->Commit(msg->pendHdr, msg->pendText, msg->pendCtrl, msg->pendCtrlGiven);
        msg->pendText.clear();
        msg->pendCtrl.clear();
        if (rc == 0) {
            msg->committed = true;
            // Hands back the header as Commit left it.
            if (hdr) *hdr = msg->pendHdr;
            msgapierr = MERR_NONE;
        }
        return rc;
    } catch (const std::bad_alloc&) {
        // Gives up the partial write, so that closing the handle does not store it.
        msg->pending = false;
        return Fail(MERR_NOMEM, -1);
    }
}

int MsgKillMsg(HAREA area, uint32_t number) {
    msgapierr = MERR_NONE;
    if (!GoodArea(area)) return Fail(MERR_BADH, -1);
    // The special numbers MsgOpenMsg resolves are not translated here; the number goes to Kill as
    // given.
    if (number == 0) return Fail(MERR_NOENT, -1);
    try {
        int rc = area->Kill(number);
        if (rc == 0) msgapierr = MERR_NONE;
        return rc;
    } catch (const std::bad_alloc&) {
        return Fail(MERR_NOMEM, -1);
    }
}

uint32_t MsgGetCtrlLen(HMSG msg) {
    msgapierr = MERR_NONE;
    if (!GoodMsg(msg)) return Fail(MERR_BADH, 0xFFFFFFFFu);
    if (!msg->Readable()) return Fail(MERR_EACCES, 0xFFFFFFFFu);
    return msg->CtrlLen();
}

uint32_t MsgGetTextLen(HMSG msg) {
    msgapierr = MERR_NONE;
    if (!GoodMsg(msg)) return Fail(MERR_BADH, 0xFFFFFFFFu);
    if (!msg->Readable()) return Fail(MERR_EACCES, 0xFFFFFFFFu);
    return msg->TextLen();
}

uint32_t MsgMsgnToUid(HAREA area, uint32_t number) {
    msgapierr = MERR_NONE;
    if (!GoodArea(area)) return Fail(MERR_BADH, 0u);
    return area->MsgnToUid(number);
}

uint32_t MsgUidToMsgn(HAREA area, uint32_t uid, int type) {
    msgapierr = MERR_NONE;
    if (!GoodArea(area)) return Fail(MERR_BADH, 0u);
    return area->UidToMsgn(uid, type);
}

int MsgLock(HAREA area) {
    msgapierr = MERR_NONE;
    if (!GoodArea(area)) return Fail(MERR_BADH, -1);
    // Nested locks only count; the file lock is taken by the first call. While it is held,
    // BeginUpdate and EndUpdate leave the file lock alone.
    if (area->lockHeld > 0) {
        ++area->lockHeld;
        return 0;
    }
    if (!LockByte0(area->LockFd(), true, LockWaitMs())) return Fail(MERR_SHARE, -1);
    area->lockHeld = 1;
    return 0;
}

int MsgUnlock(HAREA area) {
    msgapierr = MERR_NONE;
    if (!GoodArea(area)) return Fail(MERR_BADH, -1);
    if (area->lockHeld == 0) return Fail(MERR_NOLOCK, -1);
    // After two MsgLock calls, the first unlock only lowers the depth to 1 and the second releases
    // the file.
    if (--area->lockHeld == 0) UnlockByte0(area->LockFd());
    return 0;
}

}  // namespace msgapi
