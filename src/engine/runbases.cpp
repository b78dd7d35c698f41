/*
 * Owns two optional message bases for the whole process: setters take ownership and destroy the
 * base held before, and getters lend pointers that may be null.
 */
#include "runbases.h"

namespace {
std::unique_ptr<MessageBase> gTempMail;
std::unique_ptr<MessageBase> gBadMessages;
}  // namespace

MessageBase* TempMailBase() { return gTempMail.get(); }

void SetTempMailBase(std::unique_ptr<MessageBase> base) { gTempMail = std::move(base); }

MessageBase* BadMessagesBase() { return gBadMessages.get(); }

void SetBadMessagesBase(std::unique_ptr<MessageBase> base) { gBadMessages = std::move(base); }

void ClearRunBases() {
    gTempMail.reset();
    gBadMessages.reset();
}
