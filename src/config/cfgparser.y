/* The configuration grammar (LALR(1)). Actions run when a rule is reduced;
   the empty rules in the middle of statements make their checks before the
   rest of the line is read, so an error points at the field that caused it.
   Statement handlers run once the line's end has been read. */

%code requires {
#include <cstdint>

#include "cfgfiles.h"
}

%code provides {
/// Parses the file the lexer reads now; 0 accepted, 1 an error, 2 stack overflow.
int ParseConfig(ConfigFiles& files);
}

%code top {
#include <string>

#include "address.h"
#include "cfgbuild.h"
#include "cfglexer.h"
#include "cfgstatements.h"
#include "checkpoint.h"
#include "password.h"
#include "nodelistcfg.h"
#include "settings.h"

/* The reader sets the limit; a test reader can make the stack overflow on a small file. */
#define YYMAXDEPTH (files.MaxParserDepth())
#define YYINITDEPTH 16
}

%define api.prefix {cfg}
%define api.pure full
%parse-param {ConfigFiles& files}

%union {
    int32_t number;
    int text;
}

%code {
int cfglex(CFGSTYPE* value);
void cfgerror(ConfigFiles& files, const char* message);

namespace {
const std::string& T(int index) { return TokenText(index); }
}

/* Every handler returns 0 or -1 after reporting; -1 stops the reading. */
#define CHECK(call) do { if ((call) != 0) YYABORT; } while (0)
}

%token <number> NUMBER
%token <text> STRING
%token EOL BADSTRING BADTOKEN

%token K_ACTION K_MASK K_STARMASK K_PLUSMASK K_ROUTE K_HOLD K_DIRECT K_CRASH
%token K_NORMAL K_ADDNOTE K_COPY K_REWRITE K_IGNORE K_DISPLAY K_DELFILE K_NEWMSG
%token K_WRITEFILE K_APPENDTOFILE K_CALL K_POLL K_DELETEATTACH K_CHANGEPATH
%token K_MOVEATTACH K_COPYATTACH K_SPLIT K_RECODE K_LOGFILE K_TIMESTAMPFILE
%token K_LOGLEVEL K_NODELIST K_INDEXFILE K_NODELISTPATH K_ADDRESS K_SYSOPNAME
%token K_USEOWNZONE K_FORCEINTL K_LOOPSTR K_SCANDIR K_BODYMASK K_STARBODYMASK
%token K_PLUSBODYMASK K_KLUDGEMASK K_STARKLUDGEMASK K_PLUSKLUDGEMASK K_MAXAGE
%token K_BADMESSAGES K_NOLOGIGNORE K_AKA K_SKIPHIDDENFILES K_FILEINBOUND
%token K_OUTBOUND K_ADDTONULLPKT K_TEMPMAIL K_TRAFFICLOG K_PASSWORD K_UTC
%token K_ORIGIN K_TEARLINE K_INCLUDE K_APKTDIR K_CREATEMISSINGBASE
%token K_MAXATTACHSIZE K_KILLROUTEDMESSAGE K_MAXNODELISTAGE K_USENEWVIA
%token K_SETVIAALWAYS K_SOFTCHECKINNODELISTS K_CHECKPOINTS K_TRAFFICLOGTEMPLATE
%token K_SKIP K_DELETE K_EXIT K_MOVE K_BEFOREROUTE K_AFTERROUTE K_RENUMBER
%token K_UNPACK K_DAILY K_WEEKLY K_FLAG K_NEVER K_HARD K_SOFT K_ALWAYS
%token K_SEMAPHORE K_USEASO

%type <number> utcValue component pointPart clockTime hour weekDay numberField
%type <number> maskKind kludgeKind bodyKind flavour flagLetter
%type <text> nameField textField

%%

configuration
    : %empty
    | configuration line
    ;

line
    : EOL           { ForgetTokenTexts(); }
    | statement     { ForgetTokenTexts(); }
    ;

statement
    : setting
    | switch
    | K_INCLUDE STRING EOL                  { CHECK(files.Include(T($2))); }
    | scanDirStatement
    | maskStatement
    | actionStatement
    ;

/* ---- Global settings ---- */

