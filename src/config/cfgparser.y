/* The configuration grammar (LALR(1)). Actions run when a rule is reduced;
   the empty rules in the middle of statements make their checks before the
   rest of the line is read, so an error points at the field that caused it.
   Statement handlers run once the line's end has been read. */

%code requires {
#include <cstdint>

class ConfigReader;
}

%code provides {
/// Parses the file the lexer reads now; 0 accepted, 1 an error, 2 stack overflow.
int ParseConfig(ConfigReader& reader);
}

%code top {
#include <cstring>
#include <string>

#include "address.h"
#include "cfgbuild.h"
#include "cfgreader.h"
#include "cfgstatements.h"
#include "checkpoint.h"
#include "password.h"
#include "nodelistcfg.h"
#include "settings.h"

/* The reader sets the limit, so a test can make the stack overflow on a small file. */
#define YYMAXDEPTH (reader.MaxParserDepth())
#define YYINITDEPTH 16
}

%define api.prefix {cfg}
%define api.pure full
/* The error report says what was found and what the statement wanted there. */
%define parse.error custom
%param {ConfigReader& reader}

%union {
    int32_t number;
    int text;
}

%code {
int cfglex(CFGSTYPE* value, ConfigReader& reader);
void NoteStatement(ConfigReader& reader);
void cfgerror(ConfigReader& reader, const char* message);

namespace {
const std::string& T(const ConfigReader& reader, int index) { return TokenText(reader.lexer, index); }
}

/* Every handler returns true, or false after reporting; false stops the reading. */
#define CHECK(call) do { if (!(call)) YYABORT; } while (0)
}

%token <number> NUMBER "number"
%token <text> STRING "quoted string"
%token EOL "end of line"
%token BADSTRING "unclosed quoted string"
%token BADTOKEN "invalid text"

/* Keywords, named as written so that error messages can quote them. */
%token K_ACTION "Action:" K_MASK "Mask:" K_STARMASK "*Mask:" K_PLUSMASK "+Mask:"
%token K_ROUTE "Route" K_HOLD "Hold" K_DIRECT "Direct" K_CRASH "Crash"
%token K_NORMAL "Normal" K_ADDNOTE "AddNote" K_COPY "Copy" K_REWRITE "Rewrite"
%token K_IGNORE "Ignore" K_DISPLAY "Display" K_DELFILE "DelFile" K_NEWMSG "NewMsg"
%token K_WRITEFILE "WriteFile" K_APPENDTOFILE "AppendToFile" K_CALL "Call" K_POLL "Poll"
%token K_DELETEATTACH "DeleteAttach" K_CHANGEPATH "ChangePath" K_MOVEATTACH "MoveAttach" K_COPYATTACH "CopyAttach"
%token K_SPLIT "Split" K_RECODE "Recode" K_LOGFILE "LogFile:" K_TIMESTAMPFILE "TimeStampFile:"
%token K_LOGLEVEL "LogLevel:" K_NODELIST "Nodelist:" K_INDEXFILE "IndexFile:" K_NODELISTPATH "NodelistPath:"
%token K_ADDRESS "Address:" K_SYSOPNAME "SysopName:" K_USEOWNZONE "UseOwnZone" K_FORCEINTL "ForceINTL"
%token K_LOOPSTR "LoopStr:" K_SCANDIR "ScanDir:" K_BODYMASK "BodyMask:" K_STARBODYMASK "*BodyMask:"
%token K_PLUSBODYMASK "+BodyMask:" K_KLUDGEMASK "KludgeMask:" K_STARKLUDGEMASK "*KludgeMask:" K_PLUSKLUDGEMASK "+KludgeMask:"
%token K_MAXAGE "MaxAge:" K_BADMESSAGES "BadMessages:" K_NOLOGIGNORE "NoLogIgnore" K_AKA "Aka:"
%token K_SKIPHIDDENFILES "SkipHiddenFiles" K_FILEINBOUND "FileInbound:" K_OUTBOUND "Outbound:" K_ADDTONULLPKT "AddToNullPkt"
%token K_TEMPMAIL "TempMail:" K_TRAFFICLOG "TrafficLog:" K_PASSWORD "Password:" K_UTC "UTC:"
%token K_ORIGIN "Origin:" K_TEARLINE "Tearline:" K_INCLUDE "Include:" K_APKTDIR "APktDir:"
%token K_CREATEMISSINGBASE "CreateMissingBase" K_MAXATTACHSIZE "MaxAttachSize:" K_KILLROUTEDMESSAGE "KillRoutedMessage:" K_MAXNODELISTAGE "MaxNodelistAge:"
%token K_USENEWVIA "UseNewVia" K_SETVIAALWAYS "SetViaAlways" K_SOFTCHECKINNODELISTS "SoftCheckInNodelists" K_CHECKPOINTS "CheckPoints:"
%token K_TRAFFICLOGTEMPLATE "TrafficLogTemplate:" K_SKIP "Skip" K_DELETE "Delete" K_EXIT "Exit"
%token K_MOVE "Move" K_BEFOREROUTE "@BeforeRoute" K_AFTERROUTE "@AfterRoute" K_RENUMBER "Renumber"
%token K_UNPACK "Unpack" K_DAILY "Daily" K_WEEKLY "Weekly" K_FLAG "Flag"
%token K_NEVER "Never" K_HARD "Hard" K_SOFT "Soft" K_ALWAYS "Always"
%token K_SEMAPHORE "Semaphore:" K_USEASO "UseASO"

