// The one interface over every kind of message base, and the rule that
// picks the kind from the first character of a base name.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

class Message;
class DeferredUnlinks;
struct stat;

/// What a base is bound for; only some kinds care.
enum class BaseMode { Scan = 1, Receive = 2 };

/// Base kinds by the first character of the name: "$" Squish, "@" JAM,
/// "#" packet directory, anything else a directory of *.MSG files.
enum class BaseKind { MsgDir, Squish, Jam, Packet };

/// The configuration error for a base that cannot receive messages (packets).
inline constexpr const char* kReadOnlyBase = "You can't save to or rewrite in *.PKT base.";

/// A stored message larger than this is bad: it is never read into memory.
inline constexpr size_t kMaxMessageFile = size_t{16} << 20;
BaseKind BaseKindOf(const std::string& name);

class MessageBase {
public:
    virtual ~MessageBase() = default;

    /// Positions on the first message; false when there is none or the base cannot be listed.
    virtual bool Rewind() = 0;
    /// Resets, then binds to name and checks the base exists or can be made; false otherwise.
    virtual bool Set(const std::string& name, BaseMode mode) = 0;
    /// Moves to the next message; false when there is none.
    virtual bool Next() = 0;
    /// Clears msg and reads the current message into it; false on failure,
    /// with errno == EACCES when another process holds the message, ENOENT
    /// when it is gone since the listing, else 0 (a bad message).
    virtual bool ReadMsg(Message& msg) = 0;
    /// True when the current message is no longer in the base: deleted by
    /// this run or removed by another program.
    virtual bool CurrentGone() = 0;
    /// Stores msg in place of the current message; false when nothing was replaced.
    virtual bool RewriteMsg(Message& msg) = 0;
    /// Deletes the current message; the following Next reaches the one after it.
    virtual bool DeleteMsg() = 0;
    /// As DeleteMsg, but the message's file is only handed to later, to be
    /// deleted once the caller has put its copy on disk; for the base the
    /// message is gone at once. False when this base cannot delete that way:
    /// then nothing happened.
    virtual bool DeleteMsgLater(DeferredUnlinks& later) { return false; }
    /// The file of the current message as it was when read (a base of one
    /// file per message); null for other bases.
    virtual const struct stat* CurrentFile() const { return nullptr; }
    /// Stores msg as a new message without moving the position; false on failure.
    virtual bool SaveMsg(Message& msg) = 0;
    /// Forgets the name, the position and anything open.
    virtual void Reset() = 0;
    /// The stored bytes of the current message; false when the kind has none or the read fails.
    virtual bool ReadRaw(std::string& block) = 0;
    /// Stores bytes from ReadRaw as a new message; false on failure.
    virtual bool WriteRaw(const std::string& block) = 0;
    /// Names the current message for log lines; the text changes with the next call.
    virtual const std::string& MessageName() = 0;
    /// The base's name for log lines.
    virtual const std::string& BaseName() = 0;
    /// Closes the gaps in the numbering; true when done or nothing to do.
    virtual bool Renumber() = 0;
    /// Configuration-time check that the base may receive messages (false: kReadOnlyBase).
    virtual bool CanWrite() = 0;
    /// Configuration-time check that the base may be scanned.
    virtual bool CanScan() = 0;
    /// Opens the base for a scan or a store; false when it cannot be opened.
    virtual bool Open() = 0;
    /// Closes what Open opened; the binding stays.
    virtual bool Close() = 0;

    /// With defer, stores need not reach the disk before Flush: a caller that
    /// removes their source afterwards flushes first. Without (the default),
    /// every store is on disk when it returns.
    virtual void DeferSync(bool defer) {}
    /// Puts every store made since DeferSync(true) on disk; false when that failed.
    virtual bool Flush() { return true; }
};

