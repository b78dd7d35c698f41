/*
 * Turns configuration text into tokens, one for each call of NextToken, and reports errors at the
 * place reached. Bytes pass from ReadLine through ReadChar, which can take a whole keyword at
 * once, into the numbered states of NextToken; the state and the item read ahead stay in
 * LexerState between calls. Open files form a stack whose top is the one being read:
 * OpenConfigFile must succeed before tokens come, and CloseConfigFile goes back to the file below.
 * String values stay with their file and are fetched by index until ForgetTokenTexts drops them.
 */
#include "cfglexer.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "checkpoint.h"
#include "log.h"
#include "platform.h"

namespace {

constexpr size_t kLineBufferSize = 4096;    // a line holds at most 4095 characters
constexpr size_t kStringBufferSize = 4096;  // all strings of one line, each with its zero
// The largest int32_t, so the cast at the end of ReadNumber loses nothing.
constexpr int32_t kNumberLimit = 0x7FFFFFFF;
constexpr const char* kSyntaxError = "Syntax error. Please, refer to documentation.";
constexpr const char* kSeeManual = "See pondel.cfg(5).";
constexpr const char* kStringOverflow = "Internal error #1. Please, contact with author!";

}  // namespace

/// One file being read; Include: keeps the outer ones on a stack.
struct FileContext {
    std::string name;  // as written, for error reports
    FILE* file = nullptr;
    // Device and inode together identify the file whatever name it was opened by; CheckIncludeFile
    // compares them to find a loop.
    dev_t device = 0;
    ino_t inode = 0;
    // 0 until the first line is read. A line longer than the buffer arrives in pieces, and each
    // piece counts as a line.
    int lineNumber = 0;
    char line[kLineBufferSize] = {};
    size_t lineLength = 0;  // bytes of the line after its end was cut
    size_t position = 0;    // next character to read
    size_t stringFill = 0;  // bytes the line's strings take, each with its zero
    // Set by ReadLine and kept, so that ReportParserError can tell a failed read from a syntax
    // error.
    bool readError = false;
    // Held per file, so strings of an included file get indexes of their own and leave those of
    // the outer statement alone.
    std::vector<std::string> texts;  // STRING values of the statement being read

    // Runs when the file leaves the stack and also when OpenConfigFile gives up halfway, where
    // file may still be null.
    ~FileContext() {
        if (file != nullptr) fclose(file);
    }
};

// Defined here because the header only declares FileContext, and destroying its unique_ptr needs
// the complete type.
LexerState::LexerState() = default;
LexerState::~LexerState() = default;

