/*
 * Deals with a message that could not be read, by skipping it, ending the program, deleting it or
 * moving its raw bytes to another base. HandleBadMessage takes the name once and passes it to the
 * helper for the chosen mode, so the log lines agree. A move that cannot be made leaves the
 * message where it is.
 */
#include "badmsg.h"

#include <cstdlib>
#include <string>

#include "checkpoint.h"
#include "log.h"
#include "msgbase.h"
#include "settings.h"

namespace {

constexpr int kExitBadMessage = 255;

void SkipBad(const std::string& name) { gLog.Line(100) << "Skip bad message " << name << '\n'; }

void DeleteBad(MessageBase& base, const std::string& name) {
    CheckPoint = 78002;
    gLog.Line(100) << "Delete bad message " << name << '\n';
    base.DeleteMsg();
}

// Stores the raw copy first; the scanned base loses the message only once
// the copy is written.
void MoveBad(MessageBase& base, const std::string& name, MessageBase* bad) {
    CheckPoint = 78003;
    std::string block;
    // Null is tested first, so without a target base nothing is read. A message whose raw bytes
    // cannot be read is skipped too, not deleted.
    if (bad == nullptr || !base.ReadRaw(block)) {
        SkipBad(name);
        return;
    }
    gLog.Line(100) << "Move bad message " << name << " to " << bad->BaseName() << '\n';
    CheckPoint = 78004;
    if (!bad->Open()) return;
    // The result is kept so that the target is closed whether or not the write worked, before the
    // source message is deleted.
    const bool stored = bad->WriteRaw(block);
    bad->Close();
    CheckPoint = 78005;
    if (stored) base.DeleteMsg();
}

}  // namespace

void HandleBadMessage(MessageBase& base, BadMessageMode mode, MessageBase* badMessages) {
    CheckPoint = 78001;
    const std::string name = base.MessageName();
    switch (mode) {
        case BadMessageMode::Skip:
            SkipBad(name);
            return;
        case BadMessageMode::Exit:
            gLog.Line(100) << "Message " << name << " is bad. Exit." << '\n';
            exit(kExitBadMessage);
        case BadMessageMode::Delete:
            DeleteBad(base, name);
            return;
        case BadMessageMode::Move:
            MoveBad(base, name, badMessages);
            return;
    }
}