%type <number> utcValue component pointPart clockTime hour weekDay numberField
%type <number> maskKind kludgeKind bodyKind flavour flagLetter
%type <text> nameField textField

%%

configuration
    : %empty
    | configuration line
    ;

line
    : EOL           { ForgetTokenTexts(reader.lexer); }
    | statement     { NoteStatement(reader); ForgetTokenTexts(reader.lexer); }
    ;

statement
    : setting
    | switch
    | K_INCLUDE STRING EOL                  { CHECK(reader.Include(T(reader, $2))); }
    | scanDirStatement
    | maskStatement
    | actionStatement
    ;

/* ---- Global settings ---- */

setting
    : K_LOGFILE STRING EOL                  { CHECK(SetLogFile(reader, T(reader, $2))); }
    | K_LOGLEVEL NUMBER EOL                 { CHECK(SetLogLevel(reader, $2)); }
    | K_TIMESTAMPFILE STRING EOL            { CHECK(SetTimeStampFile(reader, T(reader, $2))); }
    | K_SEMAPHORE NUMBER STRING EOL         { CHECK(SetSemaphore(reader, $2, T(reader, $3))); }
    | K_TRAFFICLOGTEMPLATE STRING EOL       { CHECK(SetTrafficLogTemplate(reader, T(reader, $2))); }
    | K_ADDRESS addressMask EOL             { CHECK(SetOwnAddress(reader, AddressAccumulator(reader))); }
    | K_AKA addressMask { SaveFirstAddress(reader); } addressMask EOL
                            { CHECK(AddAkaStatement(reader, FirstAddress(reader), AddressAccumulator(reader))); }
    | K_SYSOPNAME STRING EOL                { CHECK(SetSysopName(reader, T(reader, $2))); }
    | K_ORIGIN STRING EOL                   { CHECK(SetOrigin(reader, T(reader, $2))); }
    | K_TEARLINE STRING EOL                 { CHECK(SetTearline(reader, T(reader, $2))); }
    | K_UTC utcValue EOL                    { CHECK(SetUtcOffset(reader, $2)); }
    | K_LOOPSTR STRING EOL                  { CHECK(SetLoopStr(reader, T(reader, $2))); }
    | K_MAXAGE NUMBER EOL                   { CHECK(SetMaxAge(reader, $2)); }
    | K_MAXATTACHSIZE NUMBER EOL            { CHECK(SetMaxAttachSize(reader, $2)); }
    | K_FILEINBOUND STRING EOL              { CHECK(SetFileInbound(reader, T(reader, $2))); }
    | K_BADMESSAGES K_SKIP EOL              { CHECK(SetBadMessages(reader, BadMessageMode::Skip, "")); }
    | K_BADMESSAGES K_EXIT EOL              { CHECK(SetBadMessages(reader, BadMessageMode::Exit, "")); }
    | K_BADMESSAGES K_DELETE EOL            { CHECK(SetBadMessages(reader, BadMessageMode::Delete, "")); }
    | K_BADMESSAGES K_MOVE STRING EOL       { CHECK(SetBadMessages(reader, BadMessageMode::Move, T(reader, $3))); }
    | K_NODELIST STRING EOL                 { CHECK(AddNodelist(reader, T(reader, $2), kNoNodelistZone)); }
    | K_NODELIST STRING NUMBER EOL          { CHECK(AddNodelist(reader, T(reader, $2), $3)); }
    | K_NODELISTPATH STRING EOL             { CHECK(SetNodelistPath(reader, T(reader, $2))); }
    | K_INDEXFILE STRING EOL                { CHECK(SetIndexFile(reader, T(reader, $2))); }
    | K_MAXNODELISTAGE NUMBER EOL           { CHECK(SetMaxNodelistAge(reader, $2)); }
    | K_CHECKPOINTS K_NEVER EOL             { CHECK(SetCheckPoints(reader, CheckPointsMode::Never)); }
    | K_CHECKPOINTS K_HARD EOL              { CHECK(SetCheckPoints(reader, CheckPointsMode::Hard)); }
    | K_CHECKPOINTS K_SOFT EOL              { CHECK(SetCheckPoints(reader, CheckPointsMode::Soft)); }
    | K_OUTBOUND STRING EOL                 { CHECK(SetOutbound(reader, T(reader, $2))); }
    | K_APKTDIR STRING EOL                  { CHECK(SetAPktDir(reader, T(reader, $2))); }
    | K_TEMPMAIL STRING EOL                 { CHECK(SetTempMail(reader, T(reader, $2))); }
    | K_TRAFFICLOG STRING EOL               { CHECK(SetTrafficLog(reader, T(reader, $2))); }
    | K_PASSWORD STRING { CHECK(CheckPasswordLength(reader, T(reader, $2))); } addressMask EOL
                                            { CHECK(AddPassword(reader, T(reader, $2), AddressAccumulator(reader))); }
    | K_KILLROUTEDMESSAGE K_ALWAYS EOL      { CHECK(SetKillRoutedMessage(reader, KillRoutedMode::Always)); }
    | K_KILLROUTEDMESSAGE K_NEVER EOL       { CHECK(SetKillRoutedMessage(reader, KillRoutedMode::Never)); }
    | K_KILLROUTEDMESSAGE K_FLAG EOL        { CHECK(SetKillRoutedMessage(reader, KillRoutedMode::Flag)); }
    ;

