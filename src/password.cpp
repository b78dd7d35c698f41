/*
 * Keeps packet passwords in the order they were added. AddPassword checks each one and stores it
 * in upper case; FindPassword searches the list by address.
 */
#include "password.h"

#include "cfglexer.h"
#include "crash.h"
#include "fileutil.h"

namespace {

constexpr size_t kMaxPasswordLength = 8;

std::vector<PacketPassword> gPasswords;

}  // namespace

int AddPassword(const std::string& password, const FtnAddress& address) {
    CheckPoint = 33501;
    if (password.empty()) {
        ConfigError("Missed parameter: Password.");
        return -1;
    }
    if (password.size() > kMaxPasswordLength) {
        ConfigError("Password should be no more 8 characters.");
        return -1;
    }
    if (!address.IsDefined()) {
        ConfigError("Invalid addres.");
        return -1;
    }
    PacketPassword entry{password, address};
    UpperCase(entry.password);
    gPasswords.push_back(entry);
    return 0;
}

// The first entry added for an address wins over later ones. The pointer leads into the vector, so
// a later AddPassword or ClearPasswords can leave it dangling.
const std::string* FindPassword(const FtnAddress& address) {
    CheckPoint = 33502;
    for (const PacketPassword& entry : gPasswords) {
        if (entry.address == address) return &entry.password;
    }
    return nullptr;
}

const std::vector<PacketPassword>& Passwords() { return gPasswords; }

void ClearPasswords() { gPasswords.clear(); }
