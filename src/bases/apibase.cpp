/*
 * Walks, reads and writes Squish and JAM message bases through the msgapi library. Set checks a
 * base and remembers its name and path without leaving it open, and Open then gets the handle the
 * other calls work on. Rewind and Next move current_ to a message, which ReadMsg, RewriteMsg and
 * DeleteMsg take as theirs. After a kill the library renumbers, so justDeleted_ marks current_ as
 * naming a message not yet visited until Next clears it. ReadMsg reports through errno whether a
 * message is busy, gone or bad, so its failure paths set errno last.
 */
#include "apibase.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "checkpoint.h"
#include "clock.h"
#include "fileutil.h"
#include "log.h"
#include "message.h"
#include "msgtext.h"
#include "ownaddr.h"
#include "platform.h"

using namespace msgapi;

namespace {

constexpr uint16_t kFlag100 = MSGTYPE_NOTH;

// Error numbers the library gives for a message another program took away
// or holds: neither makes it a bad message.
int ErrnoForLibraryError(unsigned code) {
    if (code == MERR_SHARE) return EACCES;
    if (code == MERR_NOENT) return ENOENT;
    // Zero tells the caller of ReadMsg that the message is neither busy nor gone.
    return 0;
}

// "', code: N, errno: M" closing every failure line.
void LogCodes(unsigned code, int err) {
    // Both codes come in as arguments because callers copy msgapierr and errno before they start
    // the log line, which could change errno.
    gLog << "', code: " << code << ", errno: " << err << '\n';
}

// The area's files as the library names them (path without extension):
// the directory and file name found on disk whatever their case; a name
// not on disk is lower-cased, as every file we create.
std::string ResolveAreaPath(const std::string& rest, BaseKind kind) {
    if (rest.empty()) return rest;
    const std::string native = NativePath(rest);
    const std::string ext = kind == BaseKind::Jam ? ".jhr" : ".sqd";
    const std::string found = FindOnDisk(native + ext);
    // Only the extension is cut, so the case found on disk stays: "/mail/net" with "/mail/NET.sqd"
    // present gives "/mail/NET". The size test keeps the result from being empty.
    if (FileExists(found) && found.size() > ext.size()) return found.substr(0, found.size() - ext.size());
    size_t slash = native.rfind('/');
    std::string dir;
    std::string stem = native;
    if (slash != std::string::npos) {
        // For "/net" the slash is at 0 and the part before it is empty, so the root is written
        // out. "/Mail/NetMail" splits into "/Mail" and "NetMail".
        dir = slash == 0 ? std::string("/") : FindOnDisk(native.substr(0, slash)) + "/";
        stem = native.substr(slash + 1);
    }
    // Only the file name is lowered, and only A to Z, so the locale has no say; the directory
    // keeps its case.
    for (char& c : stem)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return dir + stem;
}

// A fixed header field up to its first zero byte, at most size bytes.
std::string_view FieldText(const char* field, size_t size) { return std::string_view(field, strnlen(field, size)); }

// Fills the whole field, with zeros after the text. A text of size bytes or more is cut and leaves
// no terminator, which is why FieldText bounds its search by the field size.
void PutField(char* field, size_t size, const char* text) {
    size_t n = strnlen(text, size);
    memcpy(field, text, n);
    memset(field + n, 0, size - n);
}

// Each part is cut to 16 bits, so only values from 0 to 65535 come back unchanged through
// FromNetAddr; -1 would be stored as 65535.
NETADDR ToNetAddr(const FtnAddress& a) {
    NETADDR n;
    n.zone = static_cast<uint16_t>(a.zone);
    n.net = static_cast<uint16_t>(a.net);
    n.node = static_cast<uint16_t>(a.node);
    n.point = static_cast<uint16_t>(a.point);
    return n;
}

FtnAddress FromNetAddr(const NETADDR& n) { return FtnAddress(n.zone, n.net, n.node, n.point); }

// The zone of the own address used for a, whatever a's zone says.
int32_t OwnZoneFor(FtnAddress a, const OwnAddresses& own) {
    // The address is a copy, so the caller's zone stays as it was.
    a.zone = FtnAddress::kAny;
    return own.For(a).zone;
}

void LogCheckPoint() { gLog.Line(105) << "MSGAPI::ReadMsg CHP == " << static_cast<int>(CheckPoint) << '\n'; }

}  // namespace