utcValue
    : NUMBER                                { $$ = $1; }
    | '+' NUMBER                            { $$ = $2; }
    | '-' NUMBER                            { $$ = -$2; }
    ;

switch
    : K_ADDTONULLPKT EOL                    { CHECK(SetSwitch(reader, ConfigSwitch::AddToNullPkt)); }
    | K_CREATEMISSINGBASE EOL               { CHECK(SetSwitch(reader, ConfigSwitch::CreateMissingBase)); }
    | K_FORCEINTL EOL                       { CHECK(SetSwitch(reader, ConfigSwitch::ForceIntl)); }
    | K_NOLOGIGNORE EOL                     { CHECK(SetSwitch(reader, ConfigSwitch::NoLogIgnore)); }
    | K_SETVIAALWAYS EOL                    { CHECK(SetSwitch(reader, ConfigSwitch::SetViaAlways)); }
    | K_SKIPHIDDENFILES EOL                 { CHECK(SetSwitch(reader, ConfigSwitch::SkipHiddenFiles)); }
    | K_SOFTCHECKINNODELISTS EOL            { CHECK(SetSwitch(reader, ConfigSwitch::SoftCheckInNodelists)); }
    | K_USENEWVIA EOL                       { CHECK(SetSwitch(reader, ConfigSwitch::UseNewVia)); }
    | K_USEOWNZONE EOL                      { CHECK(SetSwitch(reader, ConfigSwitch::UseOwnZone)); }
    | K_USEASO EOL                          { CHECK(SetSwitch(reader, ConfigSwitch::UseAso)); }
    ;

/* ---- Addresses: each form sets all four fields of the accumulator ---- */

addressMask
    : addressBody
    | '!' addressBody                       { NegateAccumulator(reader); }
    ;