namespace {

// Because exit does not unwind the callers, destructors of their local objects do not run.
[[noreturn]] void LexerFatal(const char* text) {
    gLog.Line(100) << text << '\n';
    exit(255);
}

// Null when no file is open. The state functions use the result unchecked and rely on NextToken
// having tested it.
FileContext* CurrentFile(const LexerState& lexer) { return lexer.files.empty() ? nullptr : lexer.files.back().get(); }

bool EqualNoCase(std::string_view a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        // tolower is undefined for negative values other than EOF, which a plain char of 128 and
        // more can be; hence the casts.
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Reads up to 4095 bytes of the next line, stopping after a newline; then cuts
// the line at its last newline and at its last carriage return. False at the end.
bool ReadLine(FileContext& f) {
    CheckPoint = 31010;
    size_t n = 0;
    int c = EOF;
    // The room is tested before getc, so no byte is taken from the file that cannot be stored; one
    // place stays free for the closing zero.
    while (n < kLineBufferSize - 1 && (c = getc(f.file)) != EOF) {
        f.line[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (c == EOF && ferror(f.file)) f.readError = true;
    // A last line without a newline still counts as a line; the end is told only when nothing at
    // all was read.
    if (n == 0) return false;
    size_t length = n;
    for (size_t i = length; i > 0; --i) {
        if (f.line[i - 1] == '\n') {
            length = i - 1;
            break;
        }
    }
    // With "abc\r\n" 5 bytes are read, the newline cuts the length to 4 and the carriage return
    // cuts it to 3.
    for (size_t i = length; i > 0; --i) {
        if (f.line[i - 1] == '\r') {
            length = i - 1;
            break;
        }
    }
    f.line[length] = '\0';
    f.lineLength = length;
    return true;
}

// The keyword that the blank-delimited word at the position spells, or 0;
// end receives the position just past the word.
int KeywordAt(const LexerState& lexer, const FileContext& f, size_t& end) {
    // The word runs up to a blank, so punctuation touching it is part of it: a keyword "ab" is not
    // found in "ab,c".
    end = f.position;
    while (end < f.lineLength && f.line[end] != ' ' && f.line[end] != '\t' && f.line[end] != '\0') ++end;
    std::string_view word(f.line + f.position, end - f.position);
    if (word.empty()) return 0;
    for (const Keyword& k : lexer.keywords) {
        if (EqualNoCase(word, k.text)) return k.token;
    }
    return 0;
}

// The character source of the state machine.
LexRead ReadChar(LexerState& lexer, bool keywordLookup) {
    // Needs an open file.
    FileContext& f = *CurrentFile(lexer);
    // A new line is fetched only on the read after a line end was delivered, so until then error
    // reports still have the old line to show.
    if (lexer.lineDue) {
        if (!ReadLine(f)) {
            if (f.readError) lexer.readFailed = true;
            return {LexMark::Eof, 0};
        }
        ++f.lineNumber;
        lexer.lineDue = false;
        f.position = 0;
        // The space for strings starts afresh with each line, while texts lives on until the
        // statement is finished.
        f.stringFill = 0;
    }
    // An empty line comes straight here, and a last line without a newline also gives a line end
    // before the file end.
    if (f.position >= f.lineLength) {
        lexer.lineDue = true;
        return {LexMark::Eol, 0};
    }
    lexer.readStart = f.position;
    // The lookup is tried at whatever position the reading has reached, not just after a blank:
    // with a keyword "ab", the text "xab" gives the character x and then the keyword.
    if (keywordLookup && !lexer.noKeywordLookup) {
        size_t end = 0;
        int token = KeywordAt(lexer, f, end);
        if (token != 0) {
            f.position = end;
            return {LexMark::Keyword, token};
        }
    }
    return {LexMark::Char, static_cast<unsigned char>(f.line[f.position++])};
}

bool IsChar(const LexRead& r, int c) { return r.mark == LexMark::Char && r.value == c; }

// The mark must be tested too, since the value of a Keyword read is a token code and not a byte.
bool IsDigit(const LexRead& r) { return r.mark == LexMark::Char && r.value >= '0' && r.value <= '9'; }

// Expects a hexadecimal digit; ExpandString checks the whole name with isxdigit first.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// Appends piece unless the string would outgrow the string buffer.
void AppendBounded(std::string& out, std::string_view piece, size_t limit) {
    // The first test keeps limit - piece.size() from wrapping below zero in the second.
    if (piece.size() > limit || out.size() > limit - piece.size()) LexerFatal(kStringOverflow);
    out.append(piece);
}

// %% gives %, %NAME% the variable's value or, for a hexadecimal name, that
// character; an unknown name disappears; a lone % stays. The result is cut
// at a zero character, as a C string would be.
std::string ExpandString(const std::string& raw, size_t limit) {
    CheckPoint = 31020;
    std::string out;
    size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] != '%') {
            AppendBounded(out, std::string_view(&raw[i], 1), limit);
            ++i;
            continue;
        }
        // Tested before the search for a closing sign, so the name found below is never empty.
        if (i + 1 < raw.size() && raw[i + 1] == '%') {
            AppendBounded(out, "%", limit);
            i += 2;
            continue;
        }
        // Without a closing sign the rest is copied as it stands, so "100%" stays "100%".
        size_t close = raw.find('%', i + 1);
        if (close == std::string::npos) {
            AppendBounded(out, std::string_view(raw).substr(i), limit);
            break;
        }
        std::string name = raw.substr(i + 1, close - i - 1);
        i = close + 1;
        // The environment goes first: a variable named 41 hides the character 0x41. Its value is
        // copied as it is and not expanded again.
        if (const char* value = getenv(name.c_str())) {
            AppendBounded(out, value, limit);
            continue;
        }
        bool hex = !name.empty();
        for (char c : name) hex = hex && isxdigit(static_cast<unsigned char>(c));
        if (!hex) continue;
        unsigned code = 0;
        // Only the low eight bits survive: %41% and %141% both give 0x41, the letter A.
        for (char c : name) code = (code * 16 + static_cast<unsigned>(HexValue(c))) & 0xFF;
        if (code == 0) break;
        char ch = static_cast<char>(code);
        AppendBounded(out, std::string_view(&ch, 1), limit);
    }
    return out;
}

// Stores the expanded text with the file and hands its index to the parser. ReadStringChar has
// already checked stringFill, which is at least start, so the limit below cannot wrap.
int FinishString(LexerState& lexer, LexValue& value) {
    FileContext& f = *CurrentFile(lexer);
    const size_t start = lexer.stringStart;
    std::string text = ExpandString(lexer.rawString, kStringBufferSize - 1 - start);
    // Replaces the raw bytes counted while reading by the expanded size: "abc" at start 0 leaves
    // 4, three characters and the zero.
    f.stringFill = start + text.size() + 1;
    f.texts.push_back(std::move(text));
    value.text = static_cast<int>(f.texts.size() - 1);
    return kLexString;
}

// The line is copied because the comment may run over several lines, and each ReadLine overwrites
// the buffer.
void RememberCommentStart(LexerState& lexer) {
    const FileContext& f = *CurrentFile(lexer);
    lexer.comment.lineText.assign(f.line, strnlen(f.line, f.lineLength));
    lexer.comment.lineNumber = f.lineNumber;
    lexer.comment.position = f.position;
}

// State 1: what the character last read begins.
bool Dispatch(LexerState& lexer, int& token) {
    const LexRead r = lexer.last;
    lexer.tokenStart = lexer.readStart;
    switch (r.mark) {
        case LexMark::Keyword:
            lexer.state = 0;
            token = r.value;
            return true;
        case LexMark::Eol:
            lexer.state = 5;
            return false;
        case LexMark::Eof:
            lexer.state = 6;
            // A failed read gives one bad token, so the parser reports an error instead of taking
            // the text so far for the whole file. The state is already 6, so later calls return
            // the end.
            if (lexer.readFailed) {
                lexer.readFailed = false;
                token = kLexBadToken;
                return true;
            }
            return false;
        case LexMark::Char:
            break;
    }
    const int c = r.value;
    if (c == ' ' || c == '\t') {
        lexer.state = 0;
    } else if (c >= '0' && c <= '9') {
        // The first digit is still in last; ReadNumber begins with it.
        lexer.number = 0;
        lexer.numberTooBig = false;
        lexer.state = 2;
    } else if (c == '(') {
        RememberCommentStart(lexer);
        lexer.state = 3;
    } else if (c == '\\') {
        lexer.state = 9;
    } else if (c == '"') {
        lexer.stringStart = CurrentFile(lexer)->stringFill;
        lexer.rawString.clear();
        lexer.state = 4;
    } else {
        lexer.state = 0;
        // Zero bytes and bytes of 128 and more are not part of the language.
        token = (c == 0 || c >= 128) ? kLexBadToken : c;
        return true;
    }
    return false;
}

// Reads one character too far and leaves it in last for state 1: "12:" gives the number 12, then
// the colon. A sign is not part of the number but a character token of its own.
int ReadNumber(LexerState& lexer, LexValue& value) {
    while (IsDigit(lexer.last)) {
        if (!lexer.numberTooBig) {
            lexer.number = lexer.number * 10 + (lexer.last.value - '0');
            // Adding stops after the first excess, so the 64-bit sum cannot overflow, while the
            // remaining digits are still consumed: 2147483647 is a number, 2147483648 one bad
            // token.
            if (lexer.number > kNumberLimit) lexer.numberTooBig = true;
        }
        lexer.last = ReadChar(lexer, false);
    }
    lexer.state = 1;
    if (lexer.numberTooBig) return kLexBadToken;
    value.number = static_cast<int32_t>(lexer.number);
    return kLexNumber;
}

// Line ends inside the comment are swallowed, so a statement can go on after it. Parentheses do
// not nest: the first closing one ends the comment.
void SkipParenComment(LexerState& lexer) {
    for (;;) {
        lexer.last = ReadChar(lexer, false);
        if (IsChar(lexer.last, ')')) {
            lexer.state = 0;
            return;
        }
        if (lexer.last.mark == LexMark::Eof) {
            lexer.unclosedComment = true;
            lexer.state = 1;
            return;
        }
    }
}

// State 4; returns 0 while the string goes on.
int ReadStringChar(LexerState& lexer, LexValue& value) {
    FileContext& f = *CurrentFile(lexer);
    // Checked before every character, so raw text and expanded strings of one line share the same
    // bound.
    if (f.stringFill + 3 > kStringBufferSize) LexerFatal(kStringOverflow);
    lexer.last = ReadChar(lexer, false);
    const LexRead r = lexer.last;
    if (r.mark == LexMark::Eol || r.mark == LexMark::Eof) {
        // The line end stays in last, and state 1 still delivers it after the bad string.
        lexer.state = 1;
        return kLexBadString;
    }
    if (r.value == '"') {
        lexer.state = 0;
        return FinishString(lexer, value);
    }
    if (r.value == 0) {
        lexer.state = 0;
        return kLexBadString;
    }
    lexer.rawString += static_cast<char>(r.value);
    ++f.stringFill;
    return 0;
}

// Stops at the line end without dropping it: state 1 then returns it, so a statement followed by
// such a comment ends normally.
void SkipLineComment(LexerState& lexer) {
    do {
        lexer.last = ReadChar(lexer, false);
    } while (lexer.last.mark == LexMark::Char || lexer.last.mark == LexMark::Keyword);
    lexer.state = 1;
}

void WriteReport(const std::string& fileName, int lineNumber, std::string_view lineText, size_t position,
                 const std::string& message) {
    gLog.Line(100) << "\nError in '" << fileName << "' Line: " << lineNumber << '\n';
    gLog.Line(100) << lineText << '\n';
    gLog.Line(100) << std::string(position, ' ') << "^ " << message << '\n';
}

bool SameFile(const FileContext& f, const struct stat& st) {
    return f.device == st.st_dev && f.inode == st.st_ino;
}

}  // namespace

