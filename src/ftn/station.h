// This system as its mail shows it: what the configuration says about it
// (settings, own addresses, packet passwords), read-only once start-up is
// done, and the run's MSGID serial. Whatever writes a message or a packet
// is given the station at construction.
#pragma once
#include <cstdint>

#include "ownaddr.h"
#include "password.h"
#include "settings.h"

struct Setup {
    Settings settings;
    OwnAddresses addresses;
    PasswordList passwords;
};

class Station {
public:
    explicit Station(const Setup& setup) : setup(setup) {}
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    /// Now * 8 + the run's serial (modulo 2^32); the serial then grows by one.
    uint32_t NewMsgId();

    const Setup& setup;

private:
    uint32_t msgIdSerial_ = 0;
};
