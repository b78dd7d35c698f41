// One reading of the configuration: the files being read, the objects under
// construction and the once-only statements already seen. ReadConfig makes a
// fresh one; the grammar and every handler are given it.
#pragma once
#include <string>

#include <ctime>
#include <memory>

#include "action.h"
#include "address.h"
#include "cfglexer.h"
#include "mask.h"
#include "msgbase.h"
#include "scandir.h"
#include "configuration.h"

/// Entries the parser stack may hold when reading a configuration.
inline constexpr int kParserMaxDepth = 10000;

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

/// Run: the reading prepares a run (opens the log, makes the timestamp
/// file). Inspect: --check and --explain; nothing on disk changes.
enum class ReadPurpose { Run, Inspect };

/// What the settings' values cannot tell: whether a statement was read.
struct StatementFlags {
    bool semaphore = false;
    bool maxNodelistAge = false;
    bool badMessages = false;
    bool createMissingBase = false;  // under Inspect the setting itself stays off
    int lineToken = 0;       // the first token of the statement being read
    bool lineStart = true;   // the next token begins a statement
};


// Read and Include run the parser, which is given the reader: they live with
// ReadConfig (config.cpp), so that the grammar and this header stay apart.
class ConfigReader {
public:
    /// What is read goes into config (the settings are still global).
    explicit ConfigReader(Configuration& config, int maxParserDepth = kParserMaxDepth,
                          ReadPurpose purpose = ReadPurpose::Run)
        : config(config), purpose(purpose), maxParserDepth_(maxParserDepth) {}
    ConfigReader(const ConfigReader&) = delete;
    ConfigReader& operator=(const ConfigReader&) = delete;

    /// True when accepted; false after a syntax or statement error, a parser
    /// stack overflow, or a missing or unreadable file was reported.
    bool Read(const std::string& fileName);
    /// Reads name in the middle of the current file, then goes on with the
    /// current file; false after the failure was reported.
    bool Include(const std::string& name);
    /// Entries the parser stack may hold.
    int MaxParserDepth() const { return maxParserDepth_; }
    /// The three-line error report at the lexer's position.
    void Error(const std::string& message) const { ReportConfigError(lexer, message); }

    Configuration& config;
    const ReadPurpose purpose;
    LexerState lexer;
    BuildState build;
    StatementFlags flags;

private:
    int maxParserDepth_;
};
