#include "cfgbuild.h"

#include <memory>

#include "cfglexer.h"
#include "checkpoint.h"
#include "fileutil.h"
#include "makebase.h"
#include "msgbase.h"
#include "nodelist.h"
#include "nodelistcfg.h"
#include "recode.h"
#include "schedule.h"
#include "scanlist.h"
#include "settings.h"

namespace {

constexpr int32_t kMaxAddressNumber = 65535;

/// Where the objects under construction stand; lives across included files.
struct BuildState {
    FtnAddress accumulator;
    FtnAddress first;

    // The ScanDir: statement being read.
    std::unique_ptr<ScanDir> scanDir;
    std::unique_ptr<MessageBase> scanBase;
    bool renumber = false;
    bool unpack = false;
    RouteHook hook = RouteHook::None;
    std::string flagFile;

    // Schedule entries go to the ScanDir being read or to the current action.
    ScheduleList* scheduleTarget = nullptr;
    bool scheduleForScanDir = false;
    bool weekly = false;
    int scheduleItems = 0;
    time_t today = 0;
    time_t sunday = 0;

    // 0: no mask yet in the current ScanDir, 2: reading masks, 1: reading actions.
    int groupState = 0;
    bool maskInAction = false;
    MaskKind pendingKind = MaskKind::Plain;
    std::unique_ptr<Mask> headerMask;       // of a mask statement or of Rewrite/NewMsg
    std::unique_ptr<KludgeMask> kludgeMask;
    std::unique_ptr<BodyMask> bodyMask;
    int flagSign = kFlagSet;

    std::unique_ptr<Action> action;  // until its form has been read
    Action* currentAction = nullptr;
};

BuildState gBuild;

int Fail(const std::string& message) {
    ConfigError(message);
    return -1;
}

/// "" means fine; anything else is reported.
int Report(const std::string& error) { return error.empty() ? 0 : Fail(error); }

MaskKind KindFromNumber(int32_t kind) {
    switch (kind) {
        case 0: return MaskKind::Plus;
        case 1: return MaskKind::Star;
        default: return MaskKind::Plain;
    }
}

// A base that receives messages (Move, Copy, NewMsg). A base that refuses to
// be bound asks CanWrite first, so a kind that never receives mail (packets)
// gives its own reason instead of a bare "invalid name".
int BindReceivingBase(const std::string& name, std::unique_ptr<MessageBase>& out) {
    CheckPoint = 32101;
    std::unique_ptr<MessageBase> base = CreateMessageBase(name);
    if (!base) return -1;
    if (!base->Set(name, BaseMode::Receive)) {
        if (!base->CanWrite()) return -1;
        return Fail("Invalid message base name.");
    }
    if (!base->CanWrite()) return -1;
    base->Rewind();
    out = std::move(base);
    return 0;
}

void AppendMaskToGroup(std::unique_ptr<MaskBase> mask) {
    ScanDir* scanDir = CurrentScanDir();
    if (gBuild.groupState != 2 || scanDir->CurrentGroup() == nullptr) scanDir->NewGroup();
    scanDir->CurrentGroup()->AddMask(std::move(mask));
    gBuild.groupState = 2;
}

}  // namespace

// ---- Addresses ----

FtnAddress& AddressAccumulator() { return gBuild.accumulator; }

void SetAccumulator(int32_t zone, int32_t net, int32_t node, int32_t point) {
    gBuild.accumulator = FtnAddress(zone, net, node, point);
}

void SetAccumulatorMarker(int32_t marker) { gBuild.accumulator = FtnAddress(marker, marker, marker, marker); }

int SetAccumulatorToNode(int32_t point) {
    if (point != 0) return Fail("parse error");
    gBuild.accumulator = FtnAddress(FtnAddress::kTo, FtnAddress::kTo, FtnAddress::kTo, 0);
    return 0;
}

void NegateAccumulator() {
    gBuild.accumulator.zone =
        static_cast<int32_t>(static_cast<uint32_t>(gBuild.accumulator.zone) | FtnAddress::kNegated);
}

int CheckAddressNumber(int32_t number) {
    // Above 65535 a number would read as a marker or wrap in comparisons.
    return number > kMaxAddressNumber ? Fail("parse error") : 0;
}

void SaveFirstAddress() { gBuild.first = gBuild.accumulator; }

