// Squish areas ("$" names) and JAM bases ("@" names) through our msgapi
// library. The library does the file work and the locking against other
// programs; this class walks its message numbers and maps its header and
// control information to and from Message.
#pragma once
#include <cstdint>
#include <string>

#include "msgapi.h"
#include "msgbase.h"
#include "station.h"

class MSGAPI : public MessageBase {
public:
    /// kind is BaseKind::Squish or BaseKind::Jam; any other is taken as Squish.
    /// Messages are read and written as station's setup says.
    MSGAPI(BaseKind kind, Station& station)
        : kind_(kind == BaseKind::Jam ? BaseKind::Jam : BaseKind::Squish), station_(station) {}
    ~MSGAPI() override { Reset(); }
    MSGAPI(const MSGAPI&) = delete;
    MSGAPI& operator=(const MSGAPI&) = delete;

    /// False when no area is open or the area holds no message.
    bool Rewind() override;
    /// False when the name has no "$"/"@" prefix or the area cannot be opened (or made).
    bool Set(const std::string& name, BaseMode mode) override;
    /// False when no area is open or no number above the current one can be opened.
    bool Next() override;
    /// False on failure: errno EACCES when another program holds the message,
    /// ENOENT when it is gone, else 0 (a bad message).
    bool ReadMsg(Message& msg) override;
    /// True without an open area or position, after DeleteMsg, or when the
    /// library no longer has the message.
    bool CurrentGone() override;
    /// False when the current message is deleted or gone, or the write fails.
    bool RewriteMsg(Message& msg) override;
    /// False when the library refuses the kill; true (nothing done) when the
    /// message is already deleted by this scan or gone.
    bool DeleteMsg() override;
    /// False when no area is open or the write fails.
    bool SaveMsg(Message& msg) override;
    void Reset() override;
    /// Always false: the library has no stored form to copy.
    bool ReadRaw(std::string& block) override;
    /// Always false.
    bool WriteRaw(const std::string& block) override { return false; }
    /// "name#ordinal(number)"; the text changes with the next call.
    const std::string& MessageName() override;
    const std::string& BaseName() override { return name_; }
    /// Always true: the library keeps the numbering.
    bool Renumber() override { return true; }
    bool CanWrite() override { return true; }
    bool CanScan() override { return true; }
    /// False (logged) when the area cannot be opened.
    bool Open() override;
    /// Always true.
    bool Close() override;

    /// Library number of the current message; 0 before the first Next.
    uint32_t Current() const { return current_; }
    /// The path given to the library (no extension); empty while unbound.
    const std::string& AreaPath() const { return path_; }

private:
    /// Stores msg under number (0: a new message); false when not stored.
    bool WriteOneMsg(uint32_t number, Message& msg);
    uint16_t AreaType() const;

    msgapi::HAREA area_ = nullptr;
    std::string name_;  // with its "$" or "@"
    uint32_t current_ = 0;
    uint32_t scanned_ = 0;  // Next calls since Rewind
    bool justDeleted_ = false;  // the next Next stays on this number
    BaseKind kind_;
    Station& station_;
    std::string path_;
    std::string nameBuffer_;
};
