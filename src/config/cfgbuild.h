// Building the run-time objects while the configuration is parsed: the
// address accumulator, ScanDir: blocks with their schedules, mask groups of
// masks and actions. The grammar calls these in the order of the symbols;
// functions returning int give 0, or -1 after reporting through the reader.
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
int SetAccumulatorToNode(ConfigReader& reader, int32_t point);
void NegateAccumulator(ConfigReader& reader);
/// A number of an address component: above 65535 it is a syntax error.
int CheckAddressNumber(ConfigReader& reader, int32_t number);
/// Keeps the first address of a two-address statement (Aka:).
void SaveFirstAddress(ConfigReader& reader);
const FtnAddress& FirstAddress(ConfigReader& reader);

// ---- ScanDir: ----
void BeginScanDir(ConfigReader& reader);
void SetScanDirHook(ConfigReader& reader, RouteHook hook);
/// Makes and binds the base for scanning: "Unable to open message base.".
int SetScanDirBase(ConfigReader& reader, const std::string& name);
int SetScanDirRenumber(ConfigReader& reader);
int SetScanDirUnpack(ConfigReader& reader);
void SetScanDirFlag(ConfigReader& reader, const std::string& name);
/// Stores the options and appends the ScanDir, which becomes the current one.
void EndScanDir(ConfigReader& reader);

// ---- Schedules (of the ScanDir being read, or of the current action) ----
/// "Daily" (weekly false) or "Weekly"; for a ScanDir it needs TimeStampFile:.
int BeginSchedule(ConfigReader& reader, bool weekly);
/// An item-less schedule gives its one base entry.
void EndSchedule(ConfigReader& reader);
int CheckHour(ConfigReader& reader, int32_t hour);
int CheckMinutes(ConfigReader& reader, int32_t minutes);
int CheckWeekDayNumber(ConfigReader& reader, int32_t day);
void AddDailyMoment(ConfigReader& reader, int32_t clockTime);
void AddDailyRange(ConfigReader& reader, int32_t from, int32_t to);
/// "p.T": refuses a zero period.
int AddPeriodic(ConfigReader& reader, int32_t period);
void AddWeeklyMoment(ConfigReader& reader, int32_t day);
void AddWeeklyRange(ConfigReader& reader, int32_t from, int32_t to);

// ---- Masks ----
/// "Mask:", "*Mask:", "+Mask:" (kind 2, 1, 0): a header mask statement begins.
void BeginHeaderMaskStatement(ConfigReader& reader, int32_t kind);
/// Makes the Mask of a statement or of a Rewrite/NewMsg action.
int NewHeaderMask(ConfigReader& reader);
void SetMaskFromName(ConfigReader& reader, const std::string& name);
int SetMaskFromAddress(ConfigReader& reader);
void SetMaskToName(ConfigReader& reader, const std::string& name);
int SetMaskToAddress(ConfigReader& reader);
void SetMaskSubject(ConfigReader& reader, const std::string& subject);
/// The sign in force for the following flag letters.
void SetFlagSign(ConfigReader& reader, int mode);
int MaskFlagLetter(ConfigReader& reader, char letter);
int MaskLoopFlag(ConfigReader& reader, int32_t count);
int NewKludgeMask(ConfigReader& reader, int32_t kind);
void SetKludgeName(ConfigReader& reader, const std::string& name);
void SetKludgeText(ConfigReader& reader, const std::string& text);
void SetKludgeCount(ConfigReader& reader, int32_t count);
int NewBodyMask(ConfigReader& reader, int32_t kind);
void SetBodyText(ConfigReader& reader, const std::string& text);
void SetBodyLines(ConfigReader& reader, int32_t count);
void SetBodyBytes(ConfigReader& reader, int32_t count);
/// "Parameter shoul be less that 65535" for a count field above 65535.
int CheckMaskNumberField(ConfigReader& reader, int32_t number);
/// Appends the finished mask to the current group (a new group after actions).
int EndMaskStatement(ConfigReader& reader);

// ---- Actions ----
/// "Action without Mask." before any mask of the current ScanDir.
int BeginAction(ConfigReader& reader);
void SetActionKind(ConfigReader& reader, ActionKind kind);
/// Appends the action to the current mask group.
void EndActionForm(ConfigReader& reader);
/// Rewrite and NewMsg: the mask that follows belongs to the action.
void BeginActionMask(ConfigReader& reader);
void ActionRewrite(ConfigReader& reader);
int ActionNewMsg(ConfigReader& reader, const std::string& templateName, const std::string& baseName);
int ActionTargetBase(ConfigReader& reader, ActionKind kind, const std::string& baseName);
int ActionAddNote(ConfigReader& reader, const std::string& templateName);
void ActionText(ConfigReader& reader, ActionKind kind, const std::string& text);
void ActionFile(ConfigReader& reader, ActionKind kind, const std::string& file);
int ActionTemplateFile(ConfigReader& reader, ActionKind kind, const std::string& templateName,
                       const std::string& file);
int ActionCall(ConfigReader& reader, const std::string& templateName, const std::string& file,
               const std::string& command);
int ActionRoute(ConfigReader& reader, int flavour);
int ActionPoll(ConfigReader& reader, int flavour);
int ActionChangePath(ConfigReader& reader, const std::string& path);
int ActionMoveAttach(ConfigReader& reader, const std::string& dir);
int ActionCopyAttach(ConfigReader& reader, const std::string& dir);
int ActionSplit(ConfigReader& reader, int32_t lines);
int ActionRecode(ConfigReader& reader, const std::string& tableFile);

/// Route is refused in a @BeforeRoute or @AfterRoute section:
/// "You can not use the Action Route in 'ScanDir: @AfterRoute|@BeforeRoute'".
std::string CheckRouteScanDir(const ScanDir* own, const ScanDir* beforeRoute, const ScanDir* afterRoute);
