// msgapi: Pondel's own Squish and JAM message-base library.
//
// The calls, constants and error numbers follow the MSGAPI interface of the
// smapi library (shared/formats/msgapi.md); the files are read and written
// exactly as shared/formats/squish.md and shared/formats/jam.md describe.
// Where msgapi.md records a fault of the real library, this library does the
// sound thing instead (see "Deviations" at the end of this header).
//
// Everything lives in namespace msgapi; a user typically writes
// `using namespace msgapi;` in the one file that talks to the library.
//
// Single-threaded use per handle. `msgapierr` is per thread.
#pragma once

#include <cstdint>
#include <ctime>

namespace msgapi {

// ---- Constants ------------------------------------------------------------

// Area open modes (second argument of MsgOpenArea).
constexpr uint16_t MSGAREA_NORMAL = 0;   ///< open an existing area
constexpr uint16_t MSGAREA_CREATE = 1;   ///< create a new area (fails if it exists)
constexpr uint16_t MSGAREA_CRIFNEC = 2;  ///< open; create it when it does not exist

// Area types (third argument of MsgOpenArea, first of MsgValidate).
constexpr uint16_t MSGTYPE_SDM = 0x0001;  ///< *.MSG (not handled by this library)
constexpr uint16_t MSGTYPE_SQUISH = 0x0002;
constexpr uint16_t MSGTYPE_PASSTHROUGH = 0x0004;
constexpr uint16_t MSGTYPE_JAM = 0x0008;
constexpr uint16_t MSGTYPE_STORAGES = 0x000F;
constexpr uint16_t MSGTYPE_ECHO = 0x0080;
constexpr uint16_t MSGTYPE_NOTH = 0x0100;
constexpr uint16_t MSGTYPE_AREAS = 0x01C0;

// Message open modes (second argument of MsgOpenMsg).
constexpr uint16_t MOPEN_CREATE = 0;  ///< number 0: new message; existing number: replace it
constexpr uint16_t MOPEN_READ = 1;
constexpr uint16_t MOPEN_WRITE = 2;  ///< replace an existing message (control info kept unless given)
constexpr uint16_t MOPEN_RW = 3;     ///< read, and replace like MOPEN_WRITE

// Special message numbers (third argument of MsgOpenMsg).
constexpr uint32_t MSGNUM_CUR = 0xFFFFFFFFu;
constexpr uint32_t MSGNUM_PREV = 0xFFFFFFFEu;
constexpr uint32_t MSGNUM_NEXT = 0xFFFFFFFDu;

// MsgUidToMsgn lookups.
constexpr int UID_EXACT = 0;
constexpr int UID_NEXT = 1;
constexpr int UID_PREV = 2;

// Error codes (values of msgapierr).
constexpr uint16_t MERR_NONE = 0;     ///< no error
constexpr uint16_t MERR_BADH = 1;     ///< invalid area or message handle
constexpr uint16_t MERR_BADF = 2;     ///< file invalid or damaged
constexpr uint16_t MERR_NOMEM = 3;    ///< out of memory
constexpr uint16_t MERR_NODS = 4;     ///< write failed (disk full?); nothing was changed
constexpr uint16_t MERR_NOENT = 5;    ///< area or message does not exist
constexpr uint16_t MERR_BADA = 6;     ///< bad argument
constexpr uint16_t MERR_EOPEN = 7;    ///< cannot close the area, messages still open
constexpr uint16_t MERR_NOLOCK = 8;   ///< operation needs a lock (unlock without lock)
constexpr uint16_t MERR_SHARE = 9;    ///< in use by another process (lock not obtained, message being rewritten)
constexpr uint16_t MERR_EACCES = 10;  ///< access denied (wrong handle mode, read-only area)
constexpr uint16_t MERR_BADMSG = 11;  ///< bad message frame (index points at a free frame)
constexpr uint16_t MERR_TOOBIG = 12;  ///< too much text or control info
constexpr uint16_t MERR_BADNAME = 13; ///< bad area name
constexpr uint16_t MERR_LIMIT = 14;   ///< message base limit reached
constexpr uint16_t MERR_INTERN = 15;  ///< internal error

/// Error code of the last call made on this thread: every call sets it, 0 on
/// success (unlike smapi, a successful call does reset it).
extern thread_local constinit uint16_t msgapierr;

/// English text for an error code (never null).
const char* MsgErrorText(unsigned code);

// ---- Header types ---------------------------------------------------------

/// A FidoNet address as the message header holds it.
struct NETADDR {
    uint16_t zone = 0;
    uint16_t net = 0;
    uint16_t node = 0;
    uint16_t point = 0;
};

/// A DOS-packed date and time (local time), as stored in Squish headers.
/// date: day 1-31 in bits 0-4, month 1-12 in bits 5-8, years since 1980 in 9-15.
/// time: seconds/2 in bits 0-4, minutes in bits 5-10, hours in bits 11-15.
struct Stamp {
    uint16_t date = 0;
    uint16_t time = 0;

