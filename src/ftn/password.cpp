#include "password.h"

#include "checkpoint.h"
#include "fileutil.h"

namespace {

std::vector<PacketPassword> gPasswords;

}  // namespace

void StorePassword(const std::string& password, const FtnAddress& address) {
    CheckPoint = 33501;
    PacketPassword entry{password, address};
    UpperCase(entry.password);
    gPasswords.push_back(entry);
}

const std::string* FindPassword(const FtnAddress& address) {
    CheckPoint = 33502;
    for (const PacketPassword& entry : gPasswords) {
        if (entry.address == address) return &entry.password;
    }
    return nullptr;
}

void ClearPasswords() { gPasswords.clear(); }
