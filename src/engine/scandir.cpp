/*
 * Runs one section over its message base: open it, test the flag and the schedule, unpack if
 * asked, then read the messages in turn and hand each to the mask groups, whose matching actions
 * run on it. Scan and DoWithRoute are two ways in; the second takes a single message and works on
 * the base of the section that is routing it. Both meet in ProcessMessage, which drives WalkGroups
 * with a visitor. A false from an action travels back up through these calls and ends the walk,
 * while a base that is not admitted or is empty counts as success.
 */
#include "scandir.h"
#include "clock.h"

#include <cerrno>
#include <unistd.h>

#include "action.h"
#include "badmsg.h"
#include "checkpoint.h"
#include "log.h"
#include "mask.h"
#include "message.h"
#include "msgbase.h"
#include "msgtext.h"
#include "platform.h"
#include "runctl.h"
#include "scancontext.h"
#include "unpack.h"

namespace {

bool FileThere(const std::string& name) { return FileExists(FindOnDisk(name)); }

const char* YesNo(bool value) { return value ? "YES" : "NO"; }

void PrintText(const char* label, const std::string& value) {
    gLog.Line(105) << label << "'" << (value.empty() ? std::string("--NONE--") : value) << "'\n";
}

void PrintGroup(const MaskGroup& group) {
    for (const auto& mask : group.masks) {
        gLog.Line(105);
        mask->Print(gLog);
        gLog << '\n';
    }
    for (const auto& action : group.actions) action->Print();
}

}  // namespace

// ---- MaskGroup ----

MaskGroup::MaskGroup() = default;
// Defined here because the header only forward-declares MaskBase and Action, and destroying the
// unique_ptr elements needs the complete types.
MaskGroup::~MaskGroup() = default;

void MaskGroup::AddMask(std::unique_ptr<MaskBase> mask) {
    mask->Compile();
    masks.push_back(std::move(mask));
}

void MaskGroup::AddAction(std::unique_ptr<Action> action) { actions.push_back(std::move(action)); }

// ---- ScanDir ----

ScanDir::ScanDir() = default;
ScanDir::~ScanDir() = default;

bool ScanDir::Scan(const ScanContext& context) {
    CheckPoint = 71001;
    // A pseudo section has no base and is run by Route instead, so it reports success and the main
    // loop goes on.
    if (!base) return true;
    if (!base->Open()) return false;
    // The result is kept rather than returned at once, so the links are released and the base
    // closed on failure too.
    const bool ok = ScanOpenBase(context);
    CheckPoint = 71002;
    // The links this section routed to are the mailer's again.
    context.outbound.ReleaseLinks();
    base->Close();
    return ok;
}

bool ScanDir::ScanOpenBase(const ScanContext& context) {
    CheckPoint = 71003;
    const std::string& name = base->BaseName();
    if (!FlagAdmits()) {
        gLog.Line(102) << "Skip base '" << name << "' by Flag." << '\n';
        return true;
    }
    if (!schedule.Admits(CurrentTime(), context.lastTime)) {
        gLog.Line(102) << "Skip base '" << name << "' by Time." << '\n';
        return true;
    }
    gLog.Line(105) << '\n';
    gLog.Line(102) << "Scanning message base " << name << '\n';
    gLog.Line(105) << "--------------------------------------" << '\n';
    if (unpack) {
        CheckPoint = 71004;
        gLog.Line(102) << "Unpack outbound to " << name << '\n';
        Unpacker(context.outbound, *base).DoRepack();
    }
    CheckPoint = 71005;
    if (!base->Rewind()) {
        gLog.Line(105) << "Base is empty." << '\n';
        return true;
    }
    if (groups.empty())
        gLog.Line(105) << "No masks in scandir." << '\n';
    else if (!ScanMessages(context))
        return false;
    // Reached only when no action failed; after a failure the flag file stays.
    RemoveHashFlag();
    // Routed messages are deleted when their links are released: before the
    // base is renumbered, so that none of them is given a new name.
    context.outbound.ReleaseLinks();
    if (renumber) {
        CheckPoint = 71006;
        gLog.Line(102) << "Renumber message base " << name << '\n';
        if (!base->Renumber()) return false;
    }
    return true;
}

bool ScanDir::ScanMessages(const ScanContext& context) {
    Message message;
    // Rewind has already placed the base on its first message, so the body reads before Next moves
    // on.
    do {
        CheckPoint = 71010;
        if (gLog.Shows(105)) {
            gLog.Line(105) << '\n';
            gLog.Line(105) << "Current message: " << base->MessageName() << '\n';
        }
        // Cleared first because the branches below tell the failures apart by errno, and a value
        // left by an earlier call would be misread.
        errno = 0;
        if (base->ReadMsg(message)) {
            CheckPoint = 71011;
            if (gLog.Shows(105)) Dump(message);
            if (!ProcessMessage(context, message, *base)) return false;
        } else if (errno == EACCES) {
            gLog.Line(100) << "Message " << base->MessageName() << " Locked by another process." << '\n';
            errno = 0;
        } else if (errno == ENOENT) {
            // Taken by another program since the listing: nothing bad about it.
            gLog.Line(101) << "Message " << base->MessageName() << " is gone, skipped." << '\n';
            errno = 0;
        } else {
            CheckPoint = 71012;
            HandleBadMessage(*base, context.Global().badMessages, context.bases.badMessages.get());
        }
    } while (base->Next());
    gLog.Line(105) << "No more messages." << '\n';
    return true;
}

