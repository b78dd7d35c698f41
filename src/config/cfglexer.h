// The configuration lexer: lines split into keywords, numbers, quoted
// strings and single characters; comments; Include: files; error reports.
#pragma once
#include <cstdint>
#include <span>
#include <string>

/// Writes the three-line error report (file and line, the line, a caret under
/// the lexer's position with the message); "parse error" is shown as the
/// syntax-error text. Always returns 0.
int ConfigError(const std::string& message);

/// Makes fileName the file being read (the one reading it before waits
/// below); -1 when it is missing or cannot be opened (reported at level 100).
int OpenConfigFile(const std::string& fileName);
/// Goes back to the file that was being read before the last OpenConfigFile,
/// at its next line.
void CloseConfigFile();
/// The checks of an Include: name (present, readable, no loop, nesting
/// within kMaxIncludeDepth); -1 after the configuration error.
int CheckIncludeFile(const std::string& name);

/// While set, words are never looked up as keywords (mask flag letters).
void SetNoKeywordLookup(bool on);

/// The deepest Include: nesting accepted; deeper is a configuration error.
inline constexpr int kMaxIncludeDepth = 64;


// ---- The parser's side (cfgparser.y) ----

/// Value of the token last returned by NextToken.
struct LexValue {
    int32_t number = 0;
    int text = -1;  // STRING: index for TokenText
};

/// A keyword as the grammar knows it: its text and its token code.
struct Keyword {
    const char* text;
    int token;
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
int NextToken(LexValue& value, std::span<const Keyword> keywords);
/// The expanded text of a STRING token of the statement being read.
const std::string& TokenText(int index);
/// Adds a text to the statement's texts (fields written as "*", "$", "%").
int AddTokenText(const std::string& text);
/// Forgets the texts of the finished statement.
void ForgetTokenTexts();
/// The parser's error: a syntax error, a lexical error the lexer noted, or
/// the stack overflow; reported with ConfigError.
void ReportParserError(const char* parserMessage);