// Loops until a state yields a token; blanks and comments only change the state. With no file open
// it returns 0, the same answer as at the end of a file.
int NextToken(LexerState& lexer, LexValue& value, std::span<const Keyword> keywords) {
    CheckPoint = 31002;
    value = LexValue();
    lexer.keywords = keywords;
    if (CurrentFile(lexer) == nullptr) return 0;
    int token = 0;
    for (;;) {
        switch (lexer.state) {
            case 0:
                lexer.last = ReadChar(lexer, true);
                lexer.state = 1;
                break;
            case 1:
                if (Dispatch(lexer, token)) return token;
                break;
            case 2:
                return ReadNumber(lexer, value);
            case 3:
                SkipParenComment(lexer);
                // The flag stays set for ReportParserError, which reports the comment's start and
                // clears it.
                if (lexer.unclosedComment) return kLexBadToken;
                break;
            case 4:
                token = ReadStringChar(lexer, value);
                if (token != 0) return token;
                break;
            case 5:
                lexer.state = 0;
                return kLexEol;
            case 6:
                // The state is left at 6, so further calls keep returning 0 until a file is opened
                // or closed.
                return 0;
            case 9:
                SkipLineComment(lexer);
                break;
            default:
                LexerFatal("Wrong state of LexStateMachine!");
        }
    }
}

