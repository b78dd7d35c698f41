/*
 * Builds scan directories, mask groups, actions and schedules step by step as configuration
 * symbols arrive. Half-built objects and loose values wait in reader.build; finishing calls move
 * them into reader.config.scans or the current mask group. An address is first put in the shared
 * accumulator, then copied out by the mask or action that uses it, so it must be read before that
 * call. BeginScanDir and EndScanDir enclose one section, and the masks and actions that follow
 * attach to the section appended last. Most value checks are delegated to helpers that fill an
 * error string, which is then reported through the reader.
 */
#include "cfgbuild.h"

#include <memory>

#include "cfgreader.h"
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

// The constant false result lets a caller report and fail in one expression, as in "check ||
// Fail(reader, error)": the error is reported only when the check gives false, and that false
// becomes the caller's result.
bool Fail(ConfigReader& reader, const std::string& message) {
    reader.Error(message);
    return false;
}

// Maps 0 to Plus and 1 to Star; 2 and any other number give Plain, so an unexpected kind is not
// reported.
MaskKind KindFromNumber(int32_t kind) {
    switch (kind) {
        case 0: return MaskKind::Plus;
        case 1: return MaskKind::Star;
        default: return MaskKind::Plain;
    }
}

// A base that receives messages (Move, Copy, NewMsg). A base that refuses to
// be bound asks CanWrite first, so a kind that never receives mail (packets)
// gives that reason instead of a bare "invalid name".
bool BindReceivingBase(ConfigReader& reader, const std::string& name, std::unique_ptr<MessageBase>& out) {
    CheckPoint = 32101;
    std::unique_ptr<MessageBase> base = CreateMessageBase(name, reader.config.station);
    if (!base) return false;
    if (!base->Set(name, BaseMode::Receive)) {
        if (!base->CanWrite()) return Fail(reader, kReadOnlyBase);
        return Fail(reader, "Invalid message base name.");
    }
    // Binding can succeed for a base that still takes no messages, so CanWrite is asked on this
    // path too.
    if (!base->CanWrite()) return Fail(reader, kReadOnlyBase);
    base->Rewind();
    // The caller's pointer changes only here, so after a failure it holds what it held before.
    out = std::move(base);
    return true;
}

// Consecutive masks share a group, and the first mask after an action starts a new one. groupState
// is 0 when the section has no mask yet, 2 after a mask and 1 once an action has begun. For mask,
// mask, action, mask the states run 2, 2, 1, 2: the first two masks share a group and the last
// opens another.
void AppendMaskToGroup(ConfigReader& reader, std::unique_ptr<MaskBase> mask) {
    ScanDir* scanDir = reader.config.scans.Current();
    if (reader.build.groupState != 2 || scanDir->CurrentGroup() == nullptr) scanDir->NewGroup();
    scanDir->CurrentGroup()->AddMask(std::move(mask));
    reader.build.groupState = 2;
}

}  // namespace

// ---- Addresses ----

FtnAddress& AddressAccumulator(ConfigReader& reader) { return reader.build.accumulator; }

void SetAccumulator(ConfigReader& reader, int32_t zone, int32_t net, int32_t node, int32_t point) {
    reader.build.accumulator = FtnAddress(zone, net, node, point);
}

// Callers can then recognise the marker in whichever field they look at, as the zone, net, node
// and point are all equal.
void SetAccumulatorMarker(ConfigReader& reader, int32_t marker) {
    reader.build.accumulator = FtnAddress(marker, marker, marker, marker);
}

// Point 0 gives the recipient's zone, net and node with point 0. Any other point, say 5, is
// reported as '%.5' and leaves the accumulator unchanged.
bool SetAccumulatorToNode(ConfigReader& reader, int32_t point) {
    if (point != 0) {
        ReportSyntaxError(reader.lexer, "'%." + std::to_string(point) + "' is no address: only '%.0' (the recipient's node) is");
        return false;
    }
    reader.build.accumulator = FtnAddress(FtnAddress::kTo, FtnAddress::kTo, FtnAddress::kTo, 0);
    return true;
}