addressBody
    : component ':' component '/' component { SetAccumulator(reader, $1, $3, $5, 0); }
    | component ':' component '/' component '.' pointPart
                                            { SetAccumulator(reader, $1, $3, $5, $7); }
    | '*'                                   { SetAccumulatorMarker(reader, FtnAddress::kAny); }
    | '#'                                   { SetAccumulatorMarker(reader, FtnAddress::kListed); }
    | '@'                                   { SetAccumulatorMarker(reader, FtnAddress::kOwn); }
    | '$'                                   { SetAccumulatorMarker(reader, FtnAddress::kFrom); }
    | '%'                                   { SetAccumulatorMarker(reader, FtnAddress::kTo); }
    | '%' '.' NUMBER                        { CHECK(SetAccumulatorToNode(reader, $3)); }
    ;

pointPart
    : component                             { $$ = $1; }
    | '&'                                   { $$ = FtnAddress::kBelow; }
    ;

component
    : NUMBER                                { CHECK(CheckAddressNumber(reader, $1)); $$ = $1; }
    | '*'                                   { $$ = FtnAddress::kAny; }
    ;

/* ---- ScanDir: blocks and schedules ---- */

scanDirStatement
    : K_SCANDIR { BeginScanDir(reader); } scanDirSpec EOL { EndScanDir(reader); }
    ;

scanDirSpec
    : K_BEFOREROUTE { SetScanDirHook(reader, RouteHook::BeforeRoute); } scanDirFlag
    | K_AFTERROUTE { SetScanDirHook(reader, RouteHook::AfterRoute); } scanDirFlag
    | STRING { CHECK(SetScanDirBase(reader, T(reader, $1))); } scanOptions scanDirFlag
    ;

scanOptions
    : %empty
    | scanOptions scanOption
    ;

scanOption
    : K_RENUMBER                            { CHECK(SetScanDirRenumber(reader)); }
    | K_UNPACK                              { CHECK(SetScanDirUnpack(reader)); }
    | schedule
    ;

scanDirFlag
    : %empty
    | K_FLAG STRING                         { SetScanDirFlag(reader, T(reader, $2)); }
    ;

schedule
    : K_DAILY { CHECK(BeginSchedule(reader, false)); } dailyItems     { EndSchedule(reader); }
    | K_WEEKLY { CHECK(BeginSchedule(reader, true)); } weeklyItems    { EndSchedule(reader); }
    ;

dailyItems
    : %empty
    | dailyItems dailyItem
    ;

dailyItem
    : clockTime                             { AddDailyMoment(reader, $1); }
    | clockTime '-' clockTime               { AddDailyRange(reader, $1, $3); }
    | periodMark '.' clockTime              { CHECK(AddPeriodic(reader, $3)); }
    ;

periodMark
    : 'p'
    | 'P'
    ;

clockTime
    : hour ':' NUMBER                       { CHECK(CheckMinutes(reader, $3)); $$ = ClockTime($1, $3); }
    ;

hour
    : NUMBER                                { CHECK(CheckHour(reader, $1)); $$ = $1; }
    ;

weeklyItems
    : %empty
    | weeklyItems weeklyItem
    ;

weeklyItem
    : weekDay                               { AddWeeklyMoment(reader, $1); }
    | weekDay '-' weekDay                   { AddWeeklyRange(reader, $1, $3); }
    ;

weekDay
    : NUMBER                                { CHECK(CheckWeekDayNumber(reader, $1)); $$ = $1; }
    ;

/* ---- Mask statements ---- */

maskStatement
    : maskKind { BeginHeaderMaskStatement(reader, $1); } headerMask EOL  { CHECK(EndMaskStatement(reader)); }
    | kludgeKind { CHECK(NewKludgeMask(reader, $1)); } textField { SetKludgeName(reader, T(reader, $3)); }
      textField { SetKludgeText(reader, T(reader, $5)); } numberField EOL
                                            { SetKludgeCount(reader, $7); CHECK(EndMaskStatement(reader)); }
    | bodyKind { CHECK(NewBodyMask(reader, $1)); } textField { SetBodyText(reader, T(reader, $3)); }
      numberField { SetBodyLines(reader, $5); } numberField EOL
                                            { SetBodyBytes(reader, $7); CHECK(EndMaskStatement(reader)); }
    ;

maskKind
    : K_MASK                                { $$ = 2; }
    | K_STARMASK                            { $$ = 1; }
    | K_PLUSMASK                            { $$ = 0; }
    ;

kludgeKind
    : K_KLUDGEMASK                          { $$ = 2; }
    | K_STARKLUDGEMASK                      { $$ = 1; }
    | K_PLUSKLUDGEMASK                      { $$ = 0; }
    ;

