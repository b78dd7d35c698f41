// The bases a run writes to besides the scanned ones: the TempMail base that
// receives unpacked outbound mail and the base of BadMessages: Move. The
// configuration makes them; the scan is given them.
#pragma once
#include <memory>

#include "msgbase.h"

struct RunBases {
    std::unique_ptr<MessageBase> tempMail;     // TempMail:, or none
    std::unique_ptr<MessageBase> badMessages;  // the *.MSG base of BadMessages: Move, or none
};
