// Actions: one "Action:" line of a mask group, carried out on a message
// when the group's masks match; and the configuration-time checks of their values.
#pragma once
#include <memory>
#include <string>

#include "address.h"
#include "recode.h"
#include "schedule.h"

class Log;
class Mask;
class Message;
class MessageBase;
class RouteSection;
class ScanSettings;
struct ScanContext;
class Template;

/// The kind numbers are fixed: they appear in dumps and logs.
enum class ActionKind {
    None = 0,
    Move = 1,
    Copy = 2,
    Delete = 3,
    Rewrite = 4,
    NewMsg = 5,
    Ignore = 6,
    Display = 7,
    Route = 8,
    Flag = 9,
    WriteFile = 10,
    Call = 11,
    DeleteAttach = 12,
    ChangePath = 13,
    MoveAttach = 14,
    Split = 15,
    AppendToFile = 16,
    AddNote = 17,
    DelFile = 18,
    Poll = 19,
    CopyAttach = 20,
    Recode = 21,
};

/// Outbound flavours of Route and Poll.
inline constexpr int kFlavourDirect = 0;
inline constexpr int kFlavourCrash = 1;
inline constexpr int kFlavourHold = 2;
inline constexpr int kFlavourNormal = 3;

class Action {
public:
    /// owner: the ScanDir the action belongs to; beforeRoute/afterRoute: the
    /// @BeforeRoute and @AfterRoute ScanDirs read last before this action (or null).
    Action(ScanSettings* owner, RouteSection* beforeRoute, RouteSection* afterRoute);
    ~Action();
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    /// Carries out the action on message read from base; false stops the run.
    bool Execute(const ScanContext& context, Message& message, MessageBase& base);
    /// The dump, every line at level 105 (composed only when LogLevel >= 5).
    void Print() const;

    ScheduleList schedule;                 // empty: always
    FtnAddress address;                    // Route, Poll
    ActionKind kind = ActionKind::None;
    std::string text;                      // Display: the text; Call: the command
    std::unique_ptr<RecodeTable> recode;   // Recode
    int flavour = kFlavourNormal;          // Route, Poll
    std::unique_ptr<Template> tmpl;        // AddNote, NewMsg, WriteFile, AppendToFile, Call (3 values)
    // Flag, DelFile: the file; WriteFile, AppendToFile, Call (3 values): the output file;
    // ChangePath: the new path; MoveAttach, CopyAttach: the target directory.
    std::string file;
    std::unique_ptr<MessageBase> base;     // Move, Copy: target; NewMsg: receiving base
    std::unique_ptr<Mask> spec;            // Rewrite, NewMsg: the header specification
    int lines = 0;                         // Split
    ScanSettings* scanDir = nullptr;
    RouteSection* beforeRoute = nullptr;
    RouteSection* afterRoute = nullptr;
};

/// The kind's name as the configuration writes it ("Route", "Move", ...).
const char* ActionName(ActionKind kind);
/// The kinds that rewrite the scanned message in its base (or split it there):
/// passed over once an earlier action took the message away.
bool ChangesStoredMessage(ActionKind kind);

// ---- Configuration-time checks (the grammar calls these) ----
// Each returns true when fine, else false with *err set to the exact
// configuration error text.

/// Route address: numbers or "%" only, no negation; a not-given point becomes 0.
/// "Invalid routing address." otherwise.
bool CheckRouteAddress(FtnAddress& address, std::string* err);
/// Poll address: as Route, "Invalid poll address." otherwise.
bool CheckPollAddress(FtnAddress& address, std::string* err);
/// "New path too long" above 72 characters.
bool CheckChangePath(const std::string& path, std::string* err);
/// "Target directory not found.", then "New path too long" above 72 characters.
bool CheckMoveAttachDir(const std::string& dir, std::string* err);
/// "Target directory not found."; no length limit.
bool CheckCopyAttachDir(const std::string& dir, std::string* err);
/// "Parameter 'Lines' should be positive integer between 1 and 65535".
bool CheckSplitLines(long lines, std::string* err);
/// "Template file is not accesible." when the file cannot be read; otherwise the
/// new template, bound to name and given the action's ScanDir, is stored in action.tmpl.
bool BindActionTemplate(Action& action, const std::string& name, std::string* err);