// Only the zone carries the negation mark; net, node and point stay as read, so the address must
// already be in the accumulator. The bit is set with OR on unsigned values, so negating twice
// leaves it negated rather than turning it back.
void NegateAccumulator(ConfigReader& reader) {
    reader.build.accumulator.zone =
        static_cast<int32_t>(static_cast<uint32_t>(reader.build.accumulator.zone) | FtnAddress::kNegated);
}

// 65535 passes and 65536 is reported as a syntax error. The number is only judged here, not
// stored.
bool CheckAddressNumber(ConfigReader& reader, int32_t number) {
    // Above 65535 a number would read as a marker or wrap in comparisons.
    if (number <= kMaxAddressNumber) return true;
    ReportSyntaxError(reader.lexer, "an address number from 0 to 65535 was expected, found '" +
                                        std::to_string(number) + "'");
    return false;
}

// Must run before the second address is read, because that one overwrites the accumulator; the
// copy is what FirstAddress later returns.
void SaveFirstAddress(ConfigReader& reader) { reader.build.first = reader.build.accumulator; }

const FtnAddress& FirstAddress(ConfigReader& reader) { return reader.build.first; }

// ---- ScanDir: ----

void BeginScanDir(ConfigReader& reader) {
    // Clears what the previous section left behind, so its options, flag file and hook do not leak
    // into this one. The new ScanDir is not yet scans.Current(); that changes when EndScanDir
    // appends it.
    CheckPoint = 32010;
    reader.build.scanDir = std::make_unique<ScanDir>();
    reader.build.scanBase.reset();
    reader.build.renumber = false;
    reader.build.unpack = false;
    reader.build.hook = RouteHook::None;
    reader.build.flagFile.clear();
    // Schedule calls write straight into the ScanDir under construction. The pointer stays usable
    // while the object is owned by reader.build, since it lives on the heap.
    reader.build.scheduleTarget = &reader.build.scanDir->schedule;
    reader.build.scheduleForScanDir = true;
    // Masks of an earlier section no longer count, so an action needs a new mask first.
    reader.build.groupState = 0;
}

void SetScanDirHook(ConfigReader& reader, RouteHook hook) { reader.build.hook = hook; }

// The base is bound in Scan mode and parked in reader.build until EndScanDir hands it to the
// section. A base that fails a step is destroyed on return, and scanBase keeps its earlier value.
bool SetScanDirBase(ConfigReader& reader, const std::string& name) {
    CheckPoint = 32011;
    std::unique_ptr<MessageBase> base = CreateMessageBase(name, reader.config.station);
    if (!base) return false;
    if (!base->Set(name, BaseMode::Scan)) return Fail(reader, "Unable to open message base.");
    if (!base->CanScan()) return false;
    reader.build.scanBase = std::move(base);
    return true;
}

// A repeated option is refused within one section; BeginScanDir clears the mark, so the next
// section may set it again.
bool SetScanDirRenumber(ConfigReader& reader) {
    if (reader.build.renumber) return Fail(reader, "Renumber for this base already set.");
    reader.build.renumber = true;
    return true;
}

bool SetScanDirUnpack(ConfigReader& reader) {
    if (reader.build.unpack) return Fail(reader, "Unpack for this base already set.");
    reader.build.unpack = true;
    // Looks at the setting as read so far, so the outbound directory has to be configured above
    // the section that unpacks.
    if (reader.config.setup.settings.outbound.empty()) return Fail(reader, "Outbound directory not specified.");
    return true;
}

void SetScanDirFlag(ConfigReader& reader, const std::string& name) { reader.build.flagFile = name; }

// Copies the collected options into the section and gives up ownership of it. The reference s is
// valid only until the final move, so all fields are filled before Append.
void EndScanDir(ConfigReader& reader) {
    CheckPoint = 32012;
    ScanDir& s = *reader.build.scanDir;
    s.base = std::move(reader.build.scanBase);
    s.renumber = reader.build.renumber;
    s.unpack = reader.build.unpack;
    s.hook = reader.build.hook;
    s.flagFile = reader.build.flagFile;
    // Drops the pointer into this section's schedule; until BeginAction sets a new target,
    // EndSchedule returns without adding anything.
    reader.build.scheduleTarget = nullptr;
    reader.config.scans.Append(std::move(reader.build.scanDir));
}