const FtnAddress& FirstAddress() { return gBuild.first; }

// ---- ScanDir: ----

void BeginScanDir() {
    CheckPoint = 32010;
    gBuild.scanDir = std::make_unique<ScanDir>();
    gBuild.scanBase.reset();
    gBuild.renumber = false;
    gBuild.unpack = false;
    gBuild.hook = RouteHook::None;
    gBuild.flagFile.clear();
    gBuild.scheduleTarget = &gBuild.scanDir->schedule;
    gBuild.scheduleForScanDir = true;
    gBuild.groupState = 0;
}

void SetScanDirHook(RouteHook hook) { gBuild.hook = hook; }

int SetScanDirBase(const std::string& name) {
    CheckPoint = 32011;
    std::unique_ptr<MessageBase> base = CreateMessageBase(name);
    if (!base) return -1;
    if (!base->Set(name, BaseMode::Scan)) return Fail("Unable to open message base.");
    if (!base->CanScan()) return -1;
    gBuild.scanBase = std::move(base);
    return 0;
}

int SetScanDirRenumber() {
    if (gBuild.renumber) return Fail("Renumber for this base already set.");
    gBuild.renumber = true;
    return 0;
}

int SetScanDirUnpack() {
    if (gBuild.unpack) return Fail("Unpack for this base already set.");
    gBuild.unpack = true;
    if (gSettings.outbound.empty()) return Fail("Outbound directory not specified.");
    return 0;
}

void SetScanDirFlag(const std::string& name) { gBuild.flagFile = name; }

void EndScanDir() {
    CheckPoint = 32012;
    ScanDir& s = *gBuild.scanDir;
    s.base = std::move(gBuild.scanBase);
    s.renumber = gBuild.renumber;
    s.unpack = gBuild.unpack;
    s.hook = gBuild.hook;
    s.flagFile = gBuild.flagFile;
    gBuild.scheduleTarget = nullptr;
    AppendScanDir(std::move(gBuild.scanDir));
}

// ---- Schedules ----

int BeginSchedule(bool weekly) {
    CheckPoint = 32020;
    if (gBuild.scheduleForScanDir && gSettings.timestampFile.empty())
        return Fail("You can't set scanning time without Timestamp File.");
    gBuild.weekly = weekly;
    gBuild.scheduleItems = 0;
    gBuild.today = DayStart();
    gBuild.sunday = DayStart(0);
    return 0;
}

void EndSchedule() {
    if (gBuild.scheduleItems > 0 || gBuild.scheduleTarget == nullptr) return;
    if (gBuild.weekly)
        gBuild.scheduleTarget->Add(WeeklyMoment(gBuild.sunday, 0));
    else
        gBuild.scheduleTarget->Add(DailyMoment(gBuild.today, 0));
}

int CheckHour(int32_t hour) { return Report(CheckScheduleHour(hour)); }

int CheckMinutes(int32_t minutes) { return Report(CheckScheduleMinutes(minutes)); }

int CheckWeekDayNumber(int32_t day) { return Report(CheckWeekDay(day)); }

void AddDailyMoment(int32_t clockTime) {
    ++gBuild.scheduleItems;
    AppendDailyEntry(*gBuild.scheduleTarget, DailyMoment(gBuild.today, clockTime), gBuild.today);
}

void AddDailyRange(int32_t from, int32_t to) {
    ++gBuild.scheduleItems;
    AppendDailyEntry(*gBuild.scheduleTarget, DailyRange(gBuild.today, from, to), gBuild.today);
}

int AddPeriodic(int32_t period) {
    if (Report(CheckPeriod(period)) != 0) return -1;
    ++gBuild.scheduleItems;
    AppendPeriodic(*gBuild.scheduleTarget, gBuild.today, period);
    return 0;
}

void AddWeeklyMoment(int32_t day) {
    ++gBuild.scheduleItems;
    AppendWeeklyEntry(*gBuild.scheduleTarget, WeeklyMoment(gBuild.sunday, day), gBuild.sunday);
}

void AddWeeklyRange(int32_t from, int32_t to) {
    ++gBuild.scheduleItems;
    AppendWeeklyEntry(*gBuild.scheduleTarget, WeeklyRange(gBuild.sunday, from, to), gBuild.sunday);
}

// ---- Masks ----