    unsigned Day() const { return date & 0x1F; }
    unsigned Month() const { return (date >> 5) & 0x0F; }
    unsigned Year() const { return 1980 + (date >> 9); }  ///< full year
    unsigned Hour() const { return time >> 11; }
    unsigned Minute() const { return (time >> 5) & 0x3F; }
    unsigned Second() const { return (time & 0x1F) * 2; }
    bool IsZero() const { return date == 0 && time == 0; }
};

/// Packs the fields (seconds are halved; years outside 1980-2107 are clamped).
Stamp MakeStamp(int year, int month, int day, int hour, int minute, int second);
/// t broken down as local time and packed.
Stamp StampFromTime(std::time_t t);
/// The stamp read as local time (mktime); -1 for a zero or impossible stamp.
std::time_t StampToTime(Stamp s);

constexpr int MAX_REPLY = 9;
constexpr int XMSG_FROM_SIZE = 36;
constexpr int XMSG_TO_SIZE = 36;
constexpr int XMSG_SUBJ_SIZE = 72;
constexpr int XMSG_DATE_SIZE = 20;

// XMSG attribute bits (Squish style; JAM bits are mapped to these).
constexpr uint32_t MSGPRIVATE = 0x0001;
constexpr uint32_t MSGCRASH = 0x0002;
constexpr uint32_t MSGREAD = 0x0004;
constexpr uint32_t MSGSENT = 0x0008;
constexpr uint32_t MSGFILE = 0x0010;
constexpr uint32_t MSGFWD = 0x0020;
constexpr uint32_t MSGORPHAN = 0x0040;
constexpr uint32_t MSGKILL = 0x0080;
constexpr uint32_t MSGLOCAL = 0x0100;
constexpr uint32_t MSGHOLD = 0x0200;
constexpr uint32_t MSGXX2 = 0x0400;  ///< commonly "Direct"
constexpr uint32_t MSGFRQ = 0x0800;
constexpr uint32_t MSGRRQ = 0x1000;
constexpr uint32_t MSGCPT = 0x2000;
constexpr uint32_t MSGARQ = 0x4000;
constexpr uint32_t MSGURQ = 0x8000;
constexpr uint32_t MSGSCANNED = 0x00010000;
constexpr uint32_t MSGUID = 0x00020000;  ///< umsgid is valid (set by Squish writes)
constexpr uint32_t MSGIMM = 0x00040000;
constexpr uint32_t MSGLOCKED = 0x40000000;

/// The message header (smapi's XMSG). Text fields are NUL-padded and need
/// not be NUL-terminated when full (Squish); JAM reads always terminate them.
struct XMSG {
    uint32_t attr = 0;
    char from[XMSG_FROM_SIZE] = {};
    char to[XMSG_TO_SIZE] = {};
    char subj[XMSG_SUBJ_SIZE] = {};
    NETADDR orig;
    NETADDR dest;
    Stamp date_written;
    Stamp date_arrived;
    int16_t utc_ofs = 0;
    uint32_t replyto = 0;
    uint32_t replies[MAX_REPLY] = {};
    uint32_t umsgid = 0;
    char ftsc_date[XMSG_DATE_SIZE] = {};  ///< smapi's __ftsc_date: "DD Mon YY  HH:MM:SS"
};

// ---- Handles --------------------------------------------------------------

struct Area;  // opaque
struct Msg;   // opaque
using HAREA = Area*;
using HMSG = Msg*;

/// MsgOpenApi's argument (smapi's struct _minf).
struct MINF {
    uint16_t req_version = 1;  ///< requested API version
    uint16_t def_zone = 0;     ///< default zone (used only by *.MSG areas elsewhere; ignored)
    uint16_t haveshare = 0;    ///< out: 1 (file locking is always used)
    uint16_t smapi_version = 0;     ///< out when 1 < req_version < 50
    uint16_t smapi_subversion = 0;  ///< out when 1 < req_version < 50
};

// ---- Calls ----------------------------------------------------------------

/// Initialises the library; always 0. minf may be null.
int MsgOpenApi(MINF* minf);
/// Closes every area still open; 0.
int MsgCloseApi();

/// Opens (or creates, by mode) the area `name` (base path without extension)
/// of `type` (MSGTYPE_SQUISH or MSGTYPE_JAM, optionally | MSGTYPE_ECHO or
/// MSGTYPE_NOTH). Null on failure, msgapierr says why (MERR_NOENT: no such
/// area / area exists on create; MERR_BADF: damaged; MERR_BADA: bad type...).
HAREA MsgOpenArea(const char* name, uint16_t mode, uint16_t type);
/// 1 when the area's files exist (Squish: .sqd .sqi; JAM: .jhr .jdt .jdx), else 0.
/// For a type other than Squish or JAM the answer is 1 (as smapi).
int MsgValidate(uint16_t type, const char* name);
/// 0, or -1 (MERR_BADH; MERR_EOPEN while a message of a JAM area is open).
/// A Squish area closes its open messages itself.
int MsgCloseArea(HAREA area);

/// Highest message number: Squish the message count; JAM the count as of
/// opening plus appends by this handle (kills do not lower it until the area
/// is reopened). 0 on a bad handle.
uint32_t MsgGetHighMsg(HAREA area);
/// Number of messages as this handle sees them. 0 on a bad handle.
uint32_t MsgGetNumMsg(HAREA area);
/// Current message number (set by every successful MsgOpenMsg).
uint32_t MsgGetCurMsg(HAREA area);

/// Opens message `number` (1..count, or MSGNUM_*) in `mode`; number 0 with
/// MOPEN_CREATE makes a new message. Null on failure (MERR_NOENT: no such
/// message; MERR_BADF: damaged; MERR_SHARE: being written by another program).
HMSG MsgOpenMsg(HAREA area, uint16_t mode, uint32_t number);
/// 0, or -1 (bad handle, or a buffered write that could not be stored).
int MsgCloseMsg(HMSG msg);

/// Reads the header (when hdr), up to `bytes` bytes of text from `offset`
/// (into text), and up to `clen` bytes of control info (into ctrl). Returns
/// the number of text bytes stored, or 0xFFFFFFFF on error. A NUL is added
/// after the text and after the control info only when it fits in the
/// given length. The handle must be open for MOPEN_READ or MOPEN_RW.
uint32_t MsgReadMsg(HMSG msg, XMSG* hdr, uint32_t offset, uint32_t bytes, char* text, uint32_t clen, char* ctrl);

/// Writes a message through a MOPEN_CREATE/WRITE/RW handle: 0 or -1.
/// append 0 for the first write (hdr required); later writes with append 1
/// add text up to `totlen` in all. The message is stored when `totlen` bytes
/// of text have been given (or at MsgCloseMsg, padded with NULs), in one
/// locked update: readers see the old state or the new one, never a part.
/// Squish stores header, control info and text byte for byte (sets the UID
/// bit and umsgid in *hdr); JAM turns kludges into subfields (msgapi.md 5).
int MsgWriteMsg(HMSG msg, int append, XMSG* hdr, const char* text, uint32_t textlen, uint32_t totlen,
                uint32_t clen, const char* ctrl);

/// Deletes message `number`: 0, or -1 with msgapierr (MERR_NOENT: no such
/// message or already deleted by another program; MERR_SHARE: lock not
/// obtained, nothing deleted; MERR_BADF: damaged, nothing written).
/// The following messages move down by one number.
int MsgKillMsg(HAREA area, uint32_t number);

/// Control info length (Squish: as stored; JAM: as rebuilt, no NUL) and
/// text length (JAM: stored text plus the rebuilt tail). 0xFFFFFFFF when the
/// handle was not opened for reading, or is invalid.
uint32_t MsgGetCtrlLen(HMSG msg);
uint32_t MsgGetTextLen(HMSG msg);

/// Squish: the UMSGID of message number; JAM: its JAM message number. 0 if none.
uint32_t MsgMsgnToUid(HAREA area, uint32_t number);
/// The message number of uid (UID_EXACT, or the next/previous one). 0 if none.
uint32_t MsgUidToMsgn(HAREA area, uint32_t uid, int type);

/// Holds the area's write lock across several calls (0, or -1 MERR_SHARE),
/// and gives it back (MERR_NOLOCK without a lock).
int MsgLock(HAREA area);
int MsgUnlock(HAREA area);

/// Fills in zones and points from the ^AINTL, ^AFMPT and ^ATOPT kludges of
/// the NUL-terminated control info (msgapi.md section 3). ctrl is not changed.
void ConvertControlInfo(const char* ctrl, NETADDR* orig, NETADDR* dest);
/// The same over `len` bytes of ctrl (stops at a NUL).
void ConvertControlInfo(const char* ctrl, uint32_t len, NETADDR* orig, NETADDR* dest);

/// How long an exclusive section waits for the area lock before it gives up
/// with MERR_SHARE; 5000 ms unless changed. Returns the previous value.
unsigned MsgSetLockWait(unsigned milliseconds);

// ---- Deviations from smapi (the faults msgapi.md records) -----------------
//
// * msgapierr is reset to 0 by every call and always set on failure.
// * MsgKillMsg reports failure (-1, MERR_SHARE) when the lock cannot be had,
//   in both formats; JAM waits for the lock like Squish instead of trying once.
// * JAM writes also wait at most MsgSetLockWait (smapi waits forever).
// * A JAM area opened with MSGTYPE_NOTH is a netmail area: writes store the
//   OADDRESS/DADDRESS subfields and MSG_TYPENET as tossers do (smapi drops
//   them). INTL/FMPT/TOPT are applied to the header addresses before they
//   are dropped, so no zone or point is lost.
// * Reading a JAM message without OADDRESS whose MSGID has an address puts
//   that address into orig (the sender), not into dest.
// * MSGAREA_CREATE of an existing JAM base fails with MERR_NOENT (smapi
//   truncates it to empty).
// * MsgReadMsg on a JAM create handle fails with MERR_EACCES (smapi crashes);
//   a NUL is never written past the lengths given.
// * Squish writes keep a non-zero date_written as given; an empty
//   __ftsc_date is filled from it with the real seconds.
// * Squish create does not reserve the number at MsgOpenMsg: the whole
//   message is stored in one locked update at the write.
// * JAM ActiveMsgs and ModCounter are updated in every locked update, not
//   only at close.
// * Squish max_msg is not enforced on append (no message is deleted as a
//   side effect of storing one).
// * Changes by other programs: a handle keeps its numbering; a message
//   deleted by another program fails to open with MERR_NOENT, a message
//   replaced by another program is followed to its new place, messages
//   appended by others are added at the end when this handle next updates
//   the area. Kills and replacements find their message by identity
//   (Squish UMSGID, JAM index slot), never by a stale position.
// * A Squish update keeps the bytes it overwrites in <base>.sqj (the file
//   exists only while the update runs). A program killed during an update
//   leaves it behind; the next open or update that gets the lock puts those
//   bytes back, so the area is as before the cut update.

}  // namespace msgapi