bodyKind
    : K_BODYMASK                            { $$ = 2; }
    | K_STARBODYMASK                        { $$ = 1; }
    | K_PLUSBODYMASK                        { $$ = 0; }
    ;

headerMask
    : headerMaskStart
      nameField { SetMaskFromName(reader, T(reader, $2)); }
      addressMask { CHECK(SetMaskFromAddress(reader)); }
      nameField { SetMaskToName(reader, T(reader, $6)); }
      addressMask { CHECK(SetMaskToAddress(reader)); }
      textField { SetMaskSubject(reader, T(reader, $10)); SetNoKeywordLookup(reader.lexer, true); }
      flags                                 { SetNoKeywordLookup(reader.lexer, false); }
    ;

headerMaskStart
    : %empty                                { CHECK(NewHeaderMask(reader)); }
    ;

nameField
    : STRING                                { $$ = $1; }
    | '$'                                   { $$ = AddTokenText(reader.lexer, "$"); }
    | '*'                                   { $$ = AddTokenText(reader.lexer, "*"); }
    | '%'                                   { $$ = AddTokenText(reader.lexer, "%"); }
    ;

textField
    : STRING                                { $$ = $1; }
    | '*'                                   { $$ = AddTokenText(reader.lexer, "*"); }
    ;

numberField
    : NUMBER                                { CHECK(CheckMaskNumberField(reader, $1)); $$ = MaskCount($1, false); }
    | '!' NUMBER                            { CHECK(CheckMaskNumberField(reader, $2)); $$ = MaskCount($2, true); }
    | '*'                                   { $$ = kMaskCountAny; }
    ;

flags
    : '*'
    | flagItems
    ;

flagItems
    : flagItem
    | flagItems flagItem
    ;

flagItem
    : flagChar
    | flagSign flagChar
    ;

flagSign
    : '+'                                   { SetFlagSign(reader, kFlagSet); }
    | '-'                                   { SetFlagSign(reader, kFlagClear); }
    ;

flagChar
    : flagLetter                            { CHECK(MaskFlagLetter(reader, static_cast<char>($1))); }
    | NUMBER                                { CHECK(MaskLoopFlag(reader, $1)); }
    ;

flagLetter
    : 'a' { $$ = 'a'; } | 'A' { $$ = 'A'; } | 'b' { $$ = 'b'; } | 'c' { $$ = 'c'; }
    | 'd' { $$ = 'd'; } | 'e' { $$ = 'e'; } | 'E' { $$ = 'E'; } | 'f' { $$ = 'f'; }
    | 'g' { $$ = 'g'; } | 'h' { $$ = 'h'; } | 'i' { $$ = 'i'; } | 'j' { $$ = 'j'; }
    | 'k' { $$ = 'k'; } | 'l' { $$ = 'l'; } | 'L' { $$ = 'L'; } | 'm' { $$ = 'm'; }
    | 'n' { $$ = 'n'; } | 'o' { $$ = 'o'; } | 'p' { $$ = 'p'; } | 'q' { $$ = 'q'; }
    | 'r' { $$ = 'r'; } | 's' { $$ = 's'; } | 'S' { $$ = 'S'; } | 't' { $$ = 't'; }
    | 'u' { $$ = 'u'; } | 'v' { $$ = 'v'; } | 'x' { $$ = 'x'; } | 'y' { $$ = 'y'; }
    ;

/* ---- Action statements ---- */

actionStatement
    : K_ACTION { CHECK(BeginAction(reader)); } action { EndActionForm(reader); } actionSchedule EOL
    ;

actionSchedule
    : %empty
    | '[' schedule ']'
    ;

