// Type 2+ packets (FTS-0001 with the FSC-0039/FSC-0048 extensions) as we
// write them, and the bundle file one routed message is added to.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "address.h"
#include "diskinterface.h"
#include "station.h"

class Message;

/// Our product code in packet headers: low byte at offset 24, high byte at 42.
inline constexpr uint16_t kProductCode = 0xF0A5;
inline constexpr size_t kPacketHeaderSize = 58;
/// A packet header followed by its two-byte terminator: the smallest packet.
inline constexpr long long kMinPacketSize = 60;

/// Results of opening a bundle.
enum class BundleResult {
    New,      // written from its start
    Append,   // an existing packet is appended to
    Null,     // zero-length bundle and AddToNullPkt off
    Invalid,  // not a packet: shorter than 60 bytes, or no type 2 header and terminator
    Error,    // cannot create, open or seek
};

/// The 58-byte header from origin to destination at local time now;
/// password up to 8 characters, zero-padded.
std::string PacketHeader(const FtnAddress& origin, const FtnAddress& destination, const std::string& password,
                         time_t now);
/// The packed message: 34-byte fixed part, to, from and subject each with a
/// zero byte, then the text as SaveText writes it (kludges normalised first).
std::string PackedMessage(Message& msg, Station& station);
/// The packet password for destination from the Password: list ("" when none).
std::string PacketPasswordFor(const PasswordList& passwords, const FtnAddress& destination);

/// One bundle (or APKT packet) file opened for one message. A failed write
/// puts back the bytes the file had, so the mail already in it survives.
/// Messages are packed as station says; the bytes are written, and put
/// back, through disk.
class Bundle {
public:
    explicit Bundle(Station& station, const DiskInterface& disk = RealDisk::Instance())
        : station_(station), disk_(disk) {}
    ~Bundle() { Close(); }
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    /// Opens path for the next message. New for a missing file (written
    /// beside it under a temporary name of this run, RunTempName, and renamed
    /// into place by Write) or a zero-length one when nullIsNew; Append
    /// for a valid packet;
    /// Null, Invalid or Error otherwise (file closed).
    BundleResult Open(const std::string& path, bool nullIsNew);
    /// As Open, for a name already found on disk in whatever case (or the
    /// name to create): no directory is listed.
    BundleResult OpenFound(const std::string& name, bool nullIsNew);
    /// Creates a new packet "%08x.pkt" named by MSGID serials in dir,
    /// exclusively; New or Error.
    BundleResult OpenUnique(const std::string& dir);
    /// Writes msg. A new bundle is written whole with its header. For an
    /// append the packed message and its new terminator go after the last
    /// terminator; the appended messages become part of the packet together
    /// when Join turns the terminator before the first of them into its type
    /// word (one byte): a kill or a short write at any point leaves the
    /// packet whole. The fresh header of an append waits for Sync or Close.
    /// False after putting the file back as it was.
    bool Write(Message& msg, const FtnAddress& origin, const FtnAddress& destination,
               const std::string& password);
    /// Puts the file back as it was before Write (deletes a file Open created);
    /// false when that fails too.
    bool Undo();
    /// The message Write put in stays: the bundle stays open, and the next
    /// Write appends after it (Undo then takes back only that next one).
    void Keep();
    /// Writes the waiting header and puts what was written since the last
    /// Sync on disk (the directory too, after a new name); false on failure.
    bool Sync();
    /// Makes the appended messages part of the packet; false when the byte
    /// cannot be written (they are then not in it, and must stay in their bases).
    bool Join();
    /// Joins and writes the waiting header before another thread syncs the
    /// file: what was written counts as synced from here on. False when the
    /// join failed.
    bool JoinForSync();
    /// Something was written since the last Sync.
    bool Unsynced() const { return unsynced_; }
    /// The open file, for a sync elsewhere; -1 when closed.
    int Fd() const { return fd_; }
    /// The bundle got its name since the last Sync: its directory needs a sync too.
    bool Renamed() const { return renamed_; }
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    /// Open made the file (a missing bundle, an APKT packet): undoing means deleting it.
    bool MakesNewFile() const { return created_; }
    /// Length of the existing file when it was opened; 0 for a new one.
    long long OldLength() const { return oldLength_; }
    /// Full name of the file (valid after Open/OpenUnique).
    const std::string& Name() const { return name_; }
    /// Name, absolute: the mailer and later runs do not share our directory.
    const std::string& AbsoluteName() const { return absoluteName_; }

private:
    BundleResult OpenExisting(bool nullIsNew);
    /// Open's work once name_ is set; path is the name a new bundle gets.
    BundleResult OpenName(const std::string& path, bool nullIsNew);
    bool RestoreOld();
    bool PutInPlace();
    /// False when not all of data could be written at offset.
    bool WriteAt(std::string_view data, off_t offset) const;
    /// Asks the device to start writing the bundle after every kWriteBackEvery bytes.
    void WriteBackNow(size_t written);

    Station& station_;
    const DiskInterface& disk_;
    int fd_ = -1;
    std::string name_;
    std::string absoluteName_;
    std::string staging_;         // a new bundle's file until it is renamed to name_
    bool created_ = false;        // Open made the file: Undo deletes it
    bool appending_ = false;
    long long oldLength_ = 0;
    std::string oldHeader_;
    bool written_ = false;
    long long newLength_ = 0;     // after the last Write
    // What a packet header is made of: an appended-to bundle's header is
    // made only when it is written, not for every message.
    struct HeaderFields {
        FtnAddress origin, destination;
        std::string password;
        time_t time = 0;
        std::string Bytes() const { return PacketHeader(origin, destination, password, time); }
    };
    HeaderFields newHeader_;
    HeaderFields newestHeader_;   // of the last message kept; written by Sync or Close
    bool headerStale_ = false;    // appended to since the header was last written
    bool unsynced_ = false;       // written since the last Sync
    bool renamed_ = false;        // a new bundle's name not yet synced
    off_t joinAt_ = -1;           // the terminator Join turns into a type word; -1 when none waits
    bool startedJoin_ = false;    // the last Write began the messages waiting for Join
    bool resolved_ = false;       // name_ was found by the caller: never looked up again
    size_t unkicked_ = 0;         // bytes written since the device was last asked to start writing
    static constexpr size_t kWriteBackEvery = 1 << 20;
};