namespace {

// The scan's visitor: every action runs on the message.
class Executor : public GroupVisitor {
public:
    // Keeps references only, so it must not outlive the ProcessMessage call that creates it on the
    // stack.
    Executor(const ScanContext& context, Message& message, MessageBase& scanned)
        : context_(context), message_(message), scanned_(scanned) {}
    void OnGroup(const MaskGroup&, MatchResult) override {}
    bool OnAction(Action& action) override { return action.Execute(context_, message_, scanned_); }

private:
    const ScanContext& context_;
    Message& message_;
    MessageBase& scanned_;
};

}  // namespace

bool ScanDir::ProcessMessage(const ScanContext& context, Message& message, MessageBase& scanned) {
    CheckPoint = 71030;
    Executor executor(context, message, scanned);
    return WalkGroups(context, message, nullptr, executor);
}

bool ScanDir::WalkGroups(const ScanContext& context, const Message& message, MatchObserver* observer,
                         GroupVisitor& visitor) const {
    for (const auto& group : groups) {
        const MatchResult result = MatchGroup(context, group->masks, message, observer);
        visitor.OnGroup(*group, result);
        if (result == MatchResult::NoMatch) continue;
        CheckPoint = 71031;
        for (const auto& action : group->actions)
            if (!visitor.OnAction(*action)) return false;
        // Example: with group one a "*" match, group two no match, group three a plain match and a
        // group four, the actions of one and three run and four is never tested.
        if (result == MatchResult::PlainMatch) break;
    }
    return true;
}

bool ScanDir::FlagAdmits() const {
    CheckPoint = 71040;
    if (flagFile.empty()) return true;
    // With "!hold" the section is admitted while hold is absent; the first character is a marker
    // and is cut off before the lookup.
    if (flagFile[0] == '!') return !FileThere(flagFile.substr(1));
    if (flagFile[0] == '#') return FileThere(flagFile.substr(1));
    return FileThere(flagFile);
}

void ScanDir::RemoveHashFlag() const {
    if (flagFile.empty() || flagFile[0] != '#') return;
    CheckPoint = 71041;
    // The lookup is the same as in FlagAdmits, so the file deleted is found by the name that was
    // tested; a failed unlink is ignored.
    unlink(FindOnDisk(flagFile.substr(1)).c_str());
}

bool ScanDir::DoWithRoute(const ScanContext& context, MessageBase& routed, Message& message) {
    CheckPoint = 71101;
    // Refuses an ordinary section, which has its own base, and a nested call made while this
    // section is already working on a message.
    if (base || routing_) {
        gLog.Line(100) << "Internal error. ScanDir::DoWithRoute _Base != NULL" << '\n';
        return false;
    }
    gLog.Line(105) << '\n';
    gLog.Line(105) << "----- ScanDir::DoWithRoute -----" << '\n';
    if (!FlagAdmits()) {
        gLog.Line(102) << "Wrong flag for this base." << '\n';
        return true;
    }
    CheckPoint = 71102;
    routing_ = true;
    if (!groups.empty()) {
        gLog.Line(105) << '\n';
        if (gLog.Shows(105)) Dump(message);
        if (!ProcessMessage(context, message, routed)) {
            routing_ = false;
            return false;
        }
    } else {
        gLog.Line(105) << "No masks in scandir." << '\n';
    }
    routing_ = false;
    // With a "#" flag, one message handled without failure uses up the file: once it is deleted,
    // FlagAdmits turns the next message away.
    RemoveHashFlag();
    return true;
}

MaskGroup& ScanDir::NewGroup() {
    groups.push_back(std::make_unique<MaskGroup>());
    // The group lives on the heap, so this reference stays valid when later groups make the vector
    // grow.
    return *groups.back();
}

MaskGroup* ScanDir::CurrentGroup() { return groups.empty() ? nullptr : groups.back().get(); }

void ScanDir::Print() const {
    CheckPoint = 71201;
    if (!gLog.Shows(105)) return;
    gLog.Line(105) << "------------------------------------\n";
    gLog.Line(105) << "ScanDir.Print()\n";
    gLog.Line(105) << "Base: '" << (base ? base->BaseName() : std::string("--NONE--")) << "'\n";
    gLog.Line(105) << "Renumber: " << YesNo(renumber) << '\n';
    gLog.Line(105) << "Unpack: " << YesNo(unpack) << '\n';
    gLog.Line(105) << "MaxAge: " << maxAge << '\n';
    gLog.Line(105) << "MaxAttachSize: " << maxAttachSize << '\n';
    PrintText("LoopStr: ", loopStr);
    PrintText("FileInbound: ", fileInbound);
    PrintText("FlagFile: ", flagFile);
    gLog.Line(105) << "Times: " << schedule.Text() << '\n';
    gLog.Line(105) << "--\n";
    CheckPoint = 71202;
    for (const auto& group : groups) PrintGroup(*group);
    if (groups.empty()) gLog.Line(105) << "ScanDir without masks and actions\n";
    gLog.Line(105) << "------------------------------------\n";
}