// An index out of range gives the empty string. The reference lasts only until another text is
// added or the texts are forgotten, as the vector may move its strings.
const std::string& TokenText(const LexerState& lexer, int index) {
    static const std::string kEmpty;
    const FileContext* f = CurrentFile(lexer);
    if (f == nullptr || index < 0 || static_cast<size_t>(index) >= f->texts.size()) return kEmpty;
    return f->texts[static_cast<size_t>(index)];
}

int AddTokenText(LexerState& lexer, const std::string& text) {
    FileContext* f = CurrentFile(lexer);
    if (f == nullptr) return -1;
    f->texts.push_back(text);
    return static_cast<int>(f->texts.size() - 1);
}

void ForgetTokenTexts(LexerState& lexer) {
    if (FileContext* f = CurrentFile(lexer)) f->texts.clear();
}

// Works from the next lookup on; an item already read ahead is not affected. Opening or closing a
// file turns it off.
void SetNoKeywordLookup(LexerState& lexer, bool on) { lexer.noKeywordLookup = on; }

void ReportConfigError(const LexerState& lexer, const std::string& message) {
    CheckPoint = 31003;
    const std::string text = message == "parse error" ? kSyntaxError : message;
    const FileContext* f = CurrentFile(lexer);
    if (f == nullptr) {
        gLog.Line(100) << text << '\n';
        return;
    }
    // The line is shown only up to its first zero byte.
    std::string_view line(f->line, strnlen(f->line, f->lineLength));
    WriteReport(f->name, f->lineNumber, line, f->position, text);
}

void ReportSyntaxError(const LexerState& lexer, const std::string& detail) {
    ReportConfigError(lexer, kSyntaxError);
    if (!detail.empty()) gLog.Line(100) << detail << '\n';
    gLog.Line(100) << kSeeManual << '\n';
}

