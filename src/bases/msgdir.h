// A directory of FTS-0001 stored messages, one N.msg file per message.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "diskinterface.h"
#include "msgbase.h"
#include "station.h"

/// The message numbers found by the last listing, in increasing order, each
/// marked present until deleted. Memory grows with the files found, never
/// with the size of the numbers. A number whose file is not named exactly
/// "N.msg" (other case, leading zeros) keeps its name as found on disk.
class PresenceMap {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    void Clear();
    /// Collects one listed file; call Finish once all are added.
    void Add(uint32_t number, std::string_view diskName);
    /// Sorts what Add collected; of two files with one number the plain
    /// lower-case name wins. Returns the names that lost.
    std::vector<std::string> Finish();

    size_t Size() const { return entries_.size(); }
    uint32_t Number(size_t i) const { return entries_[i].number; }
    bool Present(size_t i) const { return entries_[i].present; }
    void SetPresent(size_t i, bool present) { entries_[i].present = present; }
    /// Highest number listed or added; 0 when there is none.
    uint32_t Highest() const { return entries_.empty() ? 0 : entries_.back().number; }
    /// First present entry at or after i; npos when none.
    size_t FirstPresentFrom(size_t i) const;
    /// Appends a present number above Highest; returns its entry.
    size_t Append(uint32_t n);
    /// The file name of entry i as on disk ("N.msg" unless found otherwise).
    std::string FileName(size_t i) const;
    /// The same as a C string, made in buf when it is "N.msg": no string
    /// is made for the open of every message.
    const char* FileName(size_t i, std::array<char, 16>& buf) const;
    /// Entry i is now named "N.msg" with number n; keeps the order when n
    /// lies between the neighbours' numbers.
    void Rename(size_t i, uint32_t n);

private:
    struct Entry {
        uint32_t number;
        bool present;
        bool oddName;  // name kept in oddNames_
    };
    std::vector<Entry> entries_;
    std::unordered_map<uint32_t, std::string> oddNames_;
    // Filled by Add, consumed by Finish.
    std::vector<std::pair<uint32_t, std::string>> pendingOdd_;
};

/// "N.msg" for n.
std::string MsgFileName(uint32_t n);
/// The number N of a name "N.msg" (".msg" in any case), 1..2^32-1; false for
/// anything else (0, other characters, more after ".msg", too large).
bool MsgNumberOf(std::string_view name, uint32_t& n);

/// A *.MSG directory. New files are named "N.msg"; a message is never
/// half-written under its number (written beside, then renamed into place).
/// Message files are opened, read, written and sought through disk.
class MSGBASE : public MessageBase {
public:
    /// Messages are read and written as station's setup says; files go through disk.
    explicit MSGBASE(Station& station, const DiskInterface& disk = RealDisk::Instance())
        : station_(station), disk_(disk) {}
    ~MSGBASE() override { Reset(); }
    MSGBASE(const MSGBASE&) = delete;
    MSGBASE& operator=(const MSGBASE&) = delete;

    bool Rewind() override;
    bool Set(const std::string& name, BaseMode mode) override;
    bool Next() override;
    bool ReadMsg(Message& msg) override;
    bool CurrentGone() override;
    bool RewriteMsg(Message& msg) override;
    bool DeleteMsg() override;
    bool DeleteMsgLater(DeferredUnlinks& later) override;
    const struct stat* CurrentFile() const override;
    bool SaveMsg(Message& msg) override;
    void Reset() override;
    bool ReadRaw(std::string& block) override;
    bool WriteRaw(const std::string& block) override;
    const std::string& MessageName() override;
    const std::string& BaseName() override { return dir_; }
    bool Renumber() override;
    bool CanWrite() override { return true; }
    bool CanScan() override { return true; }
    /// Always true; removes the temporary files of ended runs once per directory.
    bool Open() override;
    bool Close() override;
    void DeferSync(bool defer) override { deferSync_ = defer; }
    bool Flush() override;

    /// Number of the current message; 0 when there is no position.
    uint32_t Current() const;
    /// Highest number known; 0 when the base is empty.
    uint32_t Highest() const { return map_.Highest(); }

private:
    /// Path of the current message's file as listed; empty without a position.
    const std::string& CurrentPath() const;
    /// Path of an existing file of the current number in another case; empty when none.
    std::string OtherCasePath() const;
    /// Opens the current message's file for reading, in whatever case it exists now;
    /// -1 with *err set to the error number on failure. other gets the path of the
    /// number's file in another case when that was tried, else stays empty.
    int OpenCurrent(std::string& other, int* err) const;
    /// False when the current message is deleted or its file is gone; path
    /// and st then describe nothing.
    bool StatCurrent(std::string& path, struct stat& st) const;
    /// Writes bytes as a new message under a free number above the highest.
    bool StoreNew(const std::string& bytes);
    /// Writes bytes into a temporary file in dir_; its path, or empty on failure.
    std::string WriteTemp(const std::string& bytes, int mode) const;
    /// 1 when a file of number n exists in some letter case of its ".msg"
    /// (its path in found), 0 when none does, -1 when that cannot be told.
    int ProbeNumber(uint32_t n, std::string* found) const;

    /// Lists dir_ once: message files into map_ (not yet finished), and the
    /// "*.tmp" names into temps while a sweep is pending.
    bool ListMessages(std::vector<std::string>& temps);
    /// Removes the temporary files of ended runs if Open asked for it and no
    /// listing has done it yet.
    void SweepIfPending();

    /// The text after the header, own zones filled in when UseOwnZone asks for it.
    void ParseText(Message& msg, std::string_view text) const;

    Station& station_;
    const DiskInterface& disk_;
    std::string dir_;  // ends with '/'; empty while unbound
    std::string sweptDir_;  // the directory Open has cleaned or asked to clean
    bool sweepPending_ = false;  // Open asked, no listing or Close has swept yet
    bool deferSync_ = false;
    PresenceMap map_;
    size_t pos_ = PresenceMap::npos;
    std::string nameBuffer_;
    // CurrentPath made once per message: the scan names a message several times.
    mutable std::string currentPath_;
    mutable size_t pathPos_ = PresenceMap::npos;  // the entry currentPath_ names
    // ReadMsg reads a message in one go into this, kept for the next one.
    std::unique_ptr<char[]> readBuffer_;
    // The current message's file as ReadMsg found it. A message read whole in
    // the first read keeps its file open until the next one, and its status
    // is asked only when CurrentFile wants it (most messages are not routed).
    void CloseRead();
    mutable struct stat currentFile_ {};
    mutable size_t currentFileOf_ = PresenceMap::npos;
    mutable bool currentStated_ = true;  // currentFile_ holds the status
    int readFd_ = -1;
    size_t readSize_ = 0;  // bytes of the file read through readFd_
    // The directory as the last listing found it: messages are opened by
    // their names in it, the kernel walking one path component, not all.
    int dirFd_ = -1;
    void CloseDir();
};

/// Bytes ReadMsg asks for in its first read of a message; a longer file
/// takes a second read for the rest.
inline constexpr size_t kMsgFirstRead = 64 * 1024;

/// The 190-byte FTS-0001 header of a stored message.
struct MsgHeader {
    static constexpr size_t kSize = 190;
    unsigned char bytes[kSize];

    /// Fills msg's header fields (msg must be cleared before).
    void ToMessage(Message& msg) const;
    /// Builds the header from msg's fields.
    void FromMessage(const Message& msg);
};