// ---- Schedules ----

bool BeginSchedule(ConfigReader& reader, bool weekly) {
    CheckPoint = 32020;
    // The timestamp file is demanded for a section's schedule but not for an action's, as
    // BeginAction clears scheduleForScanDir. The setting must have been read before the schedule
    // starts.
    if (reader.build.scheduleForScanDir && reader.config.setup.settings.timestampFile.empty())
        return Fail(reader, "You can't set scanning time without Timestamp File.");
    reader.build.weekly = weekly;
    reader.build.scheduleItems = 0;
    // Both day starts are taken once here, so all items of the schedule are placed relative to the
    // same base times.
    reader.build.today = DayStart();
    reader.build.sunday = DayStart(0);
    return true;
}

// Adds a default entry only if no item was counted: offset 0 from today's start for a daily
// schedule, or day 0 from the Sunday start for a weekly one. With one or more items the schedule
// is left as built.
void EndSchedule(ConfigReader& reader) {
    if (reader.build.scheduleItems > 0 || reader.build.scheduleTarget == nullptr) return;
    if (reader.build.weekly)
        reader.build.scheduleTarget->Add(WeeklyMoment(reader.build.sunday, 0));
    else
        reader.build.scheduleTarget->Add(DailyMoment(reader.build.today, 0));
}

bool CheckHour(ConfigReader& reader, int32_t hour) {
    std::string error;
    return CheckScheduleHour(hour, &error) || Fail(reader, error);
}

bool CheckMinutes(ConfigReader& reader, int32_t minutes) {
    std::string error;
    return CheckScheduleMinutes(minutes, &error) || Fail(reader, error);
}

bool CheckWeekDayNumber(ConfigReader& reader, int32_t day) {
    std::string error;
    return CheckWeekDay(day, &error) || Fail(reader, error);
}

// The count matters to EndSchedule: an item added without it would be joined by the default entry.
void AddDailyMoment(ConfigReader& reader, int32_t clockTime) {
    ++reader.build.scheduleItems;
    AppendDailyEntry(*reader.build.scheduleTarget, DailyMoment(reader.build.today, clockTime), reader.build.today);
}

void AddDailyRange(ConfigReader& reader, int32_t from, int32_t to) {
    ++reader.build.scheduleItems;
    AppendDailyEntry(*reader.build.scheduleTarget, DailyRange(reader.build.today, from, to), reader.build.today);
}

bool AddPeriodic(ConfigReader& reader, int32_t period) {
    std::string error;
    // Checked before counting, so a refused period leaves both the counter and the schedule
    // untouched.
    if (!CheckPeriod(period, &error)) return Fail(reader, error);
    ++reader.build.scheduleItems;
    AppendPeriodic(*reader.build.scheduleTarget, reader.build.today, period);
    return true;
}

// Weekly items are built from the Sunday start and a day number, where daily ones use today's
// start and a clock time.
void AddWeeklyMoment(ConfigReader& reader, int32_t day) {
    ++reader.build.scheduleItems;
    AppendWeeklyEntry(*reader.build.scheduleTarget, WeeklyMoment(reader.build.sunday, day), reader.build.sunday);
}

void AddWeeklyRange(ConfigReader& reader, int32_t from, int32_t to) {
    ++reader.build.scheduleItems;
    AppendWeeklyEntry(*reader.build.scheduleTarget, WeeklyRange(reader.build.sunday, from, to), reader.build.sunday);
}

// ---- Masks ----

void BeginHeaderMaskStatement(ConfigReader& reader, int32_t kind) {
    // Marks the coming mask as a filter rather than part of an action; the address and flag checks
    // apply different rules by this value. BeginActionMask sets the opposite.
    reader.build.maskInAction = false;
    reader.build.pendingKind = KindFromNumber(kind);
}

