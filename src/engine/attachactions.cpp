/*
 * Carries out the four actions on attached files by tying the operations of attach.h to the
 * message base. Each body returns true at once when the message has no attachment to work on, then
 * normalizes the kludges, logs what it is about to do and calls the file operation. Changing a
 * path or moving files also alters the subject, so those two go on to write the message back
 * through RewriteWithNewSubject; deleting and copying leave the stored message alone. A false
 * result stops the scan.
 */
#include "actions.h"

#include <string>

#include "action.h"
#include "attach.h"
#include "checkpoint.h"
#include "log.h"
#include "message.h"
#include "msgbase.h"
#include "msgtext.h"
#include "scancontext.h"

namespace {

// The action's own FileInbound, when its ScanDir sets one; the global one otherwise.
const std::string& OwnFileInbound(const ScanContext& context, const Action& action) {
    return context.FileInbound(action.scanDir);
}

// A file-attach message whose subject names no file has nothing to work on;
// failing the action would stop every run at that one message.
bool NamesAttachedFiles(const Message& message) {
    // The callback accepts every name, so the walk is false just for a subject without names.
    return message.att && ForEachAttachedFile(message, [](const std::string&) { return true; });
}

bool RewriteWithNewSubject(const ScanContext& context, Message& message, MessageBase& base, const std::string& name) {
    // The Via line has to be added before RewriteMsg, or it would be missing from the stored
    // message.
    if (context.Global().setViaAlways) AddVia(message, context.Own());
    if (base.RewriteMsg(message)) return true;
    gLog.Line(100) << "Error writing message with new subject " << name << '\n';
    return false;
}

}  // namespace

bool DoDeleteAttach(const ScanContext& context, Action& action, Message& message, MessageBase& base) {
    CheckPoint = 79500;
    // True means nothing to do, and the run goes on.
    if (!NamesAttachedFiles(message)) return true;
    NormalizeKludges(message, context.station);
    const std::string name = base.MessageName();
    gLog.Line(102) << "Delete files attached to " << name << '\n';
    return DeleteAttachedFiles(message, OwnFileInbound(context, action), name);
}

bool DoChangePath(const ScanContext& context, Action& action, Message& message, MessageBase& base) {
    CheckPoint = 79510;
    if (!NamesAttachedFiles(message)) return true;
    NormalizeKludges(message, context.station);
    const std::string name = base.MessageName();
    if (action.file.empty())
        gLog.Line(102) << "Strip path to attached files in " << name << '\n';
    else
        gLog.Line(102) << "Change path to attached files in " << name << " to " << action.file << '\n';
    // On failure, for example a subject that grew too long, the message in the base is not
    // rewritten.
    if (!ChangeAttachedPaths(message, action.file)) return false;
    CheckPoint = 79511;
    return RewriteWithNewSubject(context, message, base, name);
}

bool DoMoveAttach(const ScanContext& context, Action& action, Message& message, MessageBase& base) {
    CheckPoint = 79520;
    if (!NamesAttachedFiles(message)) return true;
    NormalizeKludges(message, context.station);
    const std::string name = base.MessageName();
    gLog.Line(102) << "Move attached files in " << name << " to " << action.file << '\n';
    // The files go first and the message is written afterwards, so the base never receives the new
    // subject when this call reports failure.
    if (!MoveAttachedFiles(message, OwnFileInbound(context, action), action.file, name)) return false;
    CheckPoint = 79521;
    return RewriteWithNewSubject(context, message, base, name);
}

bool DoCopyAttach(const ScanContext& context, Action& action, Message& message, MessageBase& base) {
    CheckPoint = 79530;
    if (!NamesAttachedFiles(message)) return true;
    NormalizeKludges(message, context.station);
    const std::string name = base.MessageName();
    gLog.Line(102) << "Copy attached files in " << name << " to " << action.file << '\n';
    return CopyAttachedFiles(message, OwnFileInbound(context, action), action.file, name);
}