action
    : K_DELETE                              { SetActionKind(reader, ActionKind::Delete); }
    | K_IGNORE                              { SetActionKind(reader, ActionKind::Ignore); }
    | K_DELETEATTACH                        { SetActionKind(reader, ActionKind::DeleteAttach); }
    | K_ADDNOTE STRING                      { CHECK(ActionAddNote(reader, T(reader, $2))); }
    | K_MOVE STRING                         { CHECK(ActionTargetBase(reader, ActionKind::Move, T(reader, $2))); }
    | K_COPY STRING                         { CHECK(ActionTargetBase(reader, ActionKind::Copy, T(reader, $2))); }
    | K_REWRITE { BeginActionMask(reader); } headerMask
                                            { ActionRewrite(reader); }
    | K_DISPLAY STRING                      { ActionText(reader, ActionKind::Display, T(reader, $2)); }
    | K_FLAG STRING                         { ActionFile(reader, ActionKind::Flag, T(reader, $2)); }
    | K_DELFILE STRING                      { ActionFile(reader, ActionKind::DelFile, T(reader, $2)); }
    | K_NEWMSG { BeginActionMask(reader); } STRING STRING headerMask
                                            { CHECK(ActionNewMsg(reader, T(reader, $3), T(reader, $4))); }
    | K_WRITEFILE STRING STRING
        { CHECK(ActionTemplateFile(reader, ActionKind::WriteFile, T(reader, $2), T(reader, $3))); }
    | K_APPENDTOFILE STRING STRING
        { CHECK(ActionTemplateFile(reader, ActionKind::AppendToFile, T(reader, $2), T(reader, $3))); }
    | K_CALL STRING STRING STRING           { CHECK(ActionCall(reader, T(reader, $2), T(reader, $3), T(reader, $4))); }
    | K_CALL STRING                         { ActionText(reader, ActionKind::Call, T(reader, $2)); }
    | K_ROUTE flavour addressMask           { CHECK(ActionRoute(reader, $2)); }
    | K_POLL flavour addressMask            { CHECK(ActionPoll(reader, $2)); }
    | K_CHANGEPATH STRING                   { CHECK(ActionChangePath(reader, T(reader, $2))); }
    | K_MOVEATTACH STRING                   { CHECK(ActionMoveAttach(reader, T(reader, $2))); }
    | K_COPYATTACH STRING                   { CHECK(ActionCopyAttach(reader, T(reader, $2))); }
    | K_SPLIT NUMBER                        { CHECK(ActionSplit(reader, $2)); }
    | K_RECODE STRING                       { CHECK(ActionRecode(reader, T(reader, $2))); }
    ;

flavour
    : K_HOLD                                { $$ = kFlavourHold; }
    | K_CRASH                               { $$ = kFlavourCrash; }
    | K_DIRECT                              { $$ = kFlavourDirect; }
    | K_NORMAL                              { $$ = kFlavourNormal; }
    ;

%%