// Serves both mask statements and the masks of Rewrite and NewMsg, so maskInAction must be set
// beforehand. The flag sign returns to "set" here, which keeps a sign from an earlier mask from
// affecting this one's letters.
bool NewHeaderMask(ConfigReader& reader) {
    CheckPoint = 32030;
    reader.build.headerMask = std::make_unique<Mask>(reader.config.scans.Current());
    reader.build.flagSign = kFlagSet;
    std::string error;
    return CheckMaskScanDir(*reader.build.headerMask, reader.config.scans.Current(), &error) || Fail(reader, error);
}

void SetMaskFromName(ConfigReader& reader, const std::string& name) {
    reader.build.headerMask->fromName = name;
    // SetMaskFromAddress copies whatever the accumulator holds. Clearing it keeps an address from
    // an earlier statement out of this mask when no new one follows the name.
    reader.build.accumulator.Clear();
}

bool SetMaskFromAddress(ConfigReader& reader) {
    reader.build.headerMask->fromAddr = reader.build.accumulator;
    std::string error;
    return CheckFromAddress(reader.build.headerMask->fromAddr, reader.build.maskInAction, &error) ||
           Fail(reader, error);
}

void SetMaskToName(ConfigReader& reader, const std::string& name) {
    reader.build.headerMask->toName = name;
    reader.build.accumulator.Clear();
}

// Besides the action state, the check is told whether any nodelist has been configured so far, so
// nodelist statements have to precede masks that depend on them.
bool SetMaskToAddress(ConfigReader& reader) {
    reader.build.headerMask->toAddr = reader.build.accumulator;
    std::string error;
    return CheckToAddress(reader.build.headerMask->toAddr, reader.build.maskInAction,
                          !reader.config.nodelists.empty(), &error) ||
           Fail(reader, error);
}

void SetMaskSubject(ConfigReader& reader, const std::string& subject) { reader.build.headerMask->subject = subject; }

// The sign holds for all following letters and the loop flag until it is changed or a new header
// mask begins.
void SetFlagSign(ConfigReader& reader, int mode) { reader.build.flagSign = mode; }

bool MaskFlagLetter(ConfigReader& reader, char letter) {
    std::string error;
    if (!CheckFlagLetter(letter, reader.build.maskInAction, reader.config.scans.Current(),
                         reader.config.setup.settings, &error))
        return Fail(reader, error);
    reader.build.headerMask->SetFlag(letter, reader.build.flagSign);
    return true;
}

// The check sees the mask as it was before SetLoop changes it, so flags already given can
// influence the answer.
bool MaskLoopFlag(ConfigReader& reader, int32_t count) {
    std::string error;
    if (!CheckLoopFlag(reader.build.maskInAction, *reader.build.headerMask, &error)) return Fail(reader, error);
    reader.build.headerMask->SetLoop(count, reader.build.flagSign);
    return true;
}

bool NewKludgeMask(ConfigReader& reader, int32_t kind) {
    CheckPoint = 32031;
    reader.build.pendingKind = KindFromNumber(kind);
    reader.build.kludgeMask = std::make_unique<KludgeMask>(reader.config.scans.Current());
    std::string error;
    return CheckMaskScanDir(*reader.build.kludgeMask, reader.config.scans.Current(), &error) || Fail(reader, error);
}

void SetKludgeName(ConfigReader& reader, const std::string& name) { reader.build.kludgeMask->name = name; }

void SetKludgeText(ConfigReader& reader, const std::string& text) { reader.build.kludgeMask->value = text; }

void SetKludgeCount(ConfigReader& reader, int32_t count) { reader.build.kludgeMask->count = count; }

bool NewBodyMask(ConfigReader& reader, int32_t kind) {
    CheckPoint = 32032;
    reader.build.pendingKind = KindFromNumber(kind);
    reader.build.bodyMask = std::make_unique<BodyMask>(reader.config.scans.Current());
    std::string error;
    return CheckMaskScanDir(*reader.build.bodyMask, reader.config.scans.Current(), &error) || Fail(reader, error);
}

void SetBodyText(ConfigReader& reader, const std::string& text) { reader.build.bodyMask->text = text; }

void SetBodyLines(ConfigReader& reader, int32_t count) { reader.build.bodyMask->lines = count; }

void SetBodyBytes(ConfigReader& reader, int32_t count) { reader.build.bodyMask->bytes = count; }