// Any kind but Jam counts as Squish. Opening and validating must use the same value, so both take
// it from here.
uint16_t MSGAPI::AreaType() const {
    return static_cast<uint16_t>((kind_ == BaseKind::Jam ? MSGTYPE_JAM : MSGTYPE_SQUISH) | kFlag100);
}

// Forgets the base altogether, while Close keeps name_ and path_ so that Open can use them again.
void MSGAPI::Reset() {
    name_.clear();
    path_.clear();
    if (area_) MsgCloseArea(area_);
    area_ = nullptr;
    current_ = 0;
    scanned_ = 0;
    justDeleted_ = false;
}

// Opens the base as a trial, creating it if the settings allow, closes it and has the library
// validate it. As Reset runs first, a failure leaves no base set, and a later Open fails too.
bool MSGAPI::Set(const std::string& name, BaseMode mode) {
    CheckPoint = 43001;
    Reset();
    if (name.empty() || (name[0] != '$' && name[0] != '@')) return false;
    // The leading "$" or "@" is not part of the path: "$/mail/net" opens "/mail/net", while name_
    // keeps the sign for the log.
    const std::string path = ResolveAreaPath(name.substr(1), kind_);
    const bool create = station_.setup.settings.createMissingBase;
    msgapierr = 0;
    errno = 0;
    HAREA area = MsgOpenArea(path.c_str(), create ? MSGAREA_CRIFNEC : MSGAREA_NORMAL, AreaType());
    if (!area) {
        unsigned code = msgapierr;
        int err = errno;
        gLog.Line(105) << (create ? "SQUISH.Set: Unable to create message base '"
                                  : "SQUISH.Set: Unable to open message base '")
                       << name;
        LogCodes(code, err);
        return false;
    }
    CheckPoint = 43002;
    MsgCloseArea(area);
    if (MsgValidate(AreaType(), path.c_str()) != 1) return false;
    name_ = name;
    path_ = path;
    return true;
}

// Opens without creating, so Set must have succeeded before. No message is current afterwards:
// Rewind or Next has to come before ReadMsg.
bool MSGAPI::Open() {
    CheckPoint = 43010;
    if (area_) Close();
    current_ = 0;
    scanned_ = 0;
    justDeleted_ = false;
    msgapierr = 0;
    errno = 0;
    // With no path the library is not called, and the failure line shows the two codes as zero.
    if (!path_.empty()) area_ = MsgOpenArea(path_.c_str(), MSGAREA_NORMAL, AreaType());
    if (!area_) {
        unsigned code = msgapierr;
        int err = errno;
        gLog.Line(100) << "SQUISH.Open: Unable to open message base '" << name_;
        LogCodes(code, err);
        return false;
    }
    return true;
}

// Leaves current_ and scanned_ alone, so MessageName still names the last message. Closing a base
// that is not open also succeeds.
bool MSGAPI::Close() {
    CheckPoint = 43011;
    if (area_) MsgCloseArea(area_);
    area_ = nullptr;
    return true;
}

bool MSGAPI::Rewind() {
    CheckPoint = 43020;
    if (!area_) return false;
    const uint32_t high = MsgGetHighMsg(area_);
    gLog.Line(105) << "-------- Rewind base --------" << '\n';
    gLog.Line(105) << "Base name: " << name_ << '\n';
    gLog.Line(105) << "High message number: " << high << '\n';
    if (high == 0) return false;
    // Next raises this to 1, so the walk starts at the first message.
    current_ = 0;
    scanned_ = 0;
    justDeleted_ = false;
    return Next();
}