namespace {

// The 86 keywords of the language and their tokens.
constexpr Keyword kKeywords[] = {
    {"Action:", K_ACTION},
    {"Mask:", K_MASK},
    {"*Mask:", K_STARMASK},
    {"+Mask:", K_PLUSMASK},
    {"Route", K_ROUTE},
    {"Hold", K_HOLD},
    {"Direct", K_DIRECT},
    {"Crash", K_CRASH},
    {"Normal", K_NORMAL},
    {"AddNote", K_ADDNOTE},
    {"Copy", K_COPY},
    {"Rewrite", K_REWRITE},
    {"Ignore", K_IGNORE},
    {"Display", K_DISPLAY},
    {"DelFile", K_DELFILE},
    {"NewMsg", K_NEWMSG},
    {"WriteFile", K_WRITEFILE},
    {"AppendToFile", K_APPENDTOFILE},
    {"Call", K_CALL},
    {"Poll", K_POLL},
    {"DeleteAttach", K_DELETEATTACH},
    {"ChangePath", K_CHANGEPATH},
    {"MoveAttach", K_MOVEATTACH},
    {"CopyAttach", K_COPYATTACH},
    {"Split", K_SPLIT},
    {"Recode", K_RECODE},
    {"LogFile:", K_LOGFILE},
    {"TimeStampFile:", K_TIMESTAMPFILE},
    {"LogLevel:", K_LOGLEVEL},
    {"Nodelist:", K_NODELIST},
    {"IndexFile:", K_INDEXFILE},
    {"NodelistPath:", K_NODELISTPATH},
    {"Address:", K_ADDRESS},
    {"SysopName:", K_SYSOPNAME},
    {"UseOwnZone", K_USEOWNZONE},
    {"ForceINTL", K_FORCEINTL},
    {"LoopStr:", K_LOOPSTR},
    {"ScanDir:", K_SCANDIR},
    {"BodyMask:", K_BODYMASK},
    {"*BodyMask:", K_STARBODYMASK},
    {"+BodyMask:", K_PLUSBODYMASK},
    {"KludgeMask:", K_KLUDGEMASK},
    {"*KludgeMask:", K_STARKLUDGEMASK},
    {"+KludgeMask:", K_PLUSKLUDGEMASK},
    {"MaxAge:", K_MAXAGE},
    {"BadMessages:", K_BADMESSAGES},
    {"NoLogIgnore", K_NOLOGIGNORE},
    {"Aka:", K_AKA},
    {"SkipHiddenFiles", K_SKIPHIDDENFILES},
    {"FileInbound:", K_FILEINBOUND},
    {"Outbound:", K_OUTBOUND},
    {"AddToNullPkt", K_ADDTONULLPKT},
    {"TempMail:", K_TEMPMAIL},
    {"TrafficLog:", K_TRAFFICLOG},
    {"Password:", K_PASSWORD},
    {"UTC:", K_UTC},
    {"Origin:", K_ORIGIN},
    {"Tearline:", K_TEARLINE},
    {"Include:", K_INCLUDE},
    {"APktDir:", K_APKTDIR},
    {"CreateMissingBase", K_CREATEMISSINGBASE},
    {"MaxAttachSize:", K_MAXATTACHSIZE},
    {"KillRoutedMessage:", K_KILLROUTEDMESSAGE},
    {"MaxNodelistAge:", K_MAXNODELISTAGE},
    {"UseNewVia", K_USENEWVIA},
    {"SetViaAlways", K_SETVIAALWAYS},
    {"SoftCheckInNodelists", K_SOFTCHECKINNODELISTS},
    {"CheckPoints:", K_CHECKPOINTS},
    {"TrafficLogTemplate:", K_TRAFFICLOGTEMPLATE},
    {"Skip", K_SKIP},
    {"Delete", K_DELETE},
    {"Exit", K_EXIT},
    {"Move", K_MOVE},
    {"@BeforeRoute", K_BEFOREROUTE},
    {"@AfterRoute", K_AFTERROUTE},
    {"Renumber", K_RENUMBER},
    {"Unpack", K_UNPACK},
    {"Daily", K_DAILY},
    {"Weekly", K_WEEKLY},
    {"Flag", K_FLAG},
    {"Never", K_NEVER},
    {"Hard", K_HARD},
    {"Soft", K_SOFT},
    {"Always", K_ALWAYS},
    {"Semaphore:", K_SEMAPHORE},
    {"UseASO", K_USEASO},
};
static_assert(sizeof kKeywords / sizeof kKeywords[0] == 86);

int GrammarToken(int lexToken) {
    switch (lexToken) {
    case kLexNumber: return NUMBER;
    case kLexString: return STRING;
    case kLexEol: return EOL;
    case kLexBadString: return BADSTRING;
    case kLexBadToken: return BADTOKEN;
    default: return lexToken;  // the end, a character or a keyword's token
    }
}

}  // namespace

std::span<const Keyword> ConfigKeywords() { return kKeywords; }

int cfglex(CFGSTYPE* value, ConfigReader& reader) {
    LexValue token;
    int code = GrammarToken(NextToken(reader.lexer, token, kKeywords));
    if (reader.flags.lineStart) reader.flags.lineToken = code;
    reader.flags.lineStart = code == EOL;
    if (code == STRING)
        value->text = token.text;
    else
        value->number = token.number;
    return code;
}

// Where the statement just read stands, for --check: the object it made,
// or the setting by its keyword.
void NoteStatement(ConfigReader& reader) {
    SourceLine where;
    if (!CurrentPlace(reader.lexer, where.file, where.line)) return;
    const int token = reader.flags.lineToken;
    ScanDir* scanDir = reader.config.scans.Current();
    MaskGroup* group = scanDir != nullptr ? scanDir->CurrentGroup() : nullptr;
    switch (token) {
    case K_SCANDIR:
        if (scanDir != nullptr) reader.config.origins.NoteObject(scanDir, where);
        return;
    case K_ACTION:
        if (group != nullptr && !group->actions.empty()) reader.config.origins.NoteObject(group->actions.back().get(), where);
        return;
    case K_MASK: case K_STARMASK: case K_PLUSMASK:
    case K_KLUDGEMASK: case K_STARKLUDGEMASK: case K_PLUSKLUDGEMASK:
    case K_BODYMASK: case K_STARBODYMASK: case K_PLUSBODYMASK:
        if (group != nullptr && !group->masks.empty()) reader.config.origins.NoteObject(group->masks.back().get(), where);
        return;
    default:
        break;
    }
    for (const Keyword& k : kKeywords) {
        if (k.token == token) {
            reader.config.origins.NoteSetting(k.text, where);
            return;
        }
    }
}

