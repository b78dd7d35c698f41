/*
 * Makes MSGID numbers from the clock and a per-run serial, eight numbers to a second.
 */
#include "station.h"

#include "clock.h"

uint32_t Station::NewMsgId() {
    uint32_t id = static_cast<uint32_t>(CurrentTime()) * 8u + msgIdSerial_;
    ++msgIdSerial_;
    return id;
}
