// Building the run-time objects while the configuration is parsed: the
// address accumulator, ScanDir: blocks with their schedules, mask groups of
// masks and actions. The grammar calls these in the order of the symbols;
// functions returning bool give true, or false after reporting through the reader.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "action.h"
#include "address.h"
#include "mask.h"
#include "msgbase.h"
#include "scandir.h"

class ConfigReader;


// ---- The address accumulator (reused for every address read) ----
FtnAddress& AddressAccumulator(ConfigReader& reader);
void SetAccumulator(ConfigReader& reader, int32_t zone, int32_t net, int32_t node, int32_t point);
/// A lone marker: all four fields hold it.
void SetAccumulatorMarker(ConfigReader& reader, int32_t marker);
/// "%" "." N: accepted for N = 0 only (%:%/%.0), else a syntax error.
bool SetAccumulatorToNode(ConfigReader& reader, int32_t point);
void NegateAccumulator(ConfigReader& reader);
/// A number of an address component: above 65535 it is a syntax error.
bool CheckAddressNumber(ConfigReader& reader, int32_t number);
/// Keeps the first address of a two-address statement (Aka:).
void SaveFirstAddress(ConfigReader& reader);
const FtnAddress& FirstAddress(ConfigReader& reader);

// ---- ScanDir: ----
void BeginScanDir(ConfigReader& reader);
void SetScanDirHook(ConfigReader& reader, RouteHook hook);
/// Makes and binds the base for scanning: "Unable to open message base.".
bool SetScanDirBase(ConfigReader& reader, const std::string& name);
bool SetScanDirRenumber(ConfigReader& reader);
bool SetScanDirUnpack(ConfigReader& reader);
void SetScanDirFlag(ConfigReader& reader, const std::string& name);
/// Stores the options and appends the ScanDir, which becomes the current one.
void EndScanDir(ConfigReader& reader);

// ---- Schedules (of the ScanDir being read, or of the current action) ----
/// "Daily" (weekly false) or "Weekly"; for a ScanDir it needs TimeStampFile:.
bool BeginSchedule(ConfigReader& reader, bool weekly);
/// An item-less schedule gives its one base entry.
void EndSchedule(ConfigReader& reader);
bool CheckHour(ConfigReader& reader, int32_t hour);
bool CheckMinutes(ConfigReader& reader, int32_t minutes);
bool CheckWeekDayNumber(ConfigReader& reader, int32_t day);
void AddDailyMoment(ConfigReader& reader, int32_t clockTime);
void AddDailyRange(ConfigReader& reader, int32_t from, int32_t to);
/// "p.T": refuses a zero period.
bool AddPeriodic(ConfigReader& reader, int32_t period);
void AddWeeklyMoment(ConfigReader& reader, int32_t day);
void AddWeeklyRange(ConfigReader& reader, int32_t from, int32_t to);

// ---- Masks ----
/// "Mask:", "*Mask:", "+Mask:" (kind 2, 1, 0): a header mask statement begins.
void BeginHeaderMaskStatement(ConfigReader& reader, int32_t kind);
/// Makes the Mask of a statement or of a Rewrite/NewMsg action.
bool NewHeaderMask(ConfigReader& reader);
void SetMaskFromName(ConfigReader& reader, const std::string& name);
bool SetMaskFromAddress(ConfigReader& reader);
void SetMaskToName(ConfigReader& reader, const std::string& name);
bool SetMaskToAddress(ConfigReader& reader);
void SetMaskSubject(ConfigReader& reader, const std::string& subject);
/// The sign in force for the following flag letters.
void SetFlagSign(ConfigReader& reader, int mode);
bool MaskFlagLetter(ConfigReader& reader, char letter);
bool MaskLoopFlag(ConfigReader& reader, int32_t count);
bool NewKludgeMask(ConfigReader& reader, int32_t kind);
void SetKludgeName(ConfigReader& reader, const std::string& name);
void SetKludgeText(ConfigReader& reader, const std::string& text);
void SetKludgeCount(ConfigReader& reader, int32_t count);
bool NewBodyMask(ConfigReader& reader, int32_t kind);
void SetBodyText(ConfigReader& reader, const std::string& text);
void SetBodyLines(ConfigReader& reader, int32_t count);
void SetBodyBytes(ConfigReader& reader, int32_t count);
/// "Parameter shoul be less that 65535" for a count field above 65535.
bool CheckMaskNumberField(ConfigReader& reader, int32_t number);
/// Appends the finished mask to the current group (a new group after actions).
bool EndMaskStatement(ConfigReader& reader);

// ---- Actions ----
/// "Action without Mask." before any mask of the current ScanDir.
bool BeginAction(ConfigReader& reader);
void SetActionKind(ConfigReader& reader, ActionKind kind);
/// Appends the action to the current mask group.
void EndActionForm(ConfigReader& reader);
/// Rewrite and NewMsg: the mask that follows belongs to the action.
void BeginActionMask(ConfigReader& reader);
void ActionRewrite(ConfigReader& reader);
bool ActionNewMsg(ConfigReader& reader, const std::string& templateName, const std::string& baseName);
bool ActionTargetBase(ConfigReader& reader, ActionKind kind, const std::string& baseName);
bool ActionAddNote(ConfigReader& reader, const std::string& templateName);
void ActionText(ConfigReader& reader, ActionKind kind, const std::string& text);
void ActionFile(ConfigReader& reader, ActionKind kind, const std::string& file);
bool ActionTemplateFile(ConfigReader& reader, ActionKind kind, const std::string& templateName,
                        const std::string& file);
bool ActionCall(ConfigReader& reader, const std::string& templateName, const std::string& file,
                const std::string& command);
bool ActionRoute(ConfigReader& reader, int flavour);
bool ActionPoll(ConfigReader& reader, int flavour);
bool ActionChangePath(ConfigReader& reader, const std::string& path);
bool ActionMoveAttach(ConfigReader& reader, const std::string& dir);
bool ActionCopyAttach(ConfigReader& reader, const std::string& dir);
bool ActionSplit(ConfigReader& reader, int32_t lines);
bool ActionRecode(ConfigReader& reader, const std::string& tableFile);

/// Route is refused in a @BeforeRoute or @AfterRoute section: false with *err
/// "You can not use the Action Route in 'ScanDir: @AfterRoute|@BeforeRoute'".
bool CheckRouteScanDir(const ScanDir* own, const ScanDir* beforeRoute, const ScanDir* afterRoute,
                       std::string* err);
