/*
 * Runs configured actions on messages and checks their parameters when the configuration is read.
 * Execute tests the schedule, holds back kinds that alter a stored message once that message has
 * left its base, and then lets RunBody pick the function for the kind. The Check functions return
 * false with the reason in err, and the two for link addresses may also fill in a missing point.
 * BindActionTemplate gives an action its template once the template file was accepted.
 */
#include "action.h"
#include "clock.h"

#include "actions.h"
#include "checkpoint.h"
#include "fileutil.h"
#include "log.h"
#include "mask.h"
#include "msgbase.h"
#include "routesection.h"
#include "scancontext.h"
#include "scansettings.h"
#include "template.h"

namespace {

constexpr size_t kMaxAttachPath = 72;
constexpr int32_t kMaxAddressNumber = 65535;

const char* KindText(ActionKind kind) {
    if (kind == ActionKind::None) return "Error!";
    if (kind == ActionKind::Ignore) return "Ignore";
    return "Unknown";
}

// A Route or Poll link: each component a number 0..65535 or the "%" marker
// (the processed message's recipient), never negated.
bool LinkAddressValid(FtnAddress& a) {
    // Written back to the caller's address: 2:345/6 without a point leaves here as 2:345/6.0.
    if (a.point == FtnAddress::kNotGiven) a.point = 0;
    if (a.IsNegated()) return false;
    for (int32_t c : {a.zone, a.net, a.node, a.point}) {
        // The marker skips the range test, which it need not satisfy; for plain numbers 65535
        // passes and 65536 fails.
        if (c == FtnAddress::kTo) continue;
        if (c < 0 || c > kMaxAddressNumber) return false;
    }
    return true;
}

}  // namespace

Action::Action(ScanSettings* owner, RouteSection* beforeRoute, RouteSection* afterRoute)
    : scanDir(owner), beforeRoute(beforeRoute), afterRoute(afterRoute) {}

// Defined here, where template.h has made Template a complete type, as deleting the owned template
// requires.
Action::~Action() = default;

// Tells Execute which kinds must not run once the message is gone from its base. Move, Copy and
// Delete answer false, so that test does not hold them back. A new kind that writes to the scanned
// message belongs in the first group, or it could bring a removed message back.
bool ChangesStoredMessage(ActionKind kind) {
    switch (kind) {
    case ActionKind::Rewrite:
    case ActionKind::AddNote:
    case ActionKind::Recode:
    case ActionKind::ChangePath:
    case ActionKind::MoveAttach:
    case ActionKind::Split:
        return true;
    case ActionKind::None:
    case ActionKind::Move:
    case ActionKind::Copy:
    case ActionKind::Delete:
    case ActionKind::NewMsg:
    case ActionKind::Ignore:
    case ActionKind::Display:
    case ActionKind::Route:
    case ActionKind::Flag:
    case ActionKind::WriteFile:
    case ActionKind::Call:
    case ActionKind::DeleteAttach:
    case ActionKind::AppendToFile:
    case ActionKind::DelFile:
    case ActionKind::Poll:
    case ActionKind::CopyAttach:
        return false;
    }
    // Reached just by a value outside the enumeration. With no default label above, a compiler can
    // warn when a new kind is missing from the switch.
    return false;
}

// Gives the name used in log lines. The results are string literals, so callers may keep the
// pointer and must not free it.
const char* ActionName(ActionKind kind) {
    switch (kind) {
    case ActionKind::None: return "None";
    case ActionKind::Move: return "Move";
    case ActionKind::Copy: return "Copy";
    case ActionKind::Delete: return "Delete";
    case ActionKind::Rewrite: return "Rewrite";
    case ActionKind::NewMsg: return "NewMsg";
    case ActionKind::Ignore: return "Ignore";
    case ActionKind::Display: return "Display";
    case ActionKind::Route: return "Route";
    case ActionKind::Flag: return "Flag";
    case ActionKind::WriteFile: return "WriteFile";
    case ActionKind::Call: return "Call";
    case ActionKind::DeleteAttach: return "DeleteAttach";
    case ActionKind::ChangePath: return "ChangePath";
    case ActionKind::MoveAttach: return "MoveAttach";
    case ActionKind::Split: return "Split";
    case ActionKind::AppendToFile: return "AppendToFile";
    case ActionKind::AddNote: return "AddNote";
    case ActionKind::DelFile: return "DelFile";
    case ActionKind::Poll: return "Poll";
    case ActionKind::CopyAttach: return "CopyAttach";
    case ActionKind::Recode: return "Recode";
    }
    return "Unknown";
}