bool MSGAPI::Next() {
    CheckPoint = 43030;
    gLog.Line(105) << "(1) SQUISH.Next: MsgNum == " << current_ << " tMsgNum == " << scanned_ << '\n';
    if (!area_) return false;
    // After a kill the following message has taken the current number.
    if (justDeleted_)
        justDeleted_ = false;
    else
        ++current_;
    // Counts calls, not message numbers: after 1 and 2 are visited and 2 is killed, the next call
    // gives scanned_ 3 with current_ still 2.
    ++scanned_;
    // The high number is asked each time: messages stored meanwhile raise it.
    while (current_ != 0 && current_ <= MsgGetHighMsg(area_)) {
        gLog.Line(105) << "(W) SQUISH.Next: MsgNum == " << current_ << " tMsgNum == " << scanned_ << '\n';
        // Opened only to see whether it is there; ReadMsg opens it again for itself.
        HMSG m = MsgOpenMsg(area_, MOPEN_READ, current_);
        if (m) {
            MsgCloseMsg(m);
            return true;
        }
        // Anything but "no such message" is for ReadMsg to report: a busy
        // message as locked, a damaged one as bad.
        if (msgapierr != MERR_NONE && msgapierr != MERR_NOENT) return true;
        // A gap in the numbers is stepped over without raising scanned_.
        ++current_;
    }
    return false;
}

// Gives the base name with "#3(2)" for the third message visited at number 2. The reference is to
// a member buffer that the next call overwrites.
const std::string& MSGAPI::MessageName() {
    char number[48];
    snprintf(number, sizeof number, "#%u(%u)", static_cast<unsigned>(scanned_), static_cast<unsigned>(current_));
    nameBuffer_ = name_;
    nameBuffer_ += number;
    return nameBuffer_;
}

// On failure errno is EACCES for a busy message, ENOENT for one that is gone and 0 for the rest.
// msg is left as it was if the message cannot be opened, but is cleared before the later checks.
bool MSGAPI::ReadMsg(Message& msg) {
    CheckPoint = 43040;
    LogCheckPoint();
    msgapierr = 0;
    errno = 0;
    HMSG m = area_ && current_ != 0 ? MsgOpenMsg(area_, MOPEN_READ, current_) : nullptr;
    CheckPoint = 43041;
    LogCheckPoint();
    if (!m) {
        unsigned code = area_ ? msgapierr : MERR_BADH;
        int err = errno;
        gLog.Line(105) << "MSGAPI:MsgOpenMsg: Unable to open message '" << MessageName();
        LogCodes(code, err);
        errno = ErrnoForLibraryError(code);
        return false;
    }
    CheckPoint = 43042;
    LogCheckPoint();
    msg.Clear();
    LogCheckPoint();

    CheckPoint = 43043;
    const uint32_t ctrlLen = MsgGetCtrlLen(m);
    LogCheckPoint();
    const uint32_t textLen = MsgGetTextLen(m);
    gLog.Line(105) << "MSGAPI::ReadMsg BodyLen == " << textLen << '\n';
    // All ones is the library's error value. The sum is taken in 64 bits because in 32 bits
    // 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass the limit.
    if (ctrlLen == 0xFFFFFFFFu || textLen == 0xFFFFFFFFu ||
        static_cast<uint64_t>(ctrlLen) + textLen > kMaxMessageFile) {
        // Never read into memory: too large, or the lengths cannot be had.
        gLog.Line(105) << "MSGAPI::ReadMsg: message '" << MessageName() << "' is larger than " << kMaxMessageFile
                       << " bytes" << '\n';
        MsgCloseMsg(m);
        errno = 0;
        return false;
    }
    std::string ctrl(static_cast<size_t>(ctrlLen) + 1, '\0');
    std::string text(static_cast<size_t>(textLen) + 1, '\0');

    CheckPoint = 43044;
    XMSG header;
    if (MsgReadMsg(m, &header, 0, textLen, text.data(), ctrlLen, ctrl.data()) == 0xFFFFFFFFu) {
        // Copied before the close, which may set msgapierr anew.
        unsigned code = msgapierr;
        MsgCloseMsg(m);
        errno = ErrnoForLibraryError(code);
        return false;
    }
    // The control block is read as a C string below, so it must end here whatever the library left
    // in the spare byte.
    ctrl[ctrlLen] = '\0';
    text[textLen] = '\0';
    if (gLog.Shows(105))
        gLog.Line(105) << "MSGAPI::ReadMsg Body == " << std::string_view(text.c_str()) << '\n';

    CheckPoint = 43045;
    // Gets pointers to both header addresses, so it has to run before they are copied into msg.
    ConvertControlInfo(ctrl.c_str(), &header.orig, &header.dest);
    msg.SetFromName(FieldText(header.from, sizeof header.from));
    msg.SetToName(FieldText(header.to, sizeof header.to));
    msg.SetSubject(FieldText(header.subj, sizeof header.subj));
    time_t written = StampToTime(header.date_written);
    msg.date = written == static_cast<time_t>(-1) ? 0 : written;
    msg.fromAddr = FromNetAddr(header.orig);
    msg.toAddr = FromNetAddr(header.dest);
    const Setup& setup = station_.setup;
    if (setup.settings.useOwnZone) {
        if (header.orig.zone == 0) msg.fromAddr.zone = OwnZoneFor(msg.fromAddr, setup.addresses);
        if (header.dest.zone == 0) msg.toAddr.zone = OwnZoneFor(msg.toAddr, setup.addresses);
    }
    // Net 0 node 0: the message is for this system.
    if (msg.toAddr.net == 0 && msg.toAddr.node == 0) msg.toAddr = setup.addresses.For(msg.fromAddr);
    gLog.Line(105) << "MSGAPI::ReadMsg FromAddr == " << msg.fromAddr << '\n';
    gLog.Line(105) << "MSGAPI::ReadMsg ToAddr   == " << msg.toAddr << '\n';

    // The attribute word holds the low 16 bits only; the scanned and locked flags are tested on
    // the full value.
    msg.SetAttrWord(static_cast<uint16_t>(header.attr & 0xFFFFu));
    if (header.attr & MSGSCANNED) msg.scn = true;
    if (header.attr & MSGLOCKED) msg.lok = true;
    msg.replyTo = header.replyto;

    CheckPoint = 43046;
    // One kludge per ^A: each is read up to the next ^A (no CRs between them).
    const char* cursor = ctrl.c_str();
    const char* const ctrlEnd = cursor + strlen(cursor);
    while (cursor < ctrlEnd) {
        // The search starts one past the cursor, or it would find the same ^A again and the loop
        // would not end. "^AA^AB" gives the pieces "^AA" and "^AB", the last one running to
        // ctrlEnd.
        const char* next = static_cast<const char*>(memchr(cursor + 1, '\x01', static_cast<size_t>(ctrlEnd - cursor - 1)));
        const char* end = next ? next : ctrlEnd;
        msg.ParseKludgeLine(cursor, end);
        if (!next) break;
        cursor = next;
    }

    CheckPoint = 43047;
    // The length is passed, so a zero byte inside the text does not cut it short here.
    msg.ParseText(std::string_view(text.data(), textLen));
    MsgCloseMsg(m);
    return true;
}

