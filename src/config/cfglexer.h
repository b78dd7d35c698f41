// The configuration lexer: lines split into keywords, numbers, quoted
// strings and single characters; comments; Include: files; error reports.
// Its state belongs to the reading (ConfigReader), and every function is
// given it.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

/// A keyword as the grammar knows it: its text and its token code.
struct Keyword {
    const char* text;
    int token;
};

/// The grammar's keyword table (cfgparser.y), read-only: what the lexer is
/// given with every token asked for.
std::span<const Keyword> ConfigKeywords();

struct FileContext;  // one file being read

enum class LexMark { Char, Keyword, Eol, Eof };

/// A character, keyword, line end or file end read by the state machine.
struct LexRead {
    LexMark mark = LexMark::Eol;
    int value = 0;  // the byte (0..255) or the keyword's token
};

/// Where a parenthesised comment began, for the report when it never ends.
struct CommentStart {
    std::string lineText;
    int lineNumber = 0;
    size_t position = 0;
};

/// The files being read (Include: keeps the outer ones below) and the state
/// machine's position.
struct LexerState {
    LexerState();
    ~LexerState();
    LexerState(const LexerState&) = delete;
    LexerState& operator=(const LexerState&) = delete;

    std::span<const Keyword> keywords;  // the grammar's, given with every token asked for
    std::vector<std::unique_ptr<FileContext>> files;
    int state = 0;
    LexRead last;
    bool lineDue = true;
    bool noKeywordLookup = false;
    int64_t number = 0;
    bool numberTooBig = false;
    size_t stringStart = 0;
    std::string rawString;
    CommentStart comment;
    bool unclosedComment = false;
    bool readFailed = false;
    size_t readStart = 0;   // where the character or keyword last read began
    size_t tokenStart = 0;  // where the token last returned began, for error reports
};

/// Writes the three-line error report (file and line, the line, a caret under
/// the lexer's position with the message); "parse error" is shown as the
/// syntax-error text.
void ReportConfigError(const LexerState& lexer, const std::string& message);

/// Makes fileName the file being read (the one reading it before waits
/// below); false when it is missing or cannot be opened (reported at level 100).
bool OpenConfigFile(LexerState& lexer, const std::string& fileName);
/// Goes back to the file that was being read before the last OpenConfigFile,
/// at its next line.
void CloseConfigFile(LexerState& lexer);
/// The checks of an Include: name (present, readable, no loop, nesting
/// within kMaxIncludeDepth); false after the configuration error.
bool CheckIncludeFile(const LexerState& lexer, const std::string& name);

/// While set, words are never looked up as keywords (mask flag letters).
void SetNoKeywordLookup(LexerState& lexer, bool on);

/// The deepest Include: nesting accepted; deeper is a configuration error.
inline constexpr int kMaxIncludeDepth = 64;


// ---- The parser's side (cfgparser.y) ----

/// Value of the token last returned by NextToken.
struct LexValue {
    int32_t number = 0;
    int text = -1;  // STRING: index for TokenText
};

/// NextToken's answers besides keywords (the grammar's own codes) and single
/// characters (their byte value); negative, so they never meet either.
enum LexToken : int {
    kLexEnd = 0,
    kLexNumber = -1,
    kLexString = -2,
    kLexEol = -3,
    kLexBadString = -4,
    kLexBadToken = -5,
};

/// Runs the state machine to the next token: a LexToken, a character, or the
/// token of the word's entry in keywords (compared without regard to case).
int NextToken(LexerState& lexer, LexValue& value, std::span<const Keyword> keywords);
/// The expanded text of a STRING token of the statement being read.
const std::string& TokenText(const LexerState& lexer, int index);
/// Adds a text to the statement's texts (fields written as "*", "$", "%").
int AddTokenText(LexerState& lexer, const std::string& text);
/// Forgets the texts of the finished statement.
void ForgetTokenTexts(LexerState& lexer);
/// The parser's error: a syntax error, a lexical error the lexer noted, or
/// the stack overflow; reported with ReportConfigError. A syntax error is
/// followed by detail (what was found, what was wanted) when one is given,
/// and by the pointer to the manual page.
void ReportParserError(LexerState& lexer, const char* parserMessage, const std::string& detail = "");
/// The syntax-error report of a statement handler that refuses a value the
/// grammar accepted (an address number above 65535, "%.1"), with its detail.
void ReportSyntaxError(const LexerState& lexer, const std::string& detail);
/// The text of the token last returned, as written: a word, a number, a
/// quoted string; empty at the end of a line or file.
std::string LastTokenText(const LexerState& lexer);
/// Where the lexer stands: the file's name as written and the line number;
/// false when no file is open.
bool CurrentPlace(const LexerState& lexer, std::string& file, int& line);