void cfgerror(ConfigReader& reader, const char* message) {
    ReportParserError(reader.lexer, message);
}

namespace {

bool Expects(const yysymbol_kind_t* expected, int count, yysymbol_kind_t kind) {
    for (int i = 0; i < count; ++i)
        if (expected[i] == kind) return true;
    return false;
}

// Character tokens are named by their quoted character, "'#'".
bool ExpectsChar(const yysymbol_kind_t* expected, int count, char c) {
    const char name[] = {'\'', c, '\'', '\0'};
    for (int i = 0; i < count; ++i)
        if (strcmp(yysymbol_name(expected[i]), name) == 0) return true;
    return false;
}

// The token the parser could not use, as the sysop wrote it.
std::string FoundText(const ConfigReader& reader, yysymbol_kind_t found) {
    switch (found) {
    case YYSYMBOL_YYEOF: return "the end of the file";
    case YYSYMBOL_EOL: return "the end of the line";
    default: return "'" + LastTokenText(reader.lexer) + "'";
    }
}

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Names of the expected tokens, the keywords as written.
std::string ExpectedList(const yysymbol_kind_t* expected, int count) {
    constexpr int kShown = 8;
    std::string list;
    for (int i = 0; i < count && i < kShown; ++i) {
        if (i > 0) list += ", ";
        list += yysymbol_name(expected[i]);
    }
    if (count > kShown) list += ", ...";
    return list;
}

// One line: what was found where, and what the statement wanted there.
std::string SyntaxDetail(const ConfigReader& reader, yysymbol_kind_t found, const yysymbol_kind_t* expected,
                         int count) {
    const std::string text = LastTokenText(reader.lexer);
    if (found == YYSYMBOL_BADSTRING) return "a quoted string is not closed on its line";
    if (found == YYSYMBOL_BADTOKEN) {
        if (AllDigits(text)) return "the number " + text + " is too big";
        return "'" + text + "' is not text the configuration can hold";
    }
    const std::string what = FoundText(reader, found);
    auto has = [&](yysymbol_kind_t kind) { return Expects(expected, count, kind); };
    auto hasChar = [&](char c) { return ExpectsChar(expected, count, c); };
    if (has(YYSYMBOL_K_ACTION) && has(YYSYMBOL_K_ADDRESS)) {
        if (found == YYSYMBOL_NUMBER || found == YYSYMBOL_STRING) return "a keyword was expected, found " + what;
        return "unknown keyword " + what;
    }
    if (has(YYSYMBOL_K_ROUTE) && has(YYSYMBOL_K_MOVE)) return "unknown action " + what;
    if (has(YYSYMBOL_K_HOLD) && has(YYSYMBOL_K_CRASH))
        return "a flavour (Hold, Crash, Direct or Normal) was expected, found " + what;
    const bool addressStart = hasChar('#') && hasChar('@');
    const bool insideAddress = count > 0 && (hasChar(':') || hasChar('/')) && !has(YYSYMBOL_STRING);
    if (addressStart || insideAddress) return "an address like 2:5020/1 was expected, found " + what;
    if (has(YYSYMBOL_NUMBER) && !has(YYSYMBOL_STRING) && !has(YYSYMBOL_EOL))
        return "a number was expected, found " + what;
    if (has(YYSYMBOL_STRING) && !has(YYSYMBOL_EOL)) return "a quoted string was expected, found " + what;
    if (count == 1 && has(YYSYMBOL_EOL)) return "the line should end here, found " + what;
    if (count <= 0) return "found " + what;
    return "found " + what + ", expected " + ExpectedList(expected, count);
}

}  // namespace

static int yyreport_syntax_error(const yypcontext_t* context, ConfigReader& reader) {
    yysymbol_kind_t expected[YYNTOKENS];
    const int count = yypcontext_expected_tokens(context, expected, YYNTOKENS);
    const yysymbol_kind_t found = yypcontext_token(context);
    ReportParserError(reader.lexer, "parse error", SyntaxDetail(reader, found, expected, count));
    return 0;
}

int ParseConfig(ConfigReader& reader) {
    CheckPoint = 32001;
    return cfgparse(reader);
}
