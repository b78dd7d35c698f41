// The bases a run writes to besides the scanned ones: the TempMail base that
// receives unpacked outbound mail and the base of BadMessages: Move. The
// configuration makes them; the engine uses them.
#pragma once
#include <memory>

#include "msgbase.h"

/// The TempMail: base, or null.
MessageBase* TempMailBase();
void SetTempMailBase(std::unique_ptr<MessageBase> base);
/// The *.MSG base of BadMessages: Move, or null.
MessageBase* BadMessagesBase();
void SetBadMessagesBase(std::unique_ptr<MessageBase> base);
/// Forgets both.
void ClearRunBases();