bool CheckMaskNumberField(ConfigReader& reader, int32_t number) {
    std::string error;
    return CheckMaskNumber(number, &error) || Fail(reader, error);
}

// Takes the pending header, kludge or body mask, in that order, and gives it the kind remembered
// when the statement began. Moving empties the slot, so the next statement does not find this mask
// again. With no mask pending it returns false.
bool EndMaskStatement(ConfigReader& reader) {
    CheckPoint = 32033;
    std::unique_ptr<MaskBase> mask;
    if (reader.build.headerMask)
        mask = std::move(reader.build.headerMask);
    else if (reader.build.kludgeMask)
        mask = std::move(reader.build.kludgeMask);
    else if (reader.build.bodyMask)
        mask = std::move(reader.build.bodyMask);
    if (!mask) return false;
    mask->kind = reader.build.pendingKind;
    AppendMaskToGroup(reader, std::move(mask));
    return true;
}

// ---- Actions ----

bool BeginAction(ConfigReader& reader) {
    CheckPoint = 32040;
    // groupState 0 means no mask was completed since the section began, so there would be no group
    // to receive the action.
    if (reader.build.groupState == 0 || reader.config.scans.Current() == nullptr) return Fail(reader, "Action without Mask.");
    // Further actions join the same group, while the next mask will open a new one.
    reader.build.groupState = 1;
    reader.build.action = std::make_unique<Action>(reader.config.scans.Current(), reader.config.scans.BeforeRoute(), reader.config.scans.AfterRoute());
    // EndActionForm moves the owning pointer away, so this raw pointer is kept to reach the action
    // afterwards. Moving a unique_ptr does not relocate the object, so the schedule target set
    // next is not invalidated by the move either.
    reader.build.currentAction = reader.build.action.get();
    reader.build.scheduleTarget = &reader.build.action->schedule;
    reader.build.scheduleForScanDir = false;
    return true;
}

void SetActionKind(ConfigReader& reader, ActionKind kind) { reader.build.action->kind = kind; }

// Ends ownership by reader.build: the setters that use reader.build.action must run before this,
// as the pointer is null afterwards until the next BeginAction.
void EndActionForm(ConfigReader& reader) {
    CheckPoint = 32041;
    MaskGroup* group = reader.config.scans.Current()->CurrentGroup();
    group->AddAction(std::move(reader.build.action));
}

void BeginActionMask(ConfigReader& reader) { reader.build.maskInAction = true; }

void ActionRewrite(ConfigReader& reader) {
    reader.build.action->kind = ActionKind::Rewrite;
    // Taking the mask out of reader.build also keeps EndMaskStatement from adding it to the group
    // as a filter.
    reader.build.action->spec = std::move(reader.build.headerMask);
}

// The template is bound first, then the receiving base, and the mask is taken last, so
// NewHeaderMask and its setters must have run before this call.
bool ActionNewMsg(ConfigReader& reader, const std::string& templateName, const std::string& baseName) {
    CheckPoint = 32042;
    Action& a = *reader.build.action;
    a.kind = ActionKind::NewMsg;
    std::string error;
    if (!BindActionTemplate(a, templateName, &error)) return Fail(reader, error);
    if (!BindReceivingBase(reader, baseName, a.base)) return false;
    a.spec = std::move(reader.build.headerMask);
    return true;
}

bool ActionTargetBase(ConfigReader& reader, ActionKind kind, const std::string& baseName) {
    reader.build.action->kind = kind;
    return BindReceivingBase(reader, baseName, reader.build.action->base);
}

bool ActionAddNote(ConfigReader& reader, const std::string& templateName) {
    reader.build.action->kind = ActionKind::AddNote;
    std::string error;
    return BindActionTemplate(*reader.build.action, templateName, &error) || Fail(reader, error);
}

void ActionText(ConfigReader& reader, ActionKind kind, const std::string& text) {
    reader.build.action->kind = kind;
    reader.build.action->text = text;
}

void ActionFile(ConfigReader& reader, ActionKind kind, const std::string& file) {
    reader.build.action->kind = kind;
    reader.build.action->file = file;
}

