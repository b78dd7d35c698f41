// Packet passwords from the Password: statements, in statement order.
#pragma once
#include <string>
#include <vector>

#include "address.h"

struct PacketPassword {
    std::string password;  // upper case, at most 8 characters
    FtnAddress address;
};

/// Keeps password (in upper case) for address; checked by the configuration.
void StorePassword(const std::string& password, const FtnAddress& address);
/// The password of the first entry whose address equals address; null when none.
const std::string* FindPassword(const FtnAddress& address);
void ClearPasswords();