void BeginHeaderMaskStatement(int32_t kind) {
    gBuild.maskInAction = false;
    gBuild.pendingKind = KindFromNumber(kind);
}

int NewHeaderMask() {
    CheckPoint = 32030;
    gBuild.headerMask = std::make_unique<Mask>(CurrentScanDir());
    gBuild.flagSign = kFlagSet;
    return Report(CheckMaskScanDir(*gBuild.headerMask, CurrentScanDir()));
}

void SetMaskFromName(const std::string& name) {
    gBuild.headerMask->fromName = name;
    gBuild.accumulator.Clear();
}

int SetMaskFromAddress() {
    gBuild.headerMask->fromAddr = gBuild.accumulator;
    return Report(CheckFromAddress(gBuild.headerMask->fromAddr, gBuild.maskInAction));
}

void SetMaskToName(const std::string& name) {
    gBuild.headerMask->toName = name;
    gBuild.accumulator.Clear();
}

int SetMaskToAddress() {
    gBuild.headerMask->toAddr = gBuild.accumulator;
    return Report(CheckToAddress(gBuild.headerMask->toAddr, gBuild.maskInAction, !ConfiguredNodelists().empty()));
}

void SetMaskSubject(const std::string& subject) { gBuild.headerMask->subject = subject; }

void SetFlagSign(int mode) { gBuild.flagSign = mode; }

int MaskFlagLetter(char letter) {
    if (Report(CheckFlagLetter(letter, gBuild.maskInAction, CurrentScanDir())) != 0) return -1;
    gBuild.headerMask->SetFlag(letter, gBuild.flagSign);
    return 0;
}

int MaskLoopFlag(int32_t count) {
    if (Report(CheckLoopFlag(gBuild.maskInAction, *gBuild.headerMask)) != 0) return -1;
    gBuild.headerMask->SetLoop(count, gBuild.flagSign);
    return 0;
}

int NewKludgeMask(int32_t kind) {
    CheckPoint = 32031;
    gBuild.pendingKind = KindFromNumber(kind);
    gBuild.kludgeMask = std::make_unique<KludgeMask>(CurrentScanDir());
    return Report(CheckMaskScanDir(*gBuild.kludgeMask, CurrentScanDir()));
}

void SetKludgeName(const std::string& name) { gBuild.kludgeMask->name = name; }

void SetKludgeText(const std::string& text) { gBuild.kludgeMask->value = text; }

void SetKludgeCount(int32_t count) { gBuild.kludgeMask->count = count; }

int NewBodyMask(int32_t kind) {
    CheckPoint = 32032;
    gBuild.pendingKind = KindFromNumber(kind);
    gBuild.bodyMask = std::make_unique<BodyMask>(CurrentScanDir());
    return Report(CheckMaskScanDir(*gBuild.bodyMask, CurrentScanDir()));
}

void SetBodyText(const std::string& text) { gBuild.bodyMask->text = text; }

void SetBodyLines(int32_t count) { gBuild.bodyMask->lines = count; }

void SetBodyBytes(int32_t count) { gBuild.bodyMask->bytes = count; }

int CheckMaskNumberField(int32_t number) { return Report(CheckMaskNumber(number)); }

int EndMaskStatement() {
    CheckPoint = 32033;
    std::unique_ptr<MaskBase> mask;
    if (gBuild.headerMask)
        mask = std::move(gBuild.headerMask);
    else if (gBuild.kludgeMask)
        mask = std::move(gBuild.kludgeMask);
    else if (gBuild.bodyMask)
        mask = std::move(gBuild.bodyMask);
    if (!mask) return -1;
    mask->kind = gBuild.pendingKind;
    AppendMaskToGroup(std::move(mask));
    return 0;
}

// ---- Actions ----

int BeginAction() {
    CheckPoint = 32040;
    if (gBuild.groupState == 0 || CurrentScanDir() == nullptr) return Fail("Action without Mask.");
    gBuild.groupState = 1;
    gBuild.action = std::make_unique<Action>(CurrentScanDir(), BeforeRouteScanDir(), AfterRouteScanDir());
    gBuild.currentAction = gBuild.action.get();
    gBuild.scheduleTarget = &gBuild.action->schedule;
    gBuild.scheduleForScanDir = false;
    return 0;
}

void SetActionKind(ActionKind kind) { gBuild.action->kind = kind; }

