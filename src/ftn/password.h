// Packet passwords from the Password: statements, in statement order.
#pragma once
#include <string>
#include <vector>

#include "address.h"

class PasswordList {
public:
    PasswordList() = default;
    /// The passwords do not outlive the list in memory.
    ~PasswordList();
    PasswordList(const PasswordList&) = delete;
    PasswordList& operator=(const PasswordList&) = delete;

    /// Keeps password (in upper case) for address; checked by the configuration.
    void Store(const std::string& password, const FtnAddress& address);
    /// The password of the first entry whose address equals address; null when none.
    const std::string* Find(const FtnAddress& address) const;

private:
    struct Entry {
        std::string password;  // upper case, at most 8 characters
        FtnAddress address;
    };
    std::vector<Entry> entries_;
};