bool MSGAPI::CurrentGone() {
    CheckPoint = 43050;
    // After a kill the number belongs to the following message, and opening that would make the
    // killed one look present.
    if (!area_ || current_ == 0 || justDeleted_) return true;
    HMSG m = MsgOpenMsg(area_, MOPEN_READ, current_);
    if (m) {
        MsgCloseMsg(m);
        return false;
    }
    // A message that is busy or damaged still exists, so it does not count as gone.
    return msgapierr == MERR_NOENT;
}

// Stores msg at the given number, or as a new message when number is 0. It also changes msg, whose
// kludges are normalized on the way.
bool MSGAPI::WriteOneMsg(uint32_t number, Message& msg) {
    CheckPoint = 43060;
    if (!area_) return false;
    msgapierr = 0;
    errno = 0;
    HMSG m = MsgOpenMsg(area_, MOPEN_CREATE, number);
    if (!m) {
        unsigned code = msgapierr;
        int err = errno;
        gLog.Line(105) << "MSGAPI::WriteOneMsg: Unable to open message '" << name_ << "#" << number;
        LogCodes(code, err);
        return false;
    }

    CheckPoint = 43061;
    XMSG header;
    PutField(header.from, sizeof header.from, msg.fromName);
    PutField(header.to, sizeof header.to, msg.toName);
    PutField(header.subj, sizeof header.subj, msg.subject);
    header.orig = ToNetAddr(msg.fromAddr);
    header.dest = ToNetAddr(msg.toAddr);
    header.date_written = StampFromTime(msg.date);
    header.date_arrived = StampFromTime(CurrentTime());
    // The plain assignment must come before the two flags are added, or it would wipe them.
    header.attr = msg.AttrWord();
    if (msg.scn) header.attr |= MSGSCANNED;
    if (msg.lok) header.attr |= MSGLOCKED;
    header.replyto = msg.replyTo;
    const std::string date = FtsDate(msg.date);
    PutField(header.ftsc_date, sizeof header.ftsc_date, date.c_str());

    CheckPoint = 43062;
    // Has to precede KludgeBlock, from which the stored control block is built.
    NormalizeKludges(msg, station_);
    std::string ctrl;
    for (char c : msg.KludgeBlock())
        if (c != '\r') ctrl += c;

    CheckPoint = 43063;
    std::string text;
    if (!msg.empty && msg.body && !msg.body->empty()) {
        text = *msg.body;
        const char last = text.back();
        // Without a line end the first via line would run on from the body: "Hello" becomes
        // "Hello\r", while a text ending in "\n" stays as it is.
        if (last != '\r' && last != '\n') {
            gLog.Line(105) << "MSGAPI::WriteOneMsg: last char == '" << static_cast<int>(static_cast<signed char>(last))
                           << "'(" << last << ") " << '\n';
            gLog.Line(105) << "MSGAPI::WriteOneMsg: Add tail newline. " << '\n';
            text += '\r';
        }
    }
    // Via lines go at the end of the text, not into the control block. One without a value is
    // written as its name alone.
    for (const Kludge& k : msg.vias) {
        if (!k.HasName()) continue;
        text += k.name;
        if (k.value) {
            text += ' ';
            text += *k.value;
        }
        text += '\r';
    }
    gLog.Line(105) << "BodyLen: " << static_cast<unsigned long>(text.size()) << '\n';

    CheckPoint = 43064;
    // These lengths leave out the terminator: "Hello\r" counts 6 and is written as 7 bytes, the
    // last being the zero c_str() supplies.
    const uint32_t textLen = static_cast<uint32_t>(text.size());
    const uint32_t ctrlLen = static_cast<uint32_t>(ctrl.size());
    // The terminators are written too.
    int rc = MsgWriteMsg(m, 0, &header, text.c_str(), textLen + 1, textLen + 1, ctrlLen + 1, ctrl.c_str());
    unsigned code = msgapierr;
    int err = errno;
    // A write the library kept back is stored at close: only both make it stored.
    int closed = MsgCloseMsg(m);
    if (rc != 0 || closed != 0) {
        // The codes of a failed write are kept; those of the close are taken only when the write
        // itself went well.
        if (closed != 0 && rc == 0) {
            code = msgapierr;
            err = errno;
        }
        gLog.Line(105) << "MSGAPI::WriteOneMsg: Unable to write message '" << name_ << "#" << number;
        LogCodes(code, err);
        return false;
    }
    return true;
}

