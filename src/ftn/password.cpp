/*
 * Keeps packet passwords in upper case and looks them up by address; for a repeated address the
 * earliest entry wins.
 */
#include "password.h"

#include <cstring>

#include "checkpoint.h"
#include "fileutil.h"

PasswordList::~PasswordList() {
    for (Entry& entry : entries_) explicit_bzero(entry.password.data(), entry.password.size());
}

void PasswordList::Store(const std::string& password, const FtnAddress& address) {
    CheckPoint = 33501;
    Entry entry{password, address};
    UpperCase(entry.password);
    entries_.push_back(entry);
}

const std::string* PasswordList::Find(const FtnAddress& address) const {
    CheckPoint = 33502;
    for (const Entry& entry : entries_) {
        // The pointer reaches into entries_ and holds only until the next Store, which may move
        // the storage.
        if (entry.address == address) return &entry.password;
    }
    return nullptr;
}