setting
    : K_LOGFILE STRING EOL                  { CHECK(SetLogFile(T($2))); }
    | K_LOGLEVEL NUMBER EOL                 { CHECK(SetLogLevel($2)); }
    | K_TIMESTAMPFILE STRING EOL            { CHECK(SetTimeStampFile(T($2))); }
    | K_SEMAPHORE NUMBER STRING EOL         { CHECK(SetSemaphore($2, T($3))); }
    | K_TRAFFICLOGTEMPLATE STRING EOL       { CHECK(SetTrafficLogTemplate(T($2))); }
    | K_ADDRESS addressMask EOL             { CHECK(SetOwnAddress(AddressAccumulator())); }
    | K_AKA addressMask { SaveFirstAddress(); } addressMask EOL
                                            { CHECK(AddAkaStatement(FirstAddress(), AddressAccumulator())); }
    | K_SYSOPNAME STRING EOL                { CHECK(SetSysopName(T($2))); }
    | K_ORIGIN STRING EOL                   { CHECK(SetOrigin(T($2))); }
    | K_TEARLINE STRING EOL                 { CHECK(SetTearline(T($2))); }
    | K_UTC utcValue EOL                    { CHECK(SetUtcOffset($2)); }
    | K_LOOPSTR STRING EOL                  { CHECK(SetLoopStr(T($2))); }
    | K_MAXAGE NUMBER EOL                   { CHECK(SetMaxAge($2)); }
    | K_MAXATTACHSIZE NUMBER EOL            { CHECK(SetMaxAttachSize($2)); }
    | K_FILEINBOUND STRING EOL              { CHECK(SetFileInbound(T($2))); }
    | K_BADMESSAGES K_SKIP EOL              { CHECK(SetBadMessages(BadMessageMode::Skip, "")); }
    | K_BADMESSAGES K_EXIT EOL              { CHECK(SetBadMessages(BadMessageMode::Exit, "")); }
    | K_BADMESSAGES K_DELETE EOL            { CHECK(SetBadMessages(BadMessageMode::Delete, "")); }
    | K_BADMESSAGES K_MOVE STRING EOL       { CHECK(SetBadMessages(BadMessageMode::Move, T($3))); }
    | K_NODELIST STRING EOL                 { CHECK(AddNodelist(T($2), kNoNodelistZone)); }
    | K_NODELIST STRING NUMBER EOL          { CHECK(AddNodelist(T($2), $3)); }
    | K_NODELISTPATH STRING EOL             { CHECK(SetNodelistPath(T($2))); }
    | K_INDEXFILE STRING EOL                { CHECK(SetIndexFile(T($2))); }
    | K_MAXNODELISTAGE NUMBER EOL           { CHECK(SetMaxNodelistAge($2)); }
    | K_CHECKPOINTS K_NEVER EOL             { CHECK(SetCheckPoints(CheckPointsMode::Never)); }
    | K_CHECKPOINTS K_HARD EOL              { CHECK(SetCheckPoints(CheckPointsMode::Hard)); }
    | K_CHECKPOINTS K_SOFT EOL              { CHECK(SetCheckPoints(CheckPointsMode::Soft)); }
    | K_OUTBOUND STRING EOL                 { CHECK(SetOutbound(T($2))); }
    | K_APKTDIR STRING EOL                  { CHECK(SetAPktDir(T($2))); }
    | K_TEMPMAIL STRING EOL                 { CHECK(SetTempMail(T($2))); }
    | K_TRAFFICLOG STRING EOL               { CHECK(SetTrafficLog(T($2))); }
    | K_PASSWORD STRING { CHECK(CheckPasswordLength(T($2))); } addressMask EOL
                                            { CHECK(AddPassword(T($2), AddressAccumulator())); }
    | K_KILLROUTEDMESSAGE K_ALWAYS EOL      { CHECK(SetKillRoutedMessage(KillRoutedMode::Always)); }
    | K_KILLROUTEDMESSAGE K_NEVER EOL       { CHECK(SetKillRoutedMessage(KillRoutedMode::Never)); }
    | K_KILLROUTEDMESSAGE K_FLAG EOL        { CHECK(SetKillRoutedMessage(KillRoutedMode::Flag)); }
    ;

utcValue
    : NUMBER                                { $$ = $1; }
    | '+' NUMBER                            { $$ = $2; }
    | '-' NUMBER                            { $$ = -$2; }
    ;

