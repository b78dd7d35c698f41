// Messages a scanned base cannot read: skip them, stop the program, delete
// them, or move their stored bytes into the BadMessages: *.MSG base.
#pragma once
#include "settings.h"

class MessageBase;

/// Handles base's current message, which failed to be read (not a lock), as
/// mode says; badMessages is the base of BadMessages: Move (null: none). Exit mode does
/// not return: the program ends with code 255.
void HandleBadMessage(MessageBase& base, BadMessageMode mode, MessageBase* badMessages);
