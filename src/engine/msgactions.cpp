// The actions on the message itself and its base: Move, Copy, Delete,
// Rewrite, Ignore, Split and Recode; and the file actions Flag and DelFile.
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>

#include "action.h"
#include "actions.h"
#include "checkpoint.h"
#include "fileutil.h"
#include "headerspec.h"
#include "log.h"
#include "mask.h"
#include "message.h"
#include "msgbase.h"
#include "msgtext.h"
#include "platform.h"
#include "scancontext.h"

namespace {

void Normalize(const ScanContext& context, Message& message) { NormalizeKludges(message, context.station); }

void ViaWhenAlways(const ScanContext& context, Message& message) {
    if (context.Global().setViaAlways) AddVia(message, context.Own());
}

// Move and Copy: store into the action's base; Move then deletes the original.
bool StoreInTarget(const ScanContext& context, Action& action, Message& message, MessageBase& scanned, bool move) {
    CheckPoint = 75001;
    Normalize(context, message);
    ViaWhenAlways(context, message);
    const std::string name = scanned.MessageName();
    MessageBase& target = *action.base;
    const std::string& targetName = target.BaseName();
    gLog.Line(102) << (move ? "Move msg " : "Copy msg ") << name << " to " << targetName << '\n';
    if (!target.Open()) {
        gLog.Line(100) << "Error opening base '" << targetName << "'" << '\n';
        return false;
    }
    CheckPoint = 75002;
    if (!target.SaveMsg(message)) {
        gLog.Line(100) << "Error writing message " << name << " to " << targetName << '\n';
        target.Close();
        return false;
    }
    CheckPoint = 75003;
    if (move && !scanned.DeleteMsg()) {
        gLog.Line(100) << "Error deleting message " << name << '\n';
        target.Close();
        return false;
    }
    target.Close();
    return true;
}

// What Split changes in the message while it stores the parts.
struct SplitSnapshot {
    std::optional<std::string> body;
    bool empty;
    bool renewMsgId;
    KludgeList kludges;

    explicit SplitSnapshot(const Message& m)
        : body(m.body), empty(m.empty), renewMsgId(m.renewMsgId), kludges(m.kludges) {}
    void RestoreInto(Message& m) const {
        m.body = body;
        m.empty = empty;
        m.renewMsgId = renewMsgId;
        m.kludges = kludges;
    }
};

// End of the part that starts at pos: just past the CR that completes lines
// lines, or the end of the body.
size_t PartEnd(const std::string& body, size_t pos, unsigned lines) {
    unsigned seen = 0;
    while (pos < body.size() && seen < lines) {
        if (body[pos] == '\r') ++seen;
        ++pos;
    }
    return pos;
}

std::string SplitHeaderLine(unsigned part, unsigned parts) {
    return "\x01SPLITTED: By Pondel. Part " + std::to_string(part) + " of " + std::to_string(parts) + "\r";
}

// Stores every part as a new message of the scanned base, each with a
// MSGID of its own; false (message restored) when a store fails.
bool StoreParts(Message& message, MessageBase& scanned, const std::string& body, unsigned lines,
                unsigned parts) {
    unsigned part = 0;
    for (size_t pos = 0; pos < body.size();) {
        CheckPoint = 75021;
        const size_t end = PartEnd(body, pos, lines);
        message.SetBody(SplitHeaderLine(++part, parts) + body.substr(pos, end - pos));
        message.renewMsgId = true;
        if (!scanned.SaveMsg(message)) return false;
        pos = end;
    }
    return true;
}

}  // namespace

bool DoMove(const ScanContext& context, Action& action, Message& message, MessageBase& base) {
    return StoreInTarget(context, action, message, base, true);
}

bool DoCopy(const ScanContext& context, Action& action, Message& message, MessageBase& base) {
    return StoreInTarget(context, action, message, base, false);
}

bool DoDelete(const ScanContext& context, Action&, Message&, MessageBase& base) {
    CheckPoint = 75010;
    const std::string name = base.MessageName();
    gLog.Line(102) << "Delete msg " << name << '\n';
    if (!base.DeleteMsg()) {
        gLog.Line(100) << "Error deleting message " << name << '\n';
        return false;
    }
    return true;
}

bool DoRewrite(const ScanContext& context, Action& action, Message& message, MessageBase& base) {
    CheckPoint = 75030;
    const std::string name = base.MessageName();
    gLog.Line(102) << "Rewrite msg " << name << '\n';
    if (action.spec) ApplyHeaderSpec(context, message, message, *action.spec);
    Normalize(context, message);
    ViaWhenAlways(context, message);
    CheckPoint = 75031;
    // The base writes the new text beside the old and swaps it in: a failure keeps the original.
    if (!base.RewriteMsg(message)) {
        gLog.Line(100) << "Error rewriting message " << name << '\n';
        return false;
    }
    return true;
}

bool DoIgnore(const ScanContext& context, Action&, Message&, MessageBase& base) {
    if (!context.Global().noLogIgnore) gLog.Line(102) << "Ignore msg " << base.MessageName() << '\n';
    return true;
}

bool DoFlag(const ScanContext& context, Action& action, Message&, MessageBase&) {
    CheckPoint = 75040;
    gLog.Line(102) << "Create file " << action.file << '\n';
    FILE* file = CreateFileWithDirs(FindOnDisk(action.file), "wb");
    if (file == nullptr) {
        gLog.Line(100) << "Error creating file " << action.file << '\n';
        return false;
    }
    fclose(file);
    return true;
}

bool DoDelFile(const ScanContext& context, Action& action, Message&, MessageBase&) {
    CheckPoint = 75050;
    gLog.Line(102) << "Delete file " << action.file << '\n';
    unlink(FindOnDisk(action.file).c_str());  // a missing file is fine
    return true;
}

// The parts are stored first and the original deleted last, so a failure
// part-way never loses the message.
bool DoSplit(const ScanContext& context, Action& action, Message& message, MessageBase& base) {
    CheckPoint = 75020;
    Normalize(context, message);
    ViaWhenAlways(context, message);
    if (action.lines <= 0 || !message.body) return true;
    const unsigned lines = static_cast<unsigned>(action.lines);
    const unsigned count = message.MsgLines();
    if (count <= lines) return true;

    const std::string name = base.MessageName();
    gLog.Line(102) << "Split message " << name << '\n';
    const unsigned parts = (count + lines - 1) / lines;
    const SplitSnapshot original(message);
    const bool stored = StoreParts(message, base, *original.body, lines, parts);
    original.RestoreInto(message);
    if (!stored) {
        gLog.Line(100) << "   Error writing splitted message." << '\n';
        return false;
    }
    gLog.Line(102) << "   Message splitted to " << parts << " Parts" << '\n';
    CheckPoint = 75022;
    if (!base.DeleteMsg()) {
        gLog.Line(100) << "   Error deleting splitted message." << '\n';
        return false;
    }
    return true;
}

bool DoRecode(const ScanContext& context, Action& action, Message& message, MessageBase& base) {
    CheckPoint = 75060;
    const std::string name = base.MessageName();
    gLog.Line(102) << "Recode msg " << name << '\n';
    Normalize(context, message);
    if (action.recode) message.Recode(action.recode->data());
    if (!base.RewriteMsg(message)) {
        gLog.Line(100) << "Error recoding message " << name << '\n';
        return false;
    }
    return true;
}
