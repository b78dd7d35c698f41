// A base that holds nothing and refuses every change: the starting point of
// test doubles that record what they are handed.
#pragma once
#include <cerrno>
#include <string>

#include "msgbase.h"

// Test doubles derive from this and override just the calls they care about. With Set, Open and
// Rewind all refusing, a caller that checks them gets no message to work on.
class NullBase : public MessageBase {
public:
    bool Rewind() override { return false; }
    bool Set(const std::string& name, BaseMode mode) override { return false; }
    bool Next() override { return false; }
    bool ReadMsg(Message& msg) override {
        // errno is cleared so that a caller looking at it after the false finds no left-over disk
        // error.
        errno = 0;
        return false;
    }
    bool CurrentGone() override { return false; }
    bool RewriteMsg(Message& msg) override { return false; }
    bool DeleteMsg() override { return false; }
    bool SaveMsg(Message& msg) override { return false; }
    void Reset() override { name_.clear(); }
    bool ReadRaw(std::string& block) override { return false; }
    bool WriteRaw(const std::string& block) override { return false; }
    // Both names return the same member, which is private and stays empty.
    const std::string& MessageName() override { return name_; }
    const std::string& BaseName() override { return name_; }
    // Renumber and Close succeed, as an empty base leaves them nothing to do.
    bool Renumber() override { return true; }
    bool CanWrite() override { return false; }
    bool CanScan() override { return false; }
    bool Open() override { return false; }
    bool Close() override { return true; }

private:
    std::string name_;
};