bool MSGAPI::RewriteMsg(Message& msg) {
    CheckPoint = 43070;
    // After a kill the current number names the message that followed:
    // writing there would replace it.
    if (!area_ || current_ == 0 || justDeleted_) {
        gLog.Line(105) << "Message '" << MessageName() << "' was deleted, not rewritten." << '\n';
        return false;
    }
    return WriteOneMsg(current_, msg);
}

// Number 0 adds a new message and leaves current_ alone. A walk in progress can still reach it, as
// Next asks for the high number afresh.
bool MSGAPI::SaveMsg(Message& msg) {
    CheckPoint = 43071;
    return WriteOneMsg(0, msg);
}

// Leaves current_ in place: killing 2 of 5 turns the old 3 into 2, which the following Next then
// visits. Until then CurrentGone says true and RewriteMsg refuses.
bool MSGAPI::DeleteMsg() {
    CheckPoint = 43080;
    if (!area_ || current_ == 0) return false;
    // A second kill would take the message that moved into this number.
    if (justDeleted_) return true;
    msgapierr = 0;
    errno = 0;
    if (MsgKillMsg(area_, current_) != 0) {
        unsigned code = msgapierr;
        int err = errno;
        gLog.Line(105) << "SQUISH.DeleteMsg: Unable to delete message '" << MessageName();
        LogCodes(code, err);
        // Taken by another program: what was asked for is done, and this
        // handle's numbering did not move.
        return code == MERR_NOENT;
    }
    justDeleted_ = true;
    return true;
}

// These bases give no raw block; it is emptied so that earlier content is not taken for one.
bool MSGAPI::ReadRaw(std::string& block) {
    block.clear();
    return false;
}
