// Every configuration error, seen from outside: the report names the file
// and line, shows the line, puts the caret under the place, gives the message,
// and the program ends with 255. Then accepted configurations and their dump.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "run_pondel.h"

namespace {

const char* kSyntax = "Syntax error. Please, refer to documentation.";

// The syntax-error message, then what was found and wanted, then the manual page.
std::string Syntax(const std::string& detail) {
    return std::string(kSyntax) + "\n" + detail + "\nSee pondel.cfg(5).";
}
const std::string kAddress = "Address: 2:5020/1\n";

// One bad configuration and the report it must give. Members left out take the defaults below: no
// extra files, an error in pondel.cfg, no environment variables. When errorFile is another name,
// files needs an entry for it, because the test takes the quoted line from there and at() throws
// on a missing key.
struct ErrorCase {
    // Becomes part of the test name, so it must be unique within its suite and consist of letters,
    // digits and underscores.
    const char* name;
    std::string config;  // pondel.cfg; the own-address line comes first (line 1)
    int line;            // line of the error in errorFile
    // Number of characters before the caret. An unexpected word is marked one past its first
    // character: in 'LogLevel: abc' the 'a' is at 10 and the caret at 11. A string that reads well
    // but is refused is marked right behind its closing quote. A refused number with more text
    // after it is marked one past the character that ended it: in 'LogLevel: 99999999999 \' the
    // blank is at 21 and the caret at 22.
    int column;          // caret position; -1 for the end of the line
    std::string message;
    std::map<std::string, std::string> files = {};  // extra files; "/" makes a directory
    std::string errorFile = "pondel.cfg";
    std::map<std::string, std::string> env = {};
};

// Counts lines from 1. The text must have at least that many lines: a failed find gives npos, and
// adding 1 wraps it to 0, back to the first line. The last line may lack its newline.
std::string LineOf(const std::string& text, int number) {
    size_t start = 0;
    for (int i = 1; i < number; ++i) start = text.find('\n', start) + 1;
    size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string Report(const std::string& file, int line, const std::string& text, int column,
                   const std::string& message) {
    // A negative column puts the caret just after the text, trailing blanks included.
    const size_t caret = column < 0 ? text.size() : static_cast<size_t>(column);
    return "\nError in '" + file + "' Line: " + std::to_string(line) + "\n" + text + "\n" +
           std::string(caret, ' ') + "^ " + message + "\n";
}

// The map is sorted by name, so a directory such as 'in' comes before a file inside it.
void MakeFiles(const TempDir& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [name, content] : files) {
        if (content == "/")
            mkdir((dir / name).c_str(), 0755);
        else
            WriteFile(dir / name, content);
    }
}

class ConfigError : public ::testing::TestWithParam<ErrorCase> {};

// Runs the program on one bad configuration and compares its output from the error heading to the
// end. What comes before the heading is ignored, while extra text after it fails the case, and so
// would a report of a second error.
TEST_P(ConfigError, ReportsTheLineAndCaretAndExits255) {
    const ErrorCase& c = GetParam();
    TempDir dir;
    MakeFiles(dir, {{"net", "/"}, {"in", "/"}, {"t.tpl", "@FromName\n"}, {"ts", ""}});
    // Comes after the common files, so a case can put its own files into the directories made
    // above, as with 'in/nodelist.zip'.
    MakeFiles(dir, c.files);
    const std::string config = kAddress + c.config;
    WriteFile(dir / "pondel.cfg", config);
    RunResult r = RunPondel(dir.path(), {"-c", "pondel.cfg"}, c.env);
    EXPECT_EQ(r.exitCode, 255);
    // The quoted line is taken from the text that was written to disk, so a case gives just its
    // number.
    const std::string source = c.errorFile == "pondel.cfg" ? config : c.files.at(c.errorFile);
    const size_t at = r.out.find("\nError in '");
    // ASSERT ends the test here, since substr with npos would throw.
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string report = r.out.substr(at);
    // A log file opened before the error gets its stop line on the way out.
    const std::string stop = "--- Pondel 3.01/386 stopped.\n";
    if (report.size() > stop.size() && report.compare(report.size() - stop.size(), stop.size(), stop) == 0)
        report.resize(report.size() - stop.size());
    EXPECT_EQ(report, Report(c.errorFile, c.line, LineOf(source, c.line), c.column, c.message));
}

TEST(ConfigErrorReport, MaskAsOwnAddress) {
    TempDir dir;
    WriteFile(dir / "pondel.cfg", "Address: 2:5020/*\n");
    RunResult r = RunPondel(dir.path(), {"-c", "pondel.cfg"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.out.find(Report("pondel.cfg", 1, "Address: 2:5020/*", -1, "You can't use mask in our address.")),
              std::string::npos)
        << r.out;
}

// One character over the limit of 70 for origin and tearline.
const std::string k71(71, 'o');
const std::string kLongPath(73, 'p');

INSTANTIATE_TEST_SUITE_P(
    Lexer, ConfigError,
    ::testing::Values(
        ErrorCase{"StringNotClosed", "SysopName: \"Joe\n", 2, -1, Syntax("a quoted string is not closed on its line")},
        ErrorCase{"KeywordGluedToQuote", "SysopName:\"Joe\"\n", 2, 1, Syntax("unknown keyword 'SysopName:\"Joe\"'")},
        ErrorCase{"NumberGluedToKeyword", "LogLevel: 5Hold\n", 2, 12, Syntax("the line should end here, found 'Hold'")},
        ErrorCase{"HighByte", "SysopName: \"Joe\" \xb0\n", 2, 18, Syntax("'\xb0' is not text the configuration can hold")},
        ErrorCase{"NumberTooBig", "LogLevel: 99999999999 \\ comment\n", 2, 22, Syntax("the number 99999999999 is too big")},
        ErrorCase{"CommentNotClosed", "LogLevel: 3 (comment\nSysopName: \"Joe\"\n", 2, 13,
                  "Missed ')' of comment."},
        ErrorCase{"IncludeWithoutName", "Include: \"\"\n", 2, -1, "Missed parameter: Include file name."},
        ErrorCase{"IncludeMissingFile", "Include: \"none.cfg\"   \n", 2, -1, "File is not exists."},
        ErrorCase{"IncludeLoop", "Include: \"a.cfg\"\n", 2, -1, "Include loop: the file is already being read.",
                  {{"a.cfg", "\\ loops back\nInclude: \"pondel.cfg\"\n"}}, "a.cfg"},
        ErrorCase{"ErrorInsideInclude", "Include: \"a.cfg\"\nLogLevel: 3\n", 2, 12, Syntax("a quoted string was expected, found 'x'"),
                  {{"a.cfg", "\nSysopName: x\n"}}, "a.cfg"},
        ErrorCase{"AfterIncludeLinesGoOn", "Include: \"a.cfg\"\n\nLogLevel: 4\n", 4, -1, "LogLevel already set.",
                  {{"a.cfg", "LogLevel: 3\n"}}},
        ErrorCase{"SecondErrorNeverReported", "LogLevel: x\nLogLevel: y\n", 2, 11, Syntax("a number was expected, found 'x'")}),
    [](const auto& info) { return std::string(info.param.name); });

// These cases check the detail line, which names what was wanted and what was found. AddressCut
// has nothing left to quote and says 'the end of the line' instead. Numbers are marked later than
// words: in AddressNumberTooBig 99999 ends at index 11, the '/' that ends it is at 12 and the
// caret at 13. In StringExpected the 12 is followed by a blank at 16, which gives 17.
INSTANTIATE_TEST_SUITE_P(
    SyntaxDetails, ConfigError,
    ::testing::Values(
        ErrorCase{"UnknownKeyword", "Adress: 2:5020/2\n", 2, 1, Syntax("unknown keyword 'Adress:'")},
        ErrorCase{"AddressExpected", "Aka: 2:5020/2 foo\n", 2, 15,
                  Syntax("an address like 2:5020/1 was expected, found 'foo'")},
        ErrorCase{"AddressCut", "Address: 2:5020\n", 2, -1,
                  Syntax("an address like 2:5020/1 was expected, found the end of the line")},
        ErrorCase{"NumberExpected", "LogLevel: abc\n", 2, 11, Syntax("a number was expected, found 'abc'")},
        ErrorCase{"AddressNumberTooBig", "Aka: 2:99999/1 *\n", 2, 13,
                  Syntax("an address number from 0 to 65535 was expected, found '99999'")},
        ErrorCase{"UnknownFlavour", "ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Fast 2:5020/2\n", 4, 15,
                  Syntax("a flavour (Hold, Crash, Direct or Normal) was expected, found 'Fast'")},
        ErrorCase{"UnknownAction", "ScanDir: \"net\"\nMask: * * * * * *\nAction: Rout Hold 2:5020/2\n", 4, 9,
                  Syntax("unknown action 'Rout'")},
        ErrorCase{"StringExpected", "ScanDir: \"net\"\nMask: \"Joe\" * 12 * * *\n", 3, 17,
                  Syntax("a quoted string was expected, found '12'")}),
    [](const auto& info) { return std::string(info.param.name); });

// The order of lines matters: Outbound after the ScanDir line does not help Unpack, and a schedule
// needs TimeStampFile before it. ScheduleWithoutTimestamp is marked behind the word 'Daily' at 20,
// before the time is read. The schedule of an action gets as far as the check of its hour without
// a TimeStampFile line, as ActionScheduleHour shows. An hour or weekday with text after it is
// marked one past the character that ended it: in Hour24 the ':' is at 23 and the caret at 24.
INSTANTIATE_TEST_SUITE_P(
    ScanDirs, ConfigError,
    ::testing::Values(
        ErrorCase{"BaseCannotBeOpened", "ScanDir: \"missing\" Renumber\n", 2, 18, "Unable to open message base."},
        ErrorCase{"RenumberTwice", "ScanDir: \"net\" Renumber Renumber\n", 2, -1, "Renumber for this base already set."},
        ErrorCase{"UnpackTwice", "Outbound: \"out\"\nScanDir: \"net\" Unpack Unpack\n", 3, -1,
                  "Unpack for this base already set."},
        ErrorCase{"UnpackBeforeOutbound", "ScanDir: \"net\" Unpack Renumber\nOutbound: \"out\"\n", 2, 21,
                  "Outbound directory not specified."},
        ErrorCase{"ScheduleWithoutTimestamp", "ScanDir: \"net\" Daily 10:00\n", 2, 20,
                  "You can't set scanning time without Timestamp File."},
        ErrorCase{"PeriodZero", "TimeStampFile: \"ts\"\nScanDir: \"net\" Daily p.00:00\n", 3, -1,
                  "Time of pereodical event should be between 00:01 and 23:59"},
        ErrorCase{"Hour24", "TimeStampFile: \"ts\"\nScanDir: \"net\" Daily 24:00\n", 3, 24,
                  "Hour should be between 00 and 23"},
        ErrorCase{"Minutes60", "TimeStampFile: \"ts\"\nScanDir: \"net\" Daily 10:60\n", 3, -1,
                  "Minutes should be between 00 and 59"},
        ErrorCase{"WeekDay7", "TimeStampFile: \"ts\"\nScanDir: \"net\" Weekly 7 1\n", 3, 24,
                  "Day of week should be between 0 and 6"},
        ErrorCase{"WeekRangeEnd9", "TimeStampFile: \"ts\"\nScanDir: \"net\" Weekly 1-9\n", 3, -1,
                  "Day of week should be between 0 and 6"},
        ErrorCase{"ActionScheduleHour", "ScanDir: \"net\"\nMask: * * * * * *\nAction: Delete [ Daily 25:00 ]\n",
                  4, 26, "Hour should be between 00 and 23"},
        ErrorCase{"PercentDotOne", "ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Hold %.1\n", 4, -1,
                  Syntax("'%.1' is no address: only '%.0' (the recipient's node) is")}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Settings, ConfigError,
    ::testing::Values(
        ErrorCase{"LogFileTwice", "LogFile: \"a.log\"\nLogFile: \"b.log\"\n", 3, -1, "Log file already defined."},
        ErrorCase{"LogFileEmpty", "LogFile: \"\"\n", 2, -1, "Missed parameter: Log file name."},
        ErrorCase{"LogLevelTwice", "LogLevel: 1\nLogLevel: 1\n", 3, -1, "LogLevel already set."},
        ErrorCase{"LogLevel65536", "LogLevel: 65536\n", 2, -1, "Parameter must be a number between 0 and 65535."},
        ErrorCase{"TimestampTwice", "TimeStampFile: \"ts\"\nTimeStampFile: \"ts\"\n", 3, -1,
                  "Timestamp file already defined."},
        ErrorCase{"TimestampEmpty", "TimeStampFile: \"\"\n", 2, -1, "Missed parameter: Timestamp file name."},
        ErrorCase{"TimestampCannotBeMade", "TimeStampFile: \"nodir/ts\"\n", 2, -1, "Unable to create Timestamp file"},
        ErrorCase{"SemaphoreTwice", "Semaphore: 1 \"a\"\nSemaphore: 1 \"a\"\n", 3, -1, "Semaphore is already set"},
        ErrorCase{"TrafficTemplateTwice", "TrafficLogTemplate: \"a\"\nTrafficLogTemplate: \"a\"\n", 3, -1,
                  "Template for Traffic log already defined."},
        ErrorCase{"TrafficTemplateEmpty", "TrafficLogTemplate: \"\"\n", 2, -1,
                  "Missed parameter: File name of Template for traffic Log."},
        ErrorCase{"AddressTwice", "Address: 2:5020/2\n", 2, -1, "Address already defined."},
        ErrorCase{"AkaMask", "Aka: 2:5020/* *\n", 2, -1, "Our AKA Address should do not be a mask."},
        ErrorCase{"SysopEmptyAfterOne", "SysopName: \"Joe\"\nSysopName: \"\"\n", 3, -1, "Missed parameter: Sysop name."},
        ErrorCase{"SysopTwice", "SysopName: \"Joe\"\nSysopName: \"Joe\"\n", 3, -1, "Sysop name already defined."},
        ErrorCase{"OriginTwice", "Origin: \"o\"\nOrigin: \"o\"\n", 3, -1, "Origin already defined."},
        ErrorCase{"OriginEmpty", "Origin: \"\"\n", 2, -1, "Missed parameter: Origin string."},
        ErrorCase{"Origin71", "Origin: \"" + k71 + "\"\n", 2, -1,
                  "Origin string too long. Max Origin length is a 70 characters."},
        ErrorCase{"TearlineTwice", "Tearline: \"t\"\nTearline: \"t\"\n", 3, -1, "Tearline already defined."},
        ErrorCase{"TearlineEmpty", "Tearline: \"\"\n", 2, -1, "Missed parameter: Tearline string."},
        ErrorCase{"Tearline71", "Tearline: \"" + k71 + "\"\n", 2, -1,
                  "Tearline string too long. Max Tearline length is a 70 characters."},
        ErrorCase{"UtcTwice", "UTC: 0\nUTC: 0\n", 3, -1, "UTC offset already defined."},
        ErrorCase{"Utc13", "UTC: 13\n", 2, -1, "UTC offset must be a number between -12 and +12."},
        ErrorCase{"UtcMinus13", "UTC: -13\n", 2, -1, "UTC offset must be a number between -12 and +12."},
        ErrorCase{"LoopStrTwice", "LoopStr: \"a\"\nLoopStr: \"a\"\n", 3, -1, "Loop string already defined."},
        ErrorCase{"LoopStrTwiceInScanDir", "LoopStr: \"a\"\nScanDir: \"net\"\nLoopStr: \"a\"\nLoopStr: \"a\"\n", 5, -1,
                  "Loop string for this ScanDir already defined."},
        ErrorCase{"LoopStrEmpty", "LoopStr: \"\"\n", 2, -1, "Missed parameter: Loop string."},
        ErrorCase{"MaxAgeTwice", "MaxAge: 1\nMaxAge: 1\n", 3, -1, "Global MaxAge already defined."},
        ErrorCase{"MaxAgeTwiceInScanDir", "MaxAge: 1\nScanDir: \"net\"\nMaxAge: 1\nMaxAge: 1\n", 5, -1,
                  "MaxAge for this ScanDir already defined."},
        ErrorCase{"MaxAge0", "MaxAge: 0\n", 2, -1, "Parameter must be a number between 1 and 65535."},
        ErrorCase{"MaxAge65536", "MaxAge: 65536\n", 2, -1, "Parameter must be a number between 1 and 65535."},
        ErrorCase{"MaxAttachSizeTwice", "MaxAttachSize: 1\nMaxAttachSize: 1\n", 3, -1,
                  "Global MaxAttachSize already defined."},
        ErrorCase{"MaxAttachSizeTwiceInScanDir", "ScanDir: \"net\"\nMaxAttachSize: 1\nMaxAttachSize: 1\n", 4, -1,
                  "MaxAttachSize for this ScanDir already defined."},
        ErrorCase{"MaxAttachSize0", "MaxAttachSize: 0\n", 2, -1, "Parameter must be a number great than 0."},
        ErrorCase{"FileInboundTwice", "FileInbound: \"in\"\nFileInbound: \"in\"\n", 3, -1,
                  "File inbound directory aready defined."},
        ErrorCase{"FileInboundTwiceInScanDir", "ScanDir: \"net\"\nFileInbound: \"in\"\nFileInbound: \"in\"\n", 4, -1,
                  "File inbound directory for this scandir aready defined."},
        ErrorCase{"FileInboundEmpty", "FileInbound: \"\"\n", 2, -1, "Missed parameter: Inbound directory name."},
        ErrorCase{"FileInboundMissing", "FileInbound: \"nodir\"\n", 2, -1, "Unable to open file inbound directory."},
        ErrorCase{"NodelistPathEmpty", "NodelistPath: \"\"\n", 2, -1, "Missed parameter: Nodelists path."},
        ErrorCase{"NodelistPathMissing", "NodelistPath: \"nodir\"\n", 2, -1, "Directory not found."},
        ErrorCase{"IndexFileEmpty", "IndexFile: \"\"\n", 2, -1, "Missed parameter: Index file name."},
        ErrorCase{"APktDirTwice", "APktDir: \"in\"\nAPktDir: \"in\"\n", 3, -1, "APktDir already defined."},
        ErrorCase{"APktDirEmpty", "APktDir: \"\"\n", 2, -1, "Missed parameter: directory name."},
        ErrorCase{"APktDirMissing", "APktDir: \"nodir\"\n", 2, -1, "Directory not exists."},
        ErrorCase{"APktDirIsOutbound", "Outbound: \"in\"\nAPktDir: \"IN/\"\n", 3, -1,
                  "APKT directory and Outbound directory should be in different place."},
        ErrorCase{"OutboundIsAPktDir", "APktDir: \"in\"\nOutbound: \"In\\\"\n", 3, -1,
                  "APKT directory and Outbound directory should be in different place."},
        ErrorCase{"OutboundTwice", "Outbound: \"a\"\nOutbound: \"b\"\n", 3, -1, "Outbound directory already defined."},
        ErrorCase{"OutboundEmpty", "Outbound: \"\"\n", 2, -1, "Missed parameter: Outbound directory name."},
        ErrorCase{"TempMailTwice", "TempMail: \"net\"\nTempMail: \"net\"\n", 3, -1,
                  "Directory for TempMail already defined."},
        ErrorCase{"TempMailEmpty", "TempMail: \"\"\n", 2, -1, "Missed parameter: TempMail base name."},
        ErrorCase{"TempMailMissing", "TempMail: \"nodir\"\n", 2, -1, "Unable to open TempMail base."},
        ErrorCase{"TrafficLogTwice", "TrafficLog: \"a\"\nTrafficLog: \"a\"\n", 3, -1, "Traffic log already defined."},
        ErrorCase{"TrafficLogEmpty", "TrafficLog: \"\"\n", 2, -1, "Missed parameter: Traffic log file name."},
        ErrorCase{"PasswordTooLong", "Password: \"123456789\" 2:5020/2\n", 2, 21,
                  "Password too long. Max password length is a 8 characters."},
        ErrorCase{"PasswordEmpty", "Password: \"\" 2:5020/2\n", 2, -1, "Missed parameter: Password."},
        ErrorCase{"MaxNodelistAgeTwice", "MaxNodelistAge: 1\nMaxNodelistAge: 1\n", 3, -1,
                  "Max nodelists age already set."},
        ErrorCase{"MaxNodelistAge0", "MaxNodelistAge: 0\n", 2, -1, "Parameter must be a number great than 0."},
        ErrorCase{"NodelistEmpty", "Nodelist: \"\"\n", 2, -1, "Missed parameter: nodelist name or mask."},
        ErrorCase{"NodelistZone0", "Nodelist: \"nl\" 0\n", 2, -1, "Zone number must be between 1 and 65535",
                  {{"nl", ""}}},
        ErrorCase{"NodelistMissing", "Nodelist: \"nodelist.001\"\n", 2, -1, "Unable to open Nodelist."},
        ErrorCase{"NodelistMaskWithoutMatch", "Nodelist: \"in/nodelist.*\"\n", 2, -1, "Nodelist not found.",
                  {{"in/nodelist.zip", ""}}},
        ErrorCase{"NodelistIsDirectory", "Nodelist: \"in\"\n", 2, -1, "Unable to open Nodelist."},
        ErrorCase{"NodelistMaskInMissingDir", "Nodelist: \"nodir/nodelist.*\"\n", 2, -1, "Nodelist not found."},
        ErrorCase{"BadMessagesTwice", "BadMessages: Skip\nBadMessages: Skip\n", 3, -1, "BadMessages: already defined."},
        ErrorCase{"BadMessagesMoveEmpty", "BadMessages: Move \"\"\n", 2, -1, "Missed Message base name."},
        ErrorCase{"BadMessagesMoveSquish", "BadMessages: Move \"$bad\"\n", 2, -1,
                  "You can use only MSG base as base for bad mail."},
        ErrorCase{"BadMessagesMoveMissing", "BadMessages: Move \"nodir\"\n", 2, -1, "Invalid message base name."}),
    [](const auto& info) { return std::string(info.param.name); });

struct SwitchName {
    const char* keyword;
    const char* message;
};

std::vector<ErrorCase> SwitchCases() {
    const SwitchName names[] = {
        {"AddToNullPkt", "AddToNullPkt is already set."},
        {"CreateMissingBase", "CreateMissingBase already set."},
        {"ForceINTL", "ForceINTL already set."},
        {"NoLogIgnore", "NoLogIgnore already set."},
        {"SetViaAlways", "SetViaAlways already set."},
        {"SkipHiddenFiles", "SkipHiddenFiles already set."},
        {"SoftCheckInNodelists", "SoftCheckInNodelists already set."},
        {"UseNewVia", "NewVIA mode already set."},
        {"UseOwnZone", "UseOwnZone already set."},
        {"UseASO", "UseASO already set."},
    };
    std::vector<ErrorCase> cases;
    for (const SwitchName& s : names)
        cases.push_back(ErrorCase{s.keyword, std::string(s.keyword) + "\n" + s.keyword + "\n", 3, -1, s.message});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Switches, ConfigError, ::testing::ValuesIn(SwitchCases()),
                         [](const auto& info) { return std::string(info.param.name); });

const std::string kScan = "ScanDir: \"net\"\nMask: * * * * * *\n";  // lines 2 and 3

INSTANTIATE_TEST_SUITE_P(
    MasksAndActions, ConfigError,
    ::testing::Values(
        ErrorCase{"MaskWithoutScanDir", "Mask: * * * * * *\n", 2, 5, "'Mask:' without 'ScanDir:'"},
        ErrorCase{"KludgeMaskWithoutScanDir", "KludgeMask: * * *\n", 2, 11, "'KludgeMask:' without 'ScanDir:'"},
        ErrorCase{"BodyMaskWithoutScanDir", "+BodyMask: * * *\n", 2, 10, "'BodyMask:' without 'ScanDir:'"},
        ErrorCase{"FromAddressFrom", "ScanDir: \"net\"\nMask: * $ * * * *\n", 3, 9, "Invalid 'From' Address."},
        ErrorCase{"ToAddressTo", "ScanDir: \"net\"\nMask: * * * % * *\n", 3, 15, "Invalid 'To' Address."},
        ErrorCase{"ListedWithoutNodelist", "ScanDir: \"net\"\nMask: * * * # * *\n", 3, 13,
                  "You can't use '#' mask without nodelist."},
        ErrorCase{"BelowWithoutNodelist", "ScanDir: \"net\"\nMask: * * * 2:5020/1.& * *\n", 3, 22,
                  "You can't use '&' mask without nodelist."},
        ErrorCase{"CountAbove65535", "ScanDir: \"net\"\nKludgeMask: \"X\" * 65536\n", 3, -1,
                  "Parameter shoul be less that 65535"},
        ErrorCase{"BodyCountAbove65535", "ScanDir: \"net\"\nBodyMask: * !70000 1\n", 3, 19,
                  "Parameter shoul be less that 65535"},
        ErrorCase{"AttachFlagInRewrite", kScan + "Action: Rewrite * * * * * A\n", 4, -1,
                  "You can use 'A' flag only in 'Mask:'."},
        ErrorCase{"LoopFlagInNewMsg", kScan + "Action: NewMsg \"t.tpl\" \"net\" * * * * * 2\n", 4, -1,
                  "You can use 'loop flag' flag only in 'Mask:'."},
        ErrorCase{"AttachFlagWithoutMaxAttachSize", "ScanDir: \"net\"\nMask: * * * * * A p\n", 3, 17,
                  "Not one (global or local) MaxAttachSize is not defined."},
        ErrorCase{"AgeFlagWithoutMaxAge", "ScanDir: \"net\"\nMask: * * * * * -g\n", 3, -1,
                  "Not one (global or local) MaxAge is not defined."},
        ErrorCase{"TwoLoopCounts", "ScanDir: \"net\"\nMask: * * * * * 2 p 3\n", 3, -1,
                  "Only one loop count should be in mask."},
        ErrorCase{"ActionWithoutMask", "ScanDir: \"net\"\nAction: Delete\n", 3, 7, "Action without Mask."},
        ErrorCase{"MoveToMissingBase", kScan + "Action: Move \"nodir\"\n", 4, -1, "Invalid message base name."},
        ErrorCase{"NewMsgToMissingBase", kScan + "Action: NewMsg \"t.tpl\" \"nodir\" * * * * * *\n", 4, -1,
                  "Invalid message base name."},
        ErrorCase{"AddNoteTemplateMissing", kScan + "Action: AddNote \"none.tpl\"\n", 4, -1,
                  "Template file is not accesible."},
        ErrorCase{"WriteFileTemplateMissing", kScan + "Action: WriteFile \"none.tpl\" \"out\"\n", 4, -1,
                  "Template file is not accesible."},
        ErrorCase{"CallTemplateMissing", kScan + "Action: Call \"none.tpl\" \"f\" \"cmd\"\n", 4, -1,
                  "Template file is not accesible."},
        ErrorCase{"RouteInBeforeRoute", "ScanDir: @BeforeRoute\nMask: * * * * * *\nAction: Route Crash 2:5020/2\n", 4,
                  -1, "You can not use the Action Route in 'ScanDir: @AfterRoute|@BeforeRoute'"},
        ErrorCase{"RouteToMask", kScan + "Action: Route Normal 2:*/*\n", 4, -1, "Invalid routing address."},
        ErrorCase{"PollToMask", kScan + "Action: Poll Direct *\n", 4, -1, "Invalid poll address."},
        ErrorCase{"ChangePathTooLong", kScan + "Action: ChangePath \"" + kLongPath + "\"\n", 4, -1, "New path too long"},
        ErrorCase{"MoveAttachMissing", kScan + "Action: MoveAttach \"nodir\"\n", 4, -1, "Target directory not found."},
        ErrorCase{"CopyAttachMissing", kScan + "Action: CopyAttach \"nodir\"\n", 4, -1, "Target directory not found."},
        ErrorCase{"Split0", kScan + "Action: Split 0\n", 4, -1,
                  "Parameter 'Lines' should be positive integer between 1 and 65535"},
        ErrorCase{"Split65536", kScan + "Action: Split 65536 [ Daily ]\n", 4, 20,
                  "Parameter 'Lines' should be positive integer between 1 and 65535"},
        ErrorCase{"RecodeMissing", kScan + "Action: Recode \"none.tbl\"\n", 4, -1, "Unable to open file"},
        ErrorCase{"RecodeBadLine", kScan + "Action: Recode \"r.tbl\"\n", 4, -1, "r.tbl: Error in line 3.",
                  {{"r.tbl", "0x80 0xE0\n\n300 1\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

std::string ManyPairs() {
    std::string text;
    for (int i = 0; i < 257; ++i) text += std::to_string(i % 255 + 1) + " 65\n";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    RecodeTable, ConfigError,
    ::testing::Values(ErrorCase{"TooManyPairs", kScan + "Action: Recode \"big.tbl\"\n", 4, -1,
                                "Char map table \"big.tbl\" is big", {{"big.tbl", ManyPairs()}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- Hostile files: each gets a defined error and 255, never a crash or a hang ----

std::string AfterBanner(const std::string& out) {
    // Skips index 0, so a newline that opens the output does not count as the end of the banner.
    const size_t first = out.find('\n', 1);
    return first == std::string::npos ? out : out.substr(first + 1);
}

TEST(ConfigHostile, BinaryFile) {
    TempDir dir;
    // The length is given because the text holds null bytes, at which the constructor would
    // otherwise stop; 14 takes in the literal's closing null. The literal is split after \x7f
    // because 'E' is a hex digit and would join the escape. The report quotes the line up to its
    // first null byte.
    WriteFile(dir / "pondel.cfg", std::string("\x7f" "ELF\x02\x01\x01\x00\x00\x00\n\xff\xfe", 14));
    RunResult r = RunPondel(dir.path(), {"-c", "pondel.cfg"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(AfterBanner(r.out), Report("pondel.cfg", 1, "\x7f" "ELF\x02\x01\x01", 1,
                                         Syntax("unknown keyword '\x7f" "ELF\x02\x01\x01'")));
}

// The contents of the program file depend on the build, so just the heading and the start of the
// message are looked for.
TEST(ConfigHostile, ProgramFileAsConfiguration) {
    TempDir dir;
    RunResult r = RunPondel(dir.path(), {"-c", PONDEL_BIN});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.out.find("\nError in '" + std::string(PONDEL_BIN) + "' Line: 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("^ Syntax error. Please, refer to documentation.\n"), std::string::npos);
}

// The line is read in pieces of 4095 characters, and the first piece is what the report quotes.
// The 'x' run starts at index 11, so the caret is at 12. The word found is cut to 40 characters
// and gets '...' after it.
TEST(ConfigHostile, TenMegabyteLineIsReadInPieces) {
    TempDir dir;
    const std::string line = "SysopName: " + std::string(10 * 1024 * 1024, 'x');
    WriteFile(dir / "pondel.cfg", kAddress + line + "\n");
    RunResult r = RunPondel(dir.path(), {"-c", "pondel.cfg"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(AfterBanner(r.out), Report("pondel.cfg", 2, line.substr(0, 4095), 12,
                  Syntax("a quoted string was expected, found '" + std::string(40, 'x') + "...'")));
}

TEST(ConfigHostile, TenMegabyteCommentContinuesAsLines) {
    TempDir dir;
    WriteFile(dir / "pondel.cfg", kAddress + "\\ " + std::string(10 * 1024 * 1024, 'x') + "\n");
    RunResult r = RunPondel(dir.path(), {"-c", "pondel.cfg"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(AfterBanner(r.out), Report("pondel.cfg", 3, std::string(4095, 'x'), 1,
                                         Syntax("unknown keyword '" + std::string(40, 'x') + "...'")));
}

// pondel.cfg is the first open file and n0.cfg the second, so n62.cfg is the 64th. Its own include
// would open a 65th, and the error is reported there. The chain of 3000 files is far longer than
// the limit, so reading has to stop because of the limit and not because the files run out.
TEST(ConfigHostile, ThousandsOfNestedIncludesStopAtTheLimit) {
    TempDir dir;
    WriteFile(dir / "pondel.cfg", kAddress + "Include: \"n0.cfg\"\n");
    for (int i = 0; i < 3000; ++i)
        WriteFile(dir / ("n" + std::to_string(i) + ".cfg"), "Include: \"n" + std::to_string(i + 1) + ".cfg\"\n");
    RunResult r = RunPondel(dir.path(), {"-c", "pondel.cfg"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(AfterBanner(r.out), Report("n62.cfg", 1, "Include: \"n63.cfg\"", -1,
                                         "Too many nested includes. Max nesting is a 64 files."));
}

// The starting file is not part of the cycle, so a check against pondel.cfg alone would miss it.
// b.cfg writes the name as 'A.CFG', which must be recognised as the a.cfg already open.
TEST(ConfigHostile, IncludeCycleOfTwoFiles) {
    TempDir dir;
    WriteFile(dir / "pondel.cfg", kAddress + "Include: \"a.cfg\"\n");
    WriteFile(dir / "a.cfg", "Include: \"b.cfg\"\n");
    WriteFile(dir / "b.cfg", "\nInclude: \"A.CFG\"\n");
    RunResult r = RunPondel(dir.path(), {"-c", "pondel.cfg"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(AfterBanner(r.out),
              Report("b.cfg", 2, "Include: \"A.CFG\"", -1, "Include loop: the file is already being read."));
}

TEST(ConfigHostile, UnclosedParenthesisAtTheEnd) {
    TempDir dir;
    WriteFile(dir / "pondel.cfg", kAddress + "SysopName: \"Joe\" (\n\n\n");
    RunResult r = RunPondel(dir.path(), {"-c", "pondel.cfg"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(AfterBanner(r.out), Report("pondel.cfg", 2, "SysopName: \"Joe\" (", -1, "Missed ')' of comment."));
}

// The value comes in through %PONDEL_BIG% from the environment. The expected output is the
// internal error message by itself, without a heading for file and line.
TEST(ConfigHostile, HundredKilobyteVariable) {
    TempDir dir;
    WriteFile(dir / "pondel.cfg", kAddress + "SysopName: \"%PONDEL_BIG%\"\n");
    RunResult r = RunPondel(dir.path(), {"-c", "pondel.cfg"}, {{"PONDEL_BIG", std::string(100 * 1024, 'v')}});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(AfterBanner(r.out), "Internal error #1. Please, contact with author!\n");
}

// A missing file and one that exists but cannot be opened give different messages; the directory
// '.' stands for the second kind. The run without arguments shows the default name pondel.cfg.
TEST(ConfigHostile, MissingAndUnopenableFiles) {
    TempDir dir;
    RunResult r = RunPondel(dir.path(), {"-c", "missing.cfg"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(AfterBanner(r.out), "Configuration file 'missing.cfg' not found.\n");
    r = RunPondel(dir.path(), {});
    EXPECT_EQ(AfterBanner(r.out), "Configuration file 'pondel.cfg' not found.\n");
    r = RunPondel(dir.path(), {"-c", "."});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(AfterBanner(r.out), "Unable to open configuration file '.'.\n");
}

// ---- Accepted configurations and the LogLevel 5 dump ----

struct AcceptedCase {
    // Becomes part of the test name, under the same rules as in ErrorCase.
    const char* name;
    std::string config;                     // after the own-address and LogLevel lines
    std::vector<std::string> dumpLines;     // whole lines expected in the dump, in this order
};

class ConfigAccepted : public ::testing::TestWithParam<AcceptedCase> {};

// Runs an accepted configuration and looks for its dump lines in the output. LogLevel 5 is needed
// because RunMainLoop prints the scan directories only above 4. TimeStampFile has to be set before
// the schedules, and the fixed clock keeps the dates in the dump the same from run to run.
TEST_P(ConfigAccepted, DumpsTheScanDirsBeforeScanning) {
    const AcceptedCase& c = GetParam();
    TempDir dir;
    MakeFiles(dir, {{"net", "/"}, {"in", "/"}, {"t.tpl", "@FromName\n"}, {"ts", ""},
                    {"inc.cfg", "\\ included\nMaxAttachSize: 100\n"}});
    WriteFile(dir / "pondel.cfg", kAddress + "LogLevel: 5\nTimeStampFile: \"ts\"\n" + c.config);
    RunResult r = RunPondel(dir.path(), {"-c", "pondel.cfg"}, kFixedClock);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("\nError in"), std::string::npos) << r.out;
    size_t at = r.out.find("ScanDir.Print()\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    const size_t scanning = r.out.find("Scanning message base");
    // The scan message need not appear, for instance when no base is scanned; where it does, the
    // dump must come first.
    if (scanning != std::string::npos) {
        EXPECT_LT(at, scanning);
    }
    for (const std::string& line : c.dumpLines) {
        size_t found = r.out.find("\n" + line + "\n", at);
        ASSERT_NE(found, std::string::npos) << "missing: " << line << "\n" << r.out;
        // found is the newline before the line, so the next search starts at the line's first
        // character. The newline that ends this line can then also open the next one, which lets
        // neighbouring lines both match, and the order is enforced.
        at = found + 1;
    }
}

// The dates follow from the fixed clock, Wednesday 13 March 2024. A range over midnight is split
// in two, and its last minute counts whole: 23:00-01:00 gives 23:00:00 to 23:59:59 and 00:00:00 to
// 01:00:59. 'p.06:00' gives four times from 00:00 to 18:00. 'Weekly 5-1' wraps round the week's
// end into Friday to Saturday, 15 and 16 March, and Sunday to Monday, 10 and 11 March. The minus
// in '-a p' covers both flags, printed as '-p-a'. inc.cfg sets MaxAttachSize, without which the
// 'A' flag would be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigAccepted,
    ::testing::Values(
        AcceptedCase{"ScanDirOptions", "ScanDir: \"net\" Renumber Flag \"!stop.flg\"\nMaxAge: 3\nLoopStr: \"loop\"\n"
                     "FileInbound: \"in\"\n",
                     {"Base: 'net/'", "Renumber: YES", "Unpack: NO", "MaxAge: 3", "LoopStr: 'loop'",
                      "FileInbound: 'in/'", "FlagFile: '!stop.flg'", "Times: Always", "ScanDir without masks and actions"}},
        AcceptedCase{"DailyScheduleWithRangeOverMidnight", "ScanDir: \"net\" Daily 10:00 23:00-01:00\n",
                     {"Times: #13 Mar 24  10:00:00# #13 Mar 24  23:00:00-13 Mar 24  23:59:59# "
                      "#13 Mar 24  00:00:00-13 Mar 24  01:00:59# "}},
        AcceptedCase{"PeriodicAndWeekly", "ScanDir: \"net\" Daily p.06:00 Weekly 3\n",
                     {"Times: #13 Mar 24  00:00:00# #13 Mar 24  06:00:00# #13 Mar 24  12:00:00# "
                      "#13 Mar 24  18:00:00# #13 Mar 24  00:00:00# "}},
        AcceptedCase{"HooksAndLowerCaseKeywords",
                     "scandir: @beforeroute flag \"b.flg\"\nmask: \"Joe\" * * 2:5020/1.* * -a p\n"
                     "action: display \"x\"\n",
                     {"Base: '--NONE--'", "FlagFile: 'b.flg'", "Mask: \"Joe\" *:*/*.* \"*\" 2:5020/1.* \"*\" -p-a"}},
        AcceptedCase{"MasksOfEveryKindWithComments",
                     "Include: \"inc.cfg\"\nScanDir: \"net\"\n(a comment\nover lines)\n"
                     "Mask: * 2:*/*.* \"Sysop\" @ \"~hello\" A 2 \\ loop count\n"
                     "*KludgeMask: \"MSGID\" * !3\nAction: Route Crash 2:5020/2 [ Weekly 5-1 ]\n"
                     "+BodyMask: \"text\" * 65535\nAction: Move \"in\"\n",
                     {"Mask: \"*\" 2:*/*.* \"Sysop\" @:@/@.@ \"~hello\" +A+2", "*KludgeMask: \"MSGID\" \"*\" !3",
                      "#15 Mar 24  00:00:00-16 Mar 24  23:59:59# #10 Mar 24  00:00:00-11 Mar 24  23:59:59# ",
                      "+BodyMask: \"text\" * 65535", "Always"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
