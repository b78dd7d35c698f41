// Building the run-time objects while the configuration is parsed: the
// address accumulator, ScanDir: blocks with their schedules, mask groups of
// masks and actions. The grammar calls these in the order of the symbols;
// functions returning int give 0, or -1 after reporting with ConfigError.
#pragma once
#include <cstdint>
#include <string>

#include "action.h"
#include "address.h"
#include "mask.h"
#include "scandir.h"

// ---- The address accumulator (reused for every address read) ----
FtnAddress& AddressAccumulator();
void SetAccumulator(int32_t zone, int32_t net, int32_t node, int32_t point);
/// A lone marker: all four fields hold it.
void SetAccumulatorMarker(int32_t marker);
/// "%" "." N: accepted for N = 0 only (%:%/%.0), else a syntax error.
int SetAccumulatorToNode(int32_t point);
void NegateAccumulator();
/// A number of an address component: above 65535 it is a syntax error.
int CheckAddressNumber(int32_t number);
/// Keeps the first address of a two-address statement (Aka:).
void SaveFirstAddress();
const FtnAddress& FirstAddress();

// ---- ScanDir: ----
void BeginScanDir();
void SetScanDirHook(RouteHook hook);
/// Makes and binds the base for scanning: "Unable to open message base.".
int SetScanDirBase(const std::string& name);
int SetScanDirRenumber();
int SetScanDirUnpack();
void SetScanDirFlag(const std::string& name);
/// Stores the options and appends the ScanDir, which becomes the current one.
void EndScanDir();

// ---- Schedules (of the ScanDir being read, or of the current action) ----
/// "Daily" (weekly false) or "Weekly"; for a ScanDir it needs TimeStampFile:.
int BeginSchedule(bool weekly);
/// An item-less schedule gives its one base entry.
void EndSchedule();
int CheckHour(int32_t hour);
int CheckMinutes(int32_t minutes);
int CheckWeekDayNumber(int32_t day);
void AddDailyMoment(int32_t clockTime);
void AddDailyRange(int32_t from, int32_t to);
/// "p.T": refuses a zero period.
int AddPeriodic(int32_t period);
void AddWeeklyMoment(int32_t day);
void AddWeeklyRange(int32_t from, int32_t to);

// ---- Masks ----
/// "Mask:", "*Mask:", "+Mask:" (kind 2, 1, 0): a header mask statement begins.
void BeginHeaderMaskStatement(int32_t kind);
/// Makes the Mask of a statement or of a Rewrite/NewMsg action.
int NewHeaderMask();
void SetMaskFromName(const std::string& name);
int SetMaskFromAddress();
void SetMaskToName(const std::string& name);
int SetMaskToAddress();
void SetMaskSubject(const std::string& subject);
/// The sign in force for the following flag letters.
void SetFlagSign(int mode);
int MaskFlagLetter(char letter);
int MaskLoopFlag(int32_t count);
int NewKludgeMask(int32_t kind);
void SetKludgeName(const std::string& name);
void SetKludgeText(const std::string& text);
void SetKludgeCount(int32_t count);
int NewBodyMask(int32_t kind);
void SetBodyText(const std::string& text);
void SetBodyLines(int32_t count);
void SetBodyBytes(int32_t count);
/// "Parameter shoul be less that 65535" for a count field above 65535.
int CheckMaskNumberField(int32_t number);
/// Appends the finished mask to the current group (a new group after actions).
int EndMaskStatement();

// ---- Actions ----
/// "Action without Mask." before any mask of the current ScanDir.
int BeginAction();
void SetActionKind(ActionKind kind);
/// Appends the action to the current mask group.
void EndActionForm();
/// Rewrite and NewMsg: the mask that follows belongs to the action.
void BeginActionMask();
void ActionRewrite();
int ActionNewMsg(const std::string& templateName, const std::string& baseName);
int ActionTargetBase(ActionKind kind, const std::string& baseName);
int ActionAddNote(const std::string& templateName);
void ActionText(ActionKind kind, const std::string& text);
void ActionFile(ActionKind kind, const std::string& file);
int ActionTemplateFile(ActionKind kind, const std::string& templateName, const std::string& file);
int ActionCall(const std::string& templateName, const std::string& file, const std::string& command);
int ActionRoute(int flavour);
int ActionPoll(int flavour);
int ActionChangePath(const std::string& path);
int ActionMoveAttach(const std::string& dir);
int ActionCopyAttach(const std::string& dir);
int ActionSplit(int32_t lines);
int ActionRecode(const std::string& tableFile);

/// Forgets everything under construction (a new reading starts).
void ClearBuildState();

/// Route is refused in a @BeforeRoute or @AfterRoute section:
/// "You can not use the Action Route in 'ScanDir: @AfterRoute|@BeforeRoute'".
std::string CheckRouteScanDir(const ScanDir* own, const ScanDir* beforeRoute, const ScanDir* afterRoute);
