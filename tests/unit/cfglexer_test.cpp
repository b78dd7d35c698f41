// The configuration lexer seen through ReadConfig: keywords, comments,
// strings and their expansion, numbers, Include: and the error report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cfglexer.h"
#include "config.h"
#include "scanlist.h"
#include "configfixture.h"
#include "log.h"
#include "ownaddr.h"
#include "settings.h"
#include "testutil.h"

namespace {

// Tests compare against this text exactly, and WithoutDetail searches for it to find where the
// extra lines begin.
const char* kSyntax = "Syntax error. Please, refer to documentation.";

/// Runs each test in a fresh directory with nothing read yet.
class ConfigLexer : public ConfigFileTest {
protected:
    static std::string Report(const std::string& file, int line, const std::string& text, size_t column,
                              const std::string& message) {
        // The column is the number of spaces before the caret, so column 1 puts it under the
        // second character of the quoted line. The comparison is exact from the leading newline to
        // the last one.
        return "\nError in '" + file + "' Line: " + std::to_string(line) + "\n" + text + "\n" +
               std::string(column, ' ') + "^ " + message + "\n";
    }
    /// The report without the two lines a syntax error adds (what was found
    /// and wanted, the manual page): the e2e tests hold those.
    static std::string WithoutDetail(const std::string& out) {
        // If either marker is absent the output comes back unchanged, so an unexpected report
        // still fails the comparison and is shown whole.
        const std::string syntax = std::string(kSyntax) + "\n";
        const size_t at = out.find(syntax);
        if (at == std::string::npos) return out;
        const size_t detail = at + syntax.size();
        const size_t see = out.find("See pondel.cfg(5).\n", detail);
        if (see == std::string::npos) return out;
        // The 19 is the length of "See pondel.cfg(5).\n" with its newline. The two must change
        // together, or the cut ends in the wrong place.
        return out.substr(0, detail) + out.substr(see + 19);
    }
};

TEST_F(ConfigLexer, KeywordsAreFoundWhateverTheirCase) {
    ASSERT_TRUE(Read("address: 2:5020/1\nSYSOPNAME: \"Joe\"\nlOgLeVeL: 3\nuseownzone\n")) << out_;
    EXPECT_EQ(config_.setup.addresses.Main(), FtnAddress(2, 5020, 1, 0));
    EXPECT_EQ(config_.setup.settings.sysopName, "Joe");
    EXPECT_EQ(config_.setup.settings.logLevel, 3);
    EXPECT_TRUE(config_.setup.settings.useOwnZone);
    EXPECT_EQ(out_, "");
}

struct SyntaxCase {
    const char* name;
    std::string line;  // the second line of the file, after a valid first one
    size_t column;     // where the caret stands
};

class ConfigLexerSyntax : public ConfigLexer, public ::testing::WithParamInterface<SyntaxCase> {};

TEST_P(ConfigLexerSyntax, IsReportedUnderTheTokenThatDoesNotFit) {
    const SyntaxCase& c = GetParam();
    // The third line is valid by itself. Its value staying empty shows that reading stops at the
    // bad line instead of skipping it.
    EXPECT_FALSE(Read("Address: 2:5020/1\n" + c.line + "\nSysopName: \"never read\"\n"));
    EXPECT_EQ(WithoutDetail(out_), Report("p.cfg", 2, c.line, c.column, kSyntax));
    EXPECT_EQ(config_.setup.settings.sysopName, "");
}

// The caret stands just past the piece taken last. In "LogLevel: 3 x" the x has index 12 and the
// column is 13; 2147483648, one above the largest int32, is taken whole and ends at 20. A keyword
// glued to its value is not recognised, so the error comes after its first letter, at column 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLexerSyntax,
    ::testing::Values(
        SyntaxCase{"KeywordGluedToQuote", "SysopName:\"Joe\"", 1},
        SyntaxCase{"StringNotClosed", "SysopName: \"Joe", 15},
        SyntaxCase{"NumberThenKeyword", "LogLevel: 3Route", 12},
        SyntaxCase{"JunkAfterStatement", "LogLevel: 3 x", 13},
        SyntaxCase{"NumberAboveInt32", "LogLevel: 2147483648", 20},
        SyntaxCase{"HighByteOutsideString", "SysopName: \xe9", 12},
        SyntaxCase{"PercentDotNotZero", "Address: %.1", 12},
        SyntaxCase{"AddressNumberAbove65535", "Aka: 2:70000/1 *", 13},
        SyntaxCase{"KeywordNotAWholeWord", "LogLevel:3", 1},
        SyntaxCase{"ActionWordGlued", "Action:Delete", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigLexer, ZeroByteIsNotText) {
    // The explicit length keeps the zero byte, at which a plain literal would be cut: 18 bytes for
    // the first line and 19 for the second make 37. The reported text stops before that byte, but
    // the column counts it: 15 characters are shown and the caret is at 16.
    EXPECT_FALSE(Read(std::string("Address: 2:5020/1\nSysopName: \"a\" \0 x\n", 37)));
    EXPECT_EQ(WithoutDetail(out_), Report("p.cfg", 2, "SysopName: \"a\" ", 16, kSyntax));
    Fresh();
    // The same inside quotes: 18 and 17 bytes make 35. Thirteen characters are shown, and the
    // caret at 14 is again one past the zero byte.
    EXPECT_FALSE(Read(std::string("Address: 2:5020/1\nSysopName: \"a\0b\"\n", 35)));
    EXPECT_EQ(WithoutDetail(out_), Report("p.cfg", 2, "SysopName: \"a", 14, kSyntax));
}

TEST_F(ConfigLexer, HighBytesInsideStringsAndCommentsAreText) {
    // The backslash comment runs to the end of its line, the other to its closing parenthesis.
    // Outside these and strings a high byte is a syntax error, as the HighByteOutsideString case
    // shows.
    ASSERT_TRUE(Read("Address: 2:5020/1\nSysopName: \"\xc0\xe9\" \\ \xff\xfe\n(\xfa)\n")) << out_;
    EXPECT_EQ(config_.setup.settings.sysopName, "\xc0\xe9");
}

TEST_F(ConfigLexer, CommentsEndAStatementOrSpanLines) {
    // A parenthesised comment may stand between a keyword and its value, even across a newline, so
    // LogLevel takes its 3 from the following line.
    ASSERT_TRUE(Read("\\ a comment line\n"
                     "Address: 2:5020/1 \\ the rest is comment\n"
                     "LogLevel: (a comment\n"
                     "that closes later) 3\n"
                     "SysopName: (between) \"Joe\"\n"
                     "   \t\n"))
        << out_;
    EXPECT_EQ(config_.setup.settings.logLevel, 3);
    EXPECT_EQ(config_.setup.settings.sysopName, "Joe");
}

TEST_F(ConfigLexer, ErrorAfterACommentThatSpansLinesShowsTheLaterLine) {
    // 70000 is a well-formed number that fails a range check, so the report has no syntax detail
    // to strip. The caret is at column 10, the end of "two) 70000", on the line reached and not
    // the one where the statement began.
    EXPECT_FALSE(Read("Address: 2:5020/1\nLogLevel: (one\ntwo) 70000\n"));
    EXPECT_EQ(out_, Report("p.cfg", 3, "two) 70000", 10, "Parameter must be a number between 0 and 65535."));
}

TEST_F(ConfigLexer, UnclosedParenthesisIsReportedWhereItOpened) {
    EXPECT_FALSE(Read("Address: 2:5020/1\nLogLevel: 3 (no end\n\nSysopName: \"x\"\n"));
    EXPECT_EQ(out_, Report("p.cfg", 2, "LogLevel: 3 (no end", 13, "Missed ')' of comment."));
}

TEST_F(ConfigLexer, CarriageReturnsAndMissingLastNewlineAreFine) {
    // The closing quote is the last byte of the file, so the final statement must be completed by
    // the end of input.
    ASSERT_TRUE(Read("Address: 2:5020/1\r\nLogLevel: 4\r\nSysopName: \"Joe\"")) << out_;
    EXPECT_EQ(config_.setup.settings.logLevel, 4);
    EXPECT_EQ(config_.setup.settings.sysopName, "Joe");
}

struct ExpansionCase {
    const char* name;
    std::string written;
    std::string expected;
};

class ConfigLexerExpansion : public ConfigLexer, public ::testing::WithParamInterface<ExpansionCase> {};

TEST_P(ConfigLexerExpansion, ExpandsOnceWhenTheStringEnds) {
    // The environment must be ready before Read, because expansion happens during it. The name
    // "41" is also a hex code, so giving it a value shows that variables are tried before hex.
    setenv("PONDEL_LEX_DIR", "C:\\FIDO", 1);
    setenv("41", "not hex", 1);
    unsetenv("PONDEL_LEX_NONE");
    ASSERT_TRUE(Read("Address: 2:5020/1\nSysopName: \"" + GetParam().written + "\"\n")) << out_;
    EXPECT_EQ(config_.setup.settings.sysopName, GetParam().expected);
    // The environment belongs to the whole process, so this name would otherwise reach later
    // tests.
    unsetenv("41");
}

// In "%4a%oe" no variable is found, so 4a is read as hex, byte 0x4a is J and the result is "Joe".
// In "ab%0%cd" the zero byte ends the text and "cd" is lost. A name that is neither a variable nor
// hex becomes nothing, while a percent sign without a partner stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLexerExpansion,
    ::testing::Values(ExpansionCase{"VariableThenPath", "%PONDEL_LEX_DIR%\\pondel.ndl", "C:\\FIDO\\pondel.ndl"},
                      ExpansionCase{"HexName", "%4a%oe", "Joe"},
                      ExpansionCase{"VariableBeforeHex", "%41%", "not hex"},
                      ExpansionCase{"UnknownNameDisappears", "a%PONDEL_LEX_NONE%b", "ab"},
                      ExpansionCase{"TwoPercentSigns", "100%%", "100%"},
                      ExpansionCase{"LonePercent", "50% off", "50% off"},
                      ExpansionCase{"BackslashIsText", "\\x\\", "\\x\\"},
                      ExpansionCase{"HexZeroEndsTheText", "ab%0%cd", "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigLexer, HugeVariableEndsTheProgramWithTheInternalError) {
    setenv("PONDEL_LEX_BIG", std::string(100000, 'x').c_str(), 1);
    WriteFile(dir_ / "p.cfg", "Address: 2:5020/1\nSysopName: \"%PONDEL_LEX_BIG%\"\n");
    // The block runs in a child process, so its exit does not end the test run. If ReadConfig
    // returned, exit(0) would give status 0 and the expected 255 would not match. The empty
    // pattern accepts whatever is on stderr.
    EXPECT_EXIT(
        {
            ReadConfig("p.cfg", config_);
            exit(0);
        },
        ::testing::ExitedWithCode(255), "");
    unsetenv("PONDEL_LEX_BIG");
}

TEST_F(ConfigLexer, StringsFillingTheLineBufferEndTheProgram) {
    // Two strings whose expansions together pass the 4096-byte string buffer.
    setenv("PONDEL_LEX_HALF", std::string(2500, 'x').c_str(), 1);
    // One expansion of 2500 bytes would fit; the second brings the total to 5000. The strings of a
    // line therefore have to be counted together, not one by one.
    WriteFile(dir_ / "p.cfg", "Semaphore: 1 \"%PONDEL_LEX_HALF%\" \"%PONDEL_LEX_HALF%\"\n");
    EXPECT_EXIT(
        {
            ReadConfig("p.cfg", config_);
            exit(0);
        },
        ::testing::ExitedWithCode(255), "");
    unsetenv("PONDEL_LEX_HALF");
}

TEST_F(ConfigLexer, LongLinesAreReadInPiecesCountedAsLines) {
    std::string piece(4095, ' ');
    EXPECT_FALSE(Read("Address: 2:5020/1\n" + piece + "x\n"));
    EXPECT_EQ(WithoutDetail(out_), Report("p.cfg", 3, "x", 1, kSyntax));
}

TEST_F(ConfigLexer, IncludedFileKeepsItsOwnLineNumbersAndTheOuterGoesOn) {
    WriteFile(dir_ / "inc.cfg", "\\ included\nLogLevel: 4\n");
    ASSERT_TRUE(Read("Address: 2:5020/1\nInclude: \"inc.cfg\"\nSysopName: \"Joe\"\n")) << out_;
    EXPECT_EQ(config_.setup.settings.logLevel, 4);
    EXPECT_EQ(config_.setup.settings.sysopName, "Joe");

    Fresh();
    EXPECT_FALSE(Read("Address: 2:5020/1\nInclude: \"inc.cfg\"\n\nLogLevel: 5\n"));
    EXPECT_EQ(out_, Report("p.cfg", 4, "LogLevel: 5", 11, "LogLevel already set."));

    Fresh();
    // An error in an included file stops the outer one as well, so the SysopName after the Include
    // stays empty.
    WriteFile(dir_ / "bad.cfg", "\n\nLogLevel: x\n");
    EXPECT_FALSE(Read("Address: 2:5020/1\nInclude: \"bad.cfg\"\nSysopName: \"Joe\"\n"));
    EXPECT_EQ(WithoutDetail(out_), Report("bad.cfg", 3, "LogLevel: x", 11, kSyntax));
    EXPECT_EQ(config_.setup.settings.sysopName, "");
}

TEST_F(ConfigLexer, IncludeFailures) {
    struct Case {
        std::string line;
        std::string message;
    };
    WriteFile(dir_ / "self.cfg", "Include: \"p.cfg\"\n");
    // These failures are found once the name has been read, so the caret stands at the end of the
    // line. The name "." exists but is a directory, and gets the same message as a missing file.
    for (const Case& c : {Case{"Include: \"\"", "Missed parameter: Include file name."},
                          Case{"Include: \"missing.cfg\"", "File is not exists."},
                          Case{"Include: \".\"", "File is not exists."}}) {
        Fresh();
        EXPECT_FALSE(Read("Address: 2:5020/1\n" + c.line + "\n"));
        EXPECT_EQ(out_, Report("p.cfg", 2, c.line, c.line.size(), c.message));
    }
    Fresh();
    // p.cfg includes self.cfg, which includes p.cfg while it is still open. The error belongs to
    // the inner file, whose Include closes the loop.
    EXPECT_FALSE(Read("Address: 2:5020/1\nInclude: \"self.cfg\"\n"));
    EXPECT_EQ(out_, Report("self.cfg", 1, "Include: \"p.cfg\"", 16, "Include loop: the file is already being read."));
}

TEST_F(ConfigLexer, NestingDeeperThanTheLimitIsRefused) {
    // The chain is longer than the limit, so reading must be stopped by the depth check and not by
    // a missing file.
    const int files = kMaxIncludeDepth + 10;
    for (int i = 0; i < files; ++i)
        WriteFile(dir_ / ("n" + std::to_string(i) + ".cfg"), "Include: \"n" + std::to_string(i + 1) + ".cfg\"\n");
    EXPECT_FALSE(Read("Include: \"n0.cfg\"\n"));
    // p.cfg counts as the first file and n0 as the second. With a limit of 5, the open files would
    // be p.cfg and n0 to n3, so n3 (5 - 2) would be refused when it includes n4 (5 - 1).
    const std::string last = "n" + std::to_string(kMaxIncludeDepth - 2);
    const std::string line = "Include: \"n" + std::to_string(kMaxIncludeDepth - 1) + ".cfg\"";
    EXPECT_EQ(out_, Report(last + ".cfg", 1, line, line.size(),
                           "Too many nested includes. Max nesting is a " + std::to_string(kMaxIncludeDepth) +
                               " files."));
}

TEST_F(ConfigLexer, MissingOrUnreadableFiles) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ReadConfig("nothing.cfg", config_));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Configuration file 'nothing.cfg' not found.\n");
    testing::internal::CaptureStdout();
    // A directory exists but cannot be read as a file, so the message differs from the one for a
    // missing name. Both go to stdout without a line or caret, as no text has been read.
    EXPECT_FALSE(ReadConfig(".", config_));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to open configuration file '.'.\n");
}

TEST_F(ConfigLexer, ParserStackOverflowIsItsOwnError) {
    EXPECT_FALSE(Read("ScanDir: \".\"\nMask: \"a\" 2:5020/1.2 \"b\" 2:5020/1.3 \"c\" a b c d e f\n", 5));
    // Just the caret and message are looked for, so the place where the stack runs out may move
    // without failing the test.
    EXPECT_NE(out_.find("^ parser stack overflow\n"), std::string::npos) << out_;
}

TEST_F(ConfigLexer, OnlyTheFirstErrorIsReported) {
    // Both lines are wrong in the same way. The comparison covers the rest of the output, so a
    // second report would make it fail.
    EXPECT_FALSE(Read("LogLevel: x\nLogLevel: y\n"));
    EXPECT_EQ(WithoutDetail(out_), Report("p.cfg", 1, "LogLevel: x", 11, kSyntax));
}

}  // namespace