switch
    : K_ADDTONULLPKT EOL                    { CHECK(SetSwitch(ConfigSwitch::AddToNullPkt)); }
    | K_CREATEMISSINGBASE EOL               { CHECK(SetSwitch(ConfigSwitch::CreateMissingBase)); }
    | K_FORCEINTL EOL                       { CHECK(SetSwitch(ConfigSwitch::ForceIntl)); }
    | K_NOLOGIGNORE EOL                     { CHECK(SetSwitch(ConfigSwitch::NoLogIgnore)); }
    | K_SETVIAALWAYS EOL                    { CHECK(SetSwitch(ConfigSwitch::SetViaAlways)); }
    | K_SKIPHIDDENFILES EOL                 { CHECK(SetSwitch(ConfigSwitch::SkipHiddenFiles)); }
    | K_SOFTCHECKINNODELISTS EOL            { CHECK(SetSwitch(ConfigSwitch::SoftCheckInNodelists)); }
    | K_USENEWVIA EOL                       { CHECK(SetSwitch(ConfigSwitch::UseNewVia)); }
    | K_USEOWNZONE EOL                      { CHECK(SetSwitch(ConfigSwitch::UseOwnZone)); }
    | K_USEASO EOL                          { CHECK(SetSwitch(ConfigSwitch::UseAso)); }
    ;

/* ---- Addresses: each form sets all four fields of the accumulator ---- */

addressMask
    : addressBody
    | '!' addressBody                       { NegateAccumulator(); }
    ;

addressBody
    : component ':' component '/' component { SetAccumulator($1, $3, $5, 0); }
    | component ':' component '/' component '.' pointPart
                                            { SetAccumulator($1, $3, $5, $7); }
    | '*'                                   { SetAccumulatorMarker(FtnAddress::kAny); }
    | '#'                                   { SetAccumulatorMarker(FtnAddress::kListed); }
    | '@'                                   { SetAccumulatorMarker(FtnAddress::kOwn); }
    | '$'                                   { SetAccumulatorMarker(FtnAddress::kFrom); }
    | '%'                                   { SetAccumulatorMarker(FtnAddress::kTo); }
    | '%' '.' NUMBER                        { CHECK(SetAccumulatorToNode($3)); }
    ;

pointPart
    : component                             { $$ = $1; }
    | '&'                                   { $$ = FtnAddress::kBelow; }
    ;

component
    : NUMBER                                { CHECK(CheckAddressNumber($1)); $$ = $1; }
    | '*'                                   { $$ = FtnAddress::kAny; }
    ;

/* ---- ScanDir: blocks and schedules ---- */

scanDirStatement
    : K_SCANDIR { BeginScanDir(); } scanDirSpec EOL { EndScanDir(); }
    ;

scanDirSpec
    : K_BEFOREROUTE { SetScanDirHook(RouteHook::BeforeRoute); } scanDirFlag
    | K_AFTERROUTE { SetScanDirHook(RouteHook::AfterRoute); } scanDirFlag
    | STRING { CHECK(SetScanDirBase(T($1))); } scanOptions scanDirFlag
    ;

scanOptions
    : %empty
    | scanOptions scanOption
    ;

scanOption
    : K_RENUMBER                            { CHECK(SetScanDirRenumber()); }
    | K_UNPACK                              { CHECK(SetScanDirUnpack()); }
    | schedule
    ;

scanDirFlag
    : %empty
    | K_FLAG STRING                         { SetScanDirFlag(T($2)); }
    ;

schedule
    : K_DAILY { CHECK(BeginSchedule(false)); } dailyItems     { EndSchedule(); }
    | K_WEEKLY { CHECK(BeginSchedule(true)); } weeklyItems    { EndSchedule(); }
    ;

dailyItems
    : %empty
    | dailyItems dailyItem
    ;

dailyItem
    : clockTime                             { AddDailyMoment($1); }
    | clockTime '-' clockTime               { AddDailyRange($1, $3); }
    | periodMark '.' clockTime              { CHECK(AddPeriodic($3)); }
    ;

periodMark
    : 'p'
    | 'P'
    ;

clockTime
    : hour ':' NUMBER                       { CHECK(CheckMinutes($3)); $$ = ClockTime($1, $3); }
    ;

hour
    : NUMBER                                { CHECK(CheckHour($1)); $$ = $1; }
    ;

weeklyItems
    : %empty
    | weeklyItems weeklyItem
    ;

weeklyItem
    : weekDay                               { AddWeeklyMoment($1); }
    | weekDay '-' weekDay                   { AddWeeklyRange($1, $3); }
    ;

weekDay
    : NUMBER                                { CHECK(CheckWeekDayNumber($1)); $$ = $1; }
    ;

/* ---- Mask statements ---- */