std::string LastTokenText(const LexerState& lexer) {
    const FileContext* f = CurrentFile(lexer);
    if (f == nullptr) return "";
    const size_t length = strnlen(f->line, f->lineLength);
    size_t at = lexer.tokenStart;
    if (at >= length) return "";
    size_t end = at + 1;
    // A quoted string is shown with both quotes and may contain blanks; other text runs to the
    // next blank, so at the colon of "2:5020/1" the result is ":5020/1".
    if (f->line[at] == '"') {
        while (end < length && f->line[end] != '"') ++end;
        if (end < length) ++end;
    } else {
        while (end < length && f->line[end] != ' ' && f->line[end] != '\t') ++end;
    }
    // A report line stays readable however long the word.
    constexpr size_t kShown = 40;
    if (end - at > kShown) return std::string(f->line + at, kShown) + "...";
    return std::string(f->line + at, end - at);
}

// On false, file and line are left as they were.
bool CurrentPlace(const LexerState& lexer, std::string& file, int& line) {
    const FileContext* f = CurrentFile(lexer);
    if (f == nullptr) return false;
    file = f->name;
    line = f->lineNumber;
    return true;
}

void ReportParserError(LexerState& lexer, const char* parserMessage, const std::string& detail) {
    CheckPoint = 31004;
    // This is the text Bison's parser passes when its stack can grow no further; other messages
    // are not looked at, and the lexer's own notes decide the report.
    if (parserMessage != nullptr && strcmp(parserMessage, "memory exhausted") == 0) {
        ReportConfigError(lexer, "parser stack overflow");
        return;
    }
    const FileContext* f = CurrentFile(lexer);
    if (lexer.unclosedComment && f != nullptr) {
        lexer.unclosedComment = false;
        // Point at the parenthesis that opened the comment, not at the file's end.
        WriteReport(f->name, lexer.comment.lineNumber, lexer.comment.lineText, lexer.comment.position,
                    "Missed ')' of comment.");
        return;
    }
    if (f != nullptr && f->readError) {
        gLog.Line(100) << "Error reading configuration file '" << f->name << "'." << '\n';
        return;
    }
    ReportSyntaxError(lexer, detail);
}

// The lexer changes only after every check has passed, so a failed open leaves the current file
// and state as they were.
bool OpenConfigFile(LexerState& lexer, const std::string& fileName) {
    CheckPoint = 31001;
    const std::string path = FindOnDisk(fileName);
    if (access(path.c_str(), R_OK) != 0) {
        gLog.Line(100) << "Configuration file '" << fileName << "' not found." << '\n';
        return false;
    }
    auto context = std::make_unique<FileContext>();
    context->name = fileName;
    context->file = fopen(path.c_str(), "r");
    struct stat st;
    // The open stream is examined, not the path, so the identity stored is that of the file really
    // read. The directory test is needed because fopen can open a directory for reading.
    if (context->file == nullptr || fstat(fileno(context->file), &st) != 0 || S_ISDIR(st.st_mode)) {
        gLog.Line(100) << "Unable to open configuration file '" << fileName << "'." << '\n';
        return false;
    }
    context->device = st.st_dev;
    context->inode = st.st_ino;

    lexer.files.push_back(std::move(context));
    lexer.state = 0;
    lexer.lineDue = true;
    lexer.last = LexRead();
    lexer.noKeywordLookup = false;
    lexer.unclosedComment = false;
    lexer.readFailed = false;
    return true;
}

// Whatever followed on the including line is dropped, because a new line is demanded at once.
void CloseConfigFile(LexerState& lexer) {
    if (!lexer.files.empty()) lexer.files.pop_back();
    // The including file goes on with its next line.
    lexer.state = 0;
    lexer.lineDue = true;
    lexer.last = LexRead();
    lexer.noKeywordLookup = false;
}

bool CheckIncludeFile(const LexerState& lexer, const std::string& name) {
    CheckPoint = 31006;
    if (name.empty()) {
        ReportConfigError(lexer, "Missed parameter: Include file name.");
        return false;
    }
    const std::string path = FindOnDisk(name);
    struct stat st;
    if (access(path.c_str(), R_OK) != 0 || stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        ReportConfigError(lexer, "File is not exists.");
        return false;
    }
    // Only files still open are compared, so a file may be included twice one after the other but
    // not from within itself, even under another name or through a link.
    for (const auto& f : lexer.files) {
        if (SameFile(*f, st)) {
            ReportConfigError(lexer, "Include loop: the file is already being read.");
            return false;
        }
    }
    // The outermost file counts too: with 64 files open the next one is refused.
    if (lexer.files.size() >= static_cast<size_t>(kMaxIncludeDepth)) {
        ReportConfigError(lexer, "Too many nested includes. Max nesting is a " +
                                     std::to_string(kMaxIncludeDepth) + " files.");
        return false;
    }
    return true;
}