namespace {

// Every kind has its body here; the compiler checks that none is left out.
bool RunBody(const ScanContext& context, ActionKind kind, Action& action, Message& message, MessageBase& base) {
    switch (kind) {
    case ActionKind::Move: return DoMove(context, action, message, base);
    case ActionKind::Copy: return DoCopy(context, action, message, base);
    case ActionKind::Delete: return DoDelete(context, action, message, base);
    case ActionKind::Rewrite: return DoRewrite(context, action, message, base);
    case ActionKind::NewMsg: return DoNewMsg(context, action, message, base);
    case ActionKind::Ignore: return DoIgnore(context, action, message, base);
    case ActionKind::Display: return DoDisplay(context, action, message, base);
    case ActionKind::Route: return DoRoute(context, action, message, base);
    case ActionKind::Flag: return DoFlag(context, action, message, base);
    case ActionKind::WriteFile: return DoWriteFile(context, action, message, base);
    case ActionKind::Call: return DoCall(context, action, message, base);
    case ActionKind::DeleteAttach: return DoDeleteAttach(context, action, message, base);
    case ActionKind::ChangePath: return DoChangePath(context, action, message, base);
    case ActionKind::MoveAttach: return DoMoveAttach(context, action, message, base);
    case ActionKind::Split: return DoSplit(context, action, message, base);
    case ActionKind::AppendToFile: return DoAppendToFile(context, action, message, base);
    case ActionKind::AddNote: return DoAddNote(context, action, message, base);
    case ActionKind::DelFile: return DoDelFile(context, action, message, base);
    case ActionKind::Poll: return DoPoll(context, action, message, base);
    case ActionKind::CopyAttach: return DoCopyAttach(context, action, message, base);
    case ActionKind::Recode: return DoRecode(context, action, message, base);
    case ActionKind::None: break;
    }
    // None and values outside the enumeration end here and count as a failure.
    gLog.Line(100) << "Internal error. Unknown action " << static_cast<int>(kind) << '\n';
    return false;
}

}  // namespace

// True means the action succeeded or was passed over, so the result alone does not show whether
// its body ran. The schedule is tested first, so an action outside its hours logs nothing about a
// missing message.
bool Action::Execute(const ScanContext& context, Message& message, MessageBase& scanned) {
    CheckPoint = 73001;
    // Outside its schedule an action is passed over; that is no failure.
    if (!schedule.Admits(CurrentTime(), context.lastTime)) return true;
    // Rewriting a message that an earlier action took away would bring it back.
    if (ChangesStoredMessage(kind) && scanned.CurrentGone()) {
        gLog.Line(101) << "Message " << scanned.MessageName() << " is no longer in its base; "
                       << ActionName(kind) << " passed over." << '\n';
        return true;
    }
    CheckPoint = 73002;
    return RunBody(context, kind, *this, message, scanned);
}

void Action::Print() const {
    CheckPoint = 73003;
    // Leaves early so that the schedule text is not built when level 105 is not shown.
    if (!gLog.Shows(105)) return;
    gLog.Line(105) << "Action: " << KindText(kind) << '\n';
    gLog.Line(105) << "--\n";
    gLog.Line(105) << schedule.Text() << '\n';
    gLog.Line(105) << "--\n";
}

// ---- Configuration-time checks ----

bool CheckRouteAddress(FtnAddress& address, std::string* err) {
    // May set a missing point to 0 in the caller's address, so that object, not an earlier copy,
    // is the one to store. On success err is left untouched.
    if (LinkAddressValid(address)) return true;
    *err = "Invalid routing address.";
    return false;
}

bool CheckPollAddress(FtnAddress& address, std::string* err) {
    // Follows the same rules as a route address, including the filled-in point; the error text is
    // what differs.
    if (LinkAddressValid(address)) return true;
    *err = "Invalid poll address.";
    return false;
}

bool CheckChangePath(const std::string& path, std::string* err) {
    // Counts bytes, not characters: 72 pass and 73 are refused, and a UTF-8 letter outside ASCII
    // uses up more than one.
    if (path.size() <= kMaxAttachPath) return true;
    *err = "New path too long";
    return false;
}

bool CheckMoveAttachDir(const std::string& dir, std::string* err) {
    CheckPoint = 73101;
    // Existence is tested before length, so a missing directory with an overlong name is reported
    // as not found.
    if (!DirExists(dir)) {
        *err = "Target directory not found.";
        return false;
    }
    return CheckChangePath(dir, err);
}

bool CheckCopyAttachDir(const std::string& dir, std::string* err) {
    CheckPoint = 73102;
    // No length limit applies here, unlike for MoveAttach, which is among the kinds that change
    // the stored message.
    if (DirExists(dir)) return true;
    *err = "Target directory not found.";
    return false;
}

bool CheckSplitLines(long lines, std::string* err) {
    // Both ends are accepted: 1 and 65535 pass, 0 and 65536 fail.
    if (lines < 1 || lines > 65535) {
        *err = "Parameter 'Lines' should be positive integer between 1 and 65535";
        return false;
    }
    return true;
}

bool BindActionTemplate(Action& action, const std::string& name, std::string* err) {
    CheckPoint = 73103;
    // Built apart from the action, so a file that is refused leaves the action's present template
    // in place.
    auto tmpl = std::make_unique<Template>();
    if (!tmpl->SetFile(name)) {
        *err = "Template file is not accesible.";
        return false;
    }
    // Reads the action's scanDir at this moment, so that must be set before binding; a later
    // change to it is not passed on from here.
    tmpl->SetScanDir(action.scanDir);
    action.tmpl = std::move(tmpl);
    return true;
}
