// A directory of incoming packets (or one packet file) scanned as a base
// that can only be read: "#dir", "##dir" without the password check, and
// "!mask" after either to take only packets from matching senders.
// Deleted messages leave their packet when it is closed: the packet is
// written anew beside itself and renamed over the old one.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "address.h"
#include "message.h"
#include "msgbase.h"
#include "station.h"

class PKTBASE : public MessageBase {
public:
    /// Packet passwords and own zones come from station's setup.
    explicit PKTBASE(Station& station) : station_(station) {}
    ~PKTBASE() override { Reset(); }
    PKTBASE(const PKTBASE&) = delete;
    PKTBASE& operator=(const PKTBASE&) = delete;

    bool Rewind() override;
    bool Set(const std::string& name, BaseMode mode) override;
    bool Next() override;
    bool ReadMsg(Message& msg) override;
    bool CurrentGone() override;
    bool RewriteMsg(Message& msg) override { return false; }
    bool DeleteMsg() override;
    bool SaveMsg(Message& msg) override { return false; }
    void Reset() override;
    bool ReadRaw(std::string& block) override { return false; }
    bool WriteRaw(const std::string& block) override { return false; }
    const std::string& MessageName() override;
    const std::string& BaseName() override { return baseName_; }
    bool Renumber() override { return true; }
    bool CanWrite() override;
    bool CanScan() override { return true; }
    bool Open() override { return true; }
    bool Close() override { return ClosePacket(true); }

private:
    /// Where one message of the open packet lies, and whether it stays.
    struct Entry {
        long long start = 0;  // its type word
        long long end = -1;   // past its text's zero byte; -1 while not read
        bool kept = true;
    };
    enum class Opened { Yes, Skipped, Failed };

    /// Opens name, checks its header, sender and password.
    Opened OpenPacket(const std::string& name);
    /// Closes the open packet; with deletions, rewrites it without the
    /// deleted messages (or deletes it when none is left). False when the
    /// rewrite failed: the packet is then as it was.
    bool ClosePacket(bool applyDeletions);
    bool RewritePacket();
    /// The next packet of the listing opened; false when there is none left.
    bool OpenNextPacket();
    /// Reads the message whose type word was just read into current_; false
    /// (logged, the packet marked broken) when it cannot be read.
    bool ReadCurrent();
    bool PasswordAccepted(const FtnAddress& sender, const std::string& password) const;
    void CloseFile();

    Station& station_;
    FtnAddress mask_;
    bool checkPasswords_ = true;
    std::string dir_;              // a directory base, without a trailing separator
    std::string single_;           // a base of one packet file
    std::vector<std::string> listing_;
    size_t nextInListing_ = 0;
    bool listed_ = false;
    std::string packetName_;
    FILE* packet_ = nullptr;
    std::vector<Entry> messages_;  // the current packet's, from message 1
    bool atEnd_ = false;           // the packet's terminator was read
    bool broken_ = false;          // a message could not be read: keep the packet as it is
    Message current_;              // the current message, read by Next
    std::string baseName_;
    std::string messageName_;
};
