/*
 * Runs one configured action against a message and checks action parameters before they are used.
 * Execute tests the schedule, finds the body function for the action's kind in a table, and hands
 * it the message and the scanned base. The Check functions and BindActionTemplate report by
 * string: empty means accepted, otherwise the text is the error.
 */
#include "action.h"

#include <iterator>

#include "actions.h"
#include "crash.h"
#include "fileutil.h"
#include "log.h"
#include "mask.h"
#include "msgbase.h"
#include "runctl.h"
#include "scandir.h"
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
    // An omitted point is written back as 0 into the caller's address, so the route and poll
    // checks below also normalise what they are given.
    if (a.point == FtnAddress::kNotGiven) a.point = 0;
    if (a.IsNegated()) return false;
    for (int32_t c : {a.zone, a.net, a.node, a.point}) {
        // The marker is accepted before the range test, so its own numeric value need not lie in
        // 0..65535.
        if (c == FtnAddress::kTo) continue;
        if (c < 0 || c > kMaxAddressNumber) return false;
    }
    return true;
}

}  // namespace

Action::Action(ScanDir* owner, ScanDir* beforeRoute, ScanDir* afterRoute)
    : scanDir(owner), beforeRoute(beforeRoute), afterRoute(afterRoute) {}

Action::~Action() = default;

namespace {

using ActionBody = bool (*)(Action&, Message&, MessageBase&);

// Indexed by the kind number; null where a kind has no body.
constexpr ActionBody kBodies[] = {
    nullptr,        DoMove,       DoCopy,         DoDelete,     DoRewrite,     DoNewMsg,
    DoIgnore,       DoDisplay,    DoRoute,        DoFlag,       DoWriteFile,   DoCall,
    DoDeleteAttach, DoChangePath, DoMoveAttach,   DoSplit,      DoAppendToFile, DoAddNote,
    DoDelFile,      DoPoll,       DoCopyAttach,   DoRecode,
};

// Ties the table's length to Recode's number. It cannot notice two entries swapped, which would
// run the wrong body, so keep the table in enumeration order.
static_assert(std::size(kBodies) == static_cast<size_t>(ActionKind::Recode) + 1);

// The unsigned cast makes a negative kind a huge index, so one comparison guards both ends of the
// table.
ActionBody BodyOf(ActionKind kind) {
    const auto i = static_cast<size_t>(kind);
    return i < std::size(kBodies) ? kBodies[i] : nullptr;
}

}  // namespace

bool Action::Execute(Message& message, MessageBase& scanned) {
    CheckPoint = 73001;
    // Outside its schedule an action is passed over; that is no failure.
    if (!schedule.Admits(CurrentTime(), gRun.lastTime)) return true;
    ActionBody body = BodyOf(kind);
    // Kind number 0 and numbers past the table end here.
    if (body == nullptr) {
        gLog.Line(100) << "Internal error. Unknown action " << static_cast<int>(kind) << '\n';
        return false;
    }
    CheckPoint = 73002;
    return body(*this, message, scanned);
}

void Action::Print() const {
    CheckPoint = 73003;
    if (!gLog.Shows(105)) return;
    gLog.Line(105) << "Action: " << KindText(kind) << '\n';
    gLog.Line(105) << "--\n";
    gLog.Line(105) << schedule.Text() << '\n';
    gLog.Line(105) << "--\n";
}

// ---- Configuration-time checks ----

std::string CheckRouteScanDir(const Action& action) {
    // An action without an owner passes.
    const ScanDir* own = action.scanDir;
    if (own != nullptr && (own->IsPseudo() || own == action.beforeRoute || own == action.afterRoute))
        return "You can not use the Action Route in 'ScanDir: @AfterRoute|@BeforeRoute'";
    return "";
}

std::string CheckRouteAddress(FtnAddress& address) {
    return LinkAddressValid(address) ? "" : "Invalid routing address.";
}

std::string CheckPollAddress(FtnAddress& address) {
    return LinkAddressValid(address) ? "" : "Invalid poll address.";
}

std::string CheckChangePath(const std::string& path) {
    // A path of exactly 72 characters is accepted, one of 73 is not.
    return path.size() > kMaxAttachPath ? "New path too long" : "";
}

std::string CheckMoveAttachDir(const std::string& dir) {
    CheckPoint = 73101;
    // Existence is tested first, so a missing directory with an overlong name is reported as
    // missing.
    if (!DirExists(dir)) return "Target directory not found.";
    return CheckChangePath(dir);
}

std::string CheckCopyAttachDir(const std::string& dir) {
    CheckPoint = 73102;
    return DirExists(dir) ? "" : "Target directory not found.";
}

std::string CheckSplitLines(long lines) {
    if (lines < 1 || lines > 65535)
        return "Parameter 'Lines' should be positive integer between 1 and 65535";
    return "";
}

std::string BindActionTemplate(Action& action, const std::string& name) {
    CheckPoint = 73103;
    auto tmpl = std::make_unique<Template>();
    // The action receives the template only once SetFile has succeeded; on failure it keeps the
    // one it had.
    if (!tmpl->SetFile(name)) return "Template file is not accesible.";
    tmpl->SetScanDir(action.scanDir);
    action.tmpl = std::move(tmpl);
    return "";
}