maskStatement
    : maskKind { BeginHeaderMaskStatement($1); } headerMask EOL  { CHECK(EndMaskStatement()); }
    | kludgeKind { CHECK(NewKludgeMask($1)); } textField { SetKludgeName(T($3)); }
      textField { SetKludgeText(T($5)); } numberField EOL
                                            { SetKludgeCount($7); CHECK(EndMaskStatement()); }
    | bodyKind { CHECK(NewBodyMask($1)); } textField { SetBodyText(T($3)); }
      numberField { SetBodyLines($5); } numberField EOL
                                            { SetBodyBytes($7); CHECK(EndMaskStatement()); }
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
      nameField { SetMaskFromName(T($2)); }
      addressMask { CHECK(SetMaskFromAddress()); }
      nameField { SetMaskToName(T($6)); }
      addressMask { CHECK(SetMaskToAddress()); }
      textField { SetMaskSubject(T($10)); SetNoKeywordLookup(true); }
      flags                                 { SetNoKeywordLookup(false); }
    ;

headerMaskStart
    : %empty                                { CHECK(NewHeaderMask()); }
    ;

nameField
    : STRING                                { $$ = $1; }
    | '$'                                   { $$ = AddTokenText("$"); }
    | '*'                                   { $$ = AddTokenText("*"); }
    | '%'                                   { $$ = AddTokenText("%"); }
    ;

textField
    : STRING                                { $$ = $1; }
    | '*'                                   { $$ = AddTokenText("*"); }
    ;

numberField
    : NUMBER                                { CHECK(CheckMaskNumberField($1)); $$ = MaskCount($1, false); }
    | '!' NUMBER                            { CHECK(CheckMaskNumberField($2)); $$ = MaskCount($2, true); }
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
    : '+'                                   { SetFlagSign(kFlagSet); }
    | '-'                                   { SetFlagSign(kFlagClear); }
    ;

flagChar
    : flagLetter                            { CHECK(MaskFlagLetter(static_cast<char>($1))); }
    | NUMBER                                { CHECK(MaskLoopFlag($1)); }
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
    : K_ACTION { CHECK(BeginAction()); } action { EndActionForm(); } actionSchedule EOL
    ;

actionSchedule
    : %empty
    | '[' schedule ']'
    ;

action
    : K_DELETE                              { SetActionKind(ActionKind::Delete); }
    | K_IGNORE                              { SetActionKind(ActionKind::Ignore); }
    | K_DELETEATTACH                        { SetActionKind(ActionKind::DeleteAttach); }
    | K_ADDNOTE STRING                      { CHECK(ActionAddNote(T($2))); }
    | K_MOVE STRING                         { CHECK(ActionTargetBase(ActionKind::Move, T($2))); }
    | K_COPY STRING                         { CHECK(ActionTargetBase(ActionKind::Copy, T($2))); }
    | K_REWRITE { BeginActionMask(); } headerMask
                                            { ActionRewrite(); }
    | K_DISPLAY STRING                      { ActionText(ActionKind::Display, T($2)); }
    | K_FLAG STRING                         { ActionFile(ActionKind::Flag, T($2)); }
    | K_DELFILE STRING                      { ActionFile(ActionKind::DelFile, T($2)); }
    | K_NEWMSG { BeginActionMask(); } STRING STRING headerMask
                                            { CHECK(ActionNewMsg(T($3), T($4))); }
    | K_WRITEFILE STRING STRING             { CHECK(ActionTemplateFile(ActionKind::WriteFile, T($2), T($3))); }
    | K_APPENDTOFILE STRING STRING          { CHECK(ActionTemplateFile(ActionKind::AppendToFile, T($2), T($3))); }
    | K_CALL STRING STRING STRING           { CHECK(ActionCall(T($2), T($3), T($4))); }
    | K_CALL STRING                         { ActionText(ActionKind::Call, T($2)); }
    | K_ROUTE flavour addressMask           { CHECK(ActionRoute($2)); }
    | K_POLL flavour addressMask            { CHECK(ActionPoll($2)); }
    | K_CHANGEPATH STRING                   { CHECK(ActionChangePath(T($2))); }
    | K_MOVEATTACH STRING                   { CHECK(ActionMoveAttach(T($2))); }
    | K_COPYATTACH STRING                   { CHECK(ActionCopyAttach(T($2))); }
    | K_SPLIT NUMBER                        { CHECK(ActionSplit($2)); }
    | K_RECODE STRING                       { CHECK(ActionRecode(T($2))); }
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

int cfglex(CFGSTYPE* value) {
    LexValue token;
    int code = GrammarToken(NextToken(token, kKeywords));
    if (code == STRING)
        value->text = token.text;
    else
        value->number = token.number;
    return code;
}

void cfgerror(ConfigFiles&, const char* message) {
    ReportParserError(message);
}

int ParseConfig(ConfigFiles& files) {
    CheckPoint = 32001;
    return cfgparse(files);
}
