// The configuration lexer: lines split into keywords, numbers, quoted
// strings and single characters; comments; Include: files; error reports.
#pragma once
#include <cstdint>
#include <string>

/// Writes the three-line error report (file and line, the line, a caret under
/// the lexer's position with the message); "parse error" is shown as the
/// syntax-error text. Always returns 0.
int ConfigError(const std::string& message);

/// Reads one configuration file with the grammar, inside the current parse:
/// 0 accepted, 1 a syntax or statement error, 2 parser stack overflow,
/// -1 the file is missing or cannot be opened (reported at level 100).
int ReadConfigFile(const std::string& fileName);

/// The Include: statement: reads the file in the middle of the current one
/// and restores the reading context; -1 after the failure was reported.
int IncludeFile(const std::string& name);

/// While set, words are never looked up as keywords (mask flag letters).
void SetNoKeywordLookup(bool on);

/// The deepest Include: nesting accepted; deeper is a configuration error.
inline constexpr int kMaxIncludeDepth = 64;

/// Entries the parser stack may hold (10000); a variable so tests can lower it.
extern int gConfigParserMaxDepth;

// ---- The parser's side (cfgparser.y) ----

/// Value of the token last returned by NextToken.
struct LexValue {
    int32_t number = 0;
    int text = -1;  // STRING: index for TokenText
};

/// Runs the state machine to the next token (a token code of the grammar).
int NextToken(LexValue& value);
/// The expanded text of a STRING token of the statement being read.
const std::string& TokenText(int index);
/// Adds a text to the statement's texts (fields written as "*", "$", "%").
int AddTokenText(const std::string& text);
/// Forgets the texts of the finished statement.
void ForgetTokenTexts();
/// The parser's error: a syntax error, a lexical error the lexer noted, or
/// the stack overflow; reported with ConfigError.
void ReportParserError(const char* parserMessage);