bool ActionTemplateFile(ConfigReader& reader, ActionKind kind, const std::string& templateName,
                        const std::string& file) {
    reader.build.action->kind = kind;
    std::string error;
    if (!BindActionTemplate(*reader.build.action, templateName, &error)) return Fail(reader, error);
    reader.build.action->file = file;
    return true;
}

// The command goes into the action's text, beside the file and template set by ActionTemplateFile,
// and is stored only if the template was bound.
bool ActionCall(ConfigReader& reader, const std::string& templateName, const std::string& file,
                const std::string& command) {
    if (!ActionTemplateFile(reader, ActionKind::Call, templateName, file)) return false;
    reader.build.action->text = command;
    return true;
}

bool CheckRouteScanDir(const ScanDir* own, const ScanDir* beforeRoute, const ScanDir* afterRoute,
                       std::string* err) {
    // Sections are compared by identity, not by name. The null test comes first: it guards
    // IsPseudo and also keeps a null own from matching a null beforeRoute or afterRoute, so a null
    // own is accepted.
    if (own != nullptr && (own->IsPseudo() || own == beforeRoute || own == afterRoute)) {
        *err = "You can not use the Action Route in 'ScanDir: @AfterRoute|@BeforeRoute'";
        return false;
    }
    return true;
}

bool ActionRoute(ConfigReader& reader, int flavour) {
    CheckPoint = 32043;
    Action& a = *reader.build.action;
    a.kind = ActionKind::Route;
    std::string error;
    if (!CheckRouteScanDir(reader.config.scans.Current(), reader.config.scans.BeforeRoute(),
                           reader.config.scans.AfterRoute(), &error))
        return Fail(reader, error);
    a.flavour = flavour;
    // A copy is taken because the accumulator is reused for the next address; the route check then
    // judges the copy.
    a.address = reader.build.accumulator;
    return CheckRouteAddress(a.address, &error) || Fail(reader, error);
}

// Unlike ActionRoute, this does not test the section, so a poll is not refused here in the
// sections before or after routing. The address has its own check too.
bool ActionPoll(ConfigReader& reader, int flavour) {
    Action& a = *reader.build.action;
    a.kind = ActionKind::Poll;
    a.flavour = flavour;
    a.address = reader.build.accumulator;
    std::string error;
    return CheckPollAddress(a.address, &error) || Fail(reader, error);
}

bool ActionChangePath(ConfigReader& reader, const std::string& path) {
    reader.build.action->kind = ActionKind::ChangePath;
    std::string error;
    if (!CheckChangePath(path, &error)) return Fail(reader, error);
    // The path shares the action's file field with the other file and directory actions; kind
    // tells how to read it. It is stored only after passing the check.
    reader.build.action->file = path;
    return true;
}

bool ActionMoveAttach(ConfigReader& reader, const std::string& dir) {
    reader.build.action->kind = ActionKind::MoveAttach;
    std::string error;
    if (!CheckMoveAttachDir(dir, &error)) return Fail(reader, error);
    reader.build.action->file = dir;
    return true;
}

bool ActionCopyAttach(ConfigReader& reader, const std::string& dir) {
    reader.build.action->kind = ActionKind::CopyAttach;
    std::string error;
    if (!CheckCopyAttachDir(dir, &error)) return Fail(reader, error);
    reader.build.action->file = dir;
    return true;
}

bool ActionSplit(ConfigReader& reader, int32_t lines) {
    reader.build.action->kind = ActionKind::Split;
    std::string error;
    if (!CheckSplitLines(lines, &error)) return Fail(reader, error);
    reader.build.action->lines = lines;
    return true;
}

bool ActionRecode(ConfigReader& reader, const std::string& tableFile) {
    CheckPoint = 32044;
    reader.build.action->kind = ActionKind::Recode;
    // The table is read into a local object first, so the action receives it only when reading
    // succeeded.
    auto table = std::make_unique<RecodeTable>();
    std::string error;
    if (!ReadRecodeTable(tableFile, *table, &error)) return Fail(reader, error);
    reader.build.action->recode = std::move(table);
    return true;
}