void EndActionForm() {
    CheckPoint = 32041;
    MaskGroup* group = CurrentScanDir()->CurrentGroup();
    group->AddAction(std::move(gBuild.action));
}

void BeginActionMask() { gBuild.maskInAction = true; }

void ActionRewrite() {
    gBuild.action->kind = ActionKind::Rewrite;
    gBuild.action->spec = std::move(gBuild.headerMask);
}

int ActionNewMsg(const std::string& templateName, const std::string& baseName) {
    CheckPoint = 32042;
    Action& a = *gBuild.action;
    a.kind = ActionKind::NewMsg;
    if (Report(BindActionTemplate(a, templateName)) != 0) return -1;
    if (BindReceivingBase(baseName, a.base) != 0) return -1;
    a.spec = std::move(gBuild.headerMask);
    return 0;
}

int ActionTargetBase(ActionKind kind, const std::string& baseName) {
    gBuild.action->kind = kind;
    return BindReceivingBase(baseName, gBuild.action->base);
}

int ActionAddNote(const std::string& templateName) {
    gBuild.action->kind = ActionKind::AddNote;
    return Report(BindActionTemplate(*gBuild.action, templateName));
}

void ActionText(ActionKind kind, const std::string& text) {
    gBuild.action->kind = kind;
    gBuild.action->text = text;
}

void ActionFile(ActionKind kind, const std::string& file) {
    gBuild.action->kind = kind;
    gBuild.action->file = file;
}

int ActionTemplateFile(ActionKind kind, const std::string& templateName, const std::string& file) {
    gBuild.action->kind = kind;
    if (Report(BindActionTemplate(*gBuild.action, templateName)) != 0) return -1;
    gBuild.action->file = file;
    return 0;
}

int ActionCall(const std::string& templateName, const std::string& file, const std::string& command) {
    if (ActionTemplateFile(ActionKind::Call, templateName, file) != 0) return -1;
    gBuild.action->text = command;
    return 0;
}

std::string CheckRouteScanDir(const ScanDir* own, const ScanDir* beforeRoute, const ScanDir* afterRoute) {
    if (own != nullptr && (own->IsPseudo() || own == beforeRoute || own == afterRoute))
        return "You can not use the Action Route in 'ScanDir: @AfterRoute|@BeforeRoute'";
    return "";
}

int ActionRoute(int flavour) {
    CheckPoint = 32043;
    Action& a = *gBuild.action;
    a.kind = ActionKind::Route;
    if (Report(CheckRouteScanDir(CurrentScanDir(), BeforeRouteScanDir(), AfterRouteScanDir())) != 0) return -1;
    a.flavour = flavour;
    a.address = gBuild.accumulator;
    return Report(CheckRouteAddress(a.address));
}

int ActionPoll(int flavour) {
    Action& a = *gBuild.action;
    a.kind = ActionKind::Poll;
    a.flavour = flavour;
    a.address = gBuild.accumulator;
    return Report(CheckPollAddress(a.address));
}

int ActionChangePath(const std::string& path) {
    gBuild.action->kind = ActionKind::ChangePath;
    if (Report(CheckChangePath(path)) != 0) return -1;
    gBuild.action->file = path;
    return 0;
}

int ActionMoveAttach(const std::string& dir) {
    gBuild.action->kind = ActionKind::MoveAttach;
    if (Report(CheckMoveAttachDir(dir)) != 0) return -1;
    gBuild.action->file = dir;
    return 0;
}

int ActionCopyAttach(const std::string& dir) {
    gBuild.action->kind = ActionKind::CopyAttach;
    if (Report(CheckCopyAttachDir(dir)) != 0) return -1;
    gBuild.action->file = dir;
    return 0;
}

int ActionSplit(int32_t lines) {
    gBuild.action->kind = ActionKind::Split;
    if (Report(CheckSplitLines(lines)) != 0) return -1;
    gBuild.action->lines = lines;
    return 0;
}

int ActionRecode(const std::string& tableFile) {
    CheckPoint = 32044;
    gBuild.action->kind = ActionKind::Recode;
    auto table = std::make_unique<RecodeTable>();
    std::string error;
    if (!ReadRecodeTable(tableFile, *table, error)) return Fail(error);
    gBuild.action->recode = std::move(table);
    return 0;
}

void ClearBuildState() { gBuild = BuildState(); }
