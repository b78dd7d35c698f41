/*
 * Expands "@" variables in configured text into values taken from a message, the scan context and
 * the program's own setup. One table ties each variable name to a function that makes its value,
 * and both the "@" scanner and the environment builder draw on it. Template text runs through
 * ExpandLine, which sends plain characters and values by separate ways into output_; the result is
 * then written to a file or made a message body. In Shell mode the plain characters also move a
 * quoting state that decides how the next value is written, so text must be fed in order. Output
 * and state pile up until Reset, and the messages, scan directory and quoting must be set before
 * expanding.
 */
#include "template.h"
#include "clock.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "attach.h"
#include "checkpoint.h"
#include "fileutil.h"
#include "log.h"
#include "message.h"
#include "msgtext.h"
#include "platform.h"
#include "runctl.h"
#include "scancontext.h"

namespace {

constexpr const char* kUnknown = "Unknown";
constexpr const char* kDefaultTearline = "Pondel 3.01/386";
constexpr size_t kLineBufferSize = 4096;

// Only ASCII letters belong to a name, so a digit, underscore or 8-bit byte ends it: "@Date2"
// gives the value of Date followed by "2".
bool IsNameLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length test comes first and keeps a[i] in range. Only a-z is folded, by hand, so the result
// does not depend on the locale.
bool SameNoCase(const std::string& a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// A line that the kludge listings leave out: tearline or origin line.
bool IsTearOrOrigin(const Kludge& k) { return k.name == "---" || k.ValueStartsWith("* Origin:"); }

// The listing of MsgKludges and MsgVias: written so that it cannot pass for
// real control or SEEN-BY lines when it lands in a message body.
std::string KludgeListing(const KludgeList& list) {
    std::string out;
    bool first = true;
    for (const Kludge& k : list) {
        if (IsTearOrOrigin(k)) continue;
        // The line end goes in front of every entry but the first, so the listing has none at its
        // end. A flag is needed because skipped entries make the position in the list useless for
        // this.
        if (!first) out += '\n';
        first = false;
        // A name "^AMSGID:" with the value "x" comes out as "@MSGID: x", and "SEEN-BY:" becomes
        // "SEEN+BY:". Other names are copied unchanged.
        if (!k.name.empty() && k.name[0] == '\x01')
            out += "@" + k.name.substr(1);
        else if (k.name.compare(0, 8, "SEEN-BY:") == 0)
            out += "SEEN+BY:";
        else
            out += k.name;
        if (k.value) out += " " + *k.value;
    }
    return out;
}

// Drops a CR that stands next to an LF on either side, so such a pair leaves one LF, while a lone
// CR stays. "a\r\nb\rc\r" becomes "a\nb\rc": the first CR goes with its LF, the second stays, and
// the last is taken off below.
std::string BodyListing(const std::string& body) {
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '\r' && ((i + 1 < body.size() && body[i + 1] == '\n') || (i > 0 && body[i - 1] == '\n'))) continue;
        out += c;
    }
    // Takes off one final line end only; further blank lines at the end of the body are kept.
    if (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Searches the tail lines before the kludges, the reverse of KludgeValue, so a match in vias wins.
// The pointer leads into the message's own lists and holds only while they are unchanged.
const Kludge* FindLine(const Message& m, bool (*test)(const Kludge&)) {
    for (const KludgeList* list : {&m.vias, &m.kludges})
        for (const Kludge& k : *list)
            if (test(k)) return &k;
    return nullptr;
}

bool IsOrigin(const Kludge& k) { return k.ValueStartsWith("* Origin:"); }
bool IsTearline(const Kludge& k) { return k.name == "---"; }

// Text after "* Origin:" of the message's origin line, or nothing.
const std::string* OriginText(const Message& m, std::string& text) {
    const Kludge* k = FindLine(m, IsOrigin);
    if (k == nullptr) return nullptr;
    // Relies on IsOrigin accepting only kludges that have a value. The blank after the colon stays
    // in the text, " Home (2:5020/1)" for instance, which is why the callers add none.
    text = k->value->substr(strlen("* Origin:"));
    return &text;
}

std::string TearlineText(const Kludge& k, const char* mark) {
    std::string out = mark;
    if (k.value) out += " " + *k.value;
    return out;
}

// Value of the kludge ^A + name (kludges first, then tail lines); "Unknown" when none.
std::string KludgeValue(const Message& m, const char* name) {
    // Kludge names are stored with their ^A and colon, so callers pass "MSGID:" and the ^A is put
    // in front here. The first name that matches decides: when its value is missing or empty the
    // answer is "Unknown", without looking further.
    const std::string wanted = std::string("\x01") + name;
    for (const KludgeList* list : {&m.kludges, &m.vias})
        for (const Kludge& k : *list)
            if (SameNoCase(k.name, wanted.c_str()))
                return k.value && !k.value->empty() ? *k.value : kUnknown;
    return kUnknown;
}

std::string Number(long long n) { return std::to_string(n); }


std::string LocalDateNow() {
    time_t now = CurrentTime();
    struct tm parts {};
    localtime_r(&now, &parts);
    char buf[128];
    // strftime returns the length without the closing null, and 0 when the text does not fit,
    // which would give an empty string here.
    size_t n = strftime(buf, sizeof buf, "%d %b %Y %H:%M:%S", &parts);
    return std::string(buf, n);
}

// Counts whole days, rounded down: 36 hours are 129600 seconds, and 129600 / 86400 gives 1. A
// message with no date or one from the future counts as 0 days old, so the result is never
// negative.
long long AgeDays(const Message& m) {
    time_t now = CurrentTime();
    if (m.date == 0 || m.date > now) return 0;
    return static_cast<long long>((now - m.date) / 86400);
}

// The last line has no line end, so the template text after the variable must supply it.
std::string HeaderBlock(const Message& m) {
    return std::string("From: ") + m.fromName + " (" + m.fromAddr.Text() + ")\n" + "To  : " + m.toName + " (" +
           m.toAddr.Text() + ")\n" + "Subj: " + m.subject + "\n" + "Date: " + FtsDate(m.date) + "\n" +
           "Attr: " + AttrNames(m);
}

// Where the values come from.
struct Sources {
    // Everything here is borrowed for one lookup, so context must outlive it. The three pointers
    // may be null: functions of the plain kind test current and target before using them, and
    // scanDir is handed on to the context as it is.
    const ScanContext& context;
    const Message* current;
    const Message* target;
    const ScanSettings* scanDir;
};

std::string NodelistNames(const Sources& s) {
    std::string out;
    for (const NodelistInfo& info : s.context.nodelists.Infos()) {
        std::string name;
        // When FilePart yields no name, the whole configured name is shown instead.
        if (!FilePart(info.name, name)) name = info.name;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

std::string MaxAgeText(const Sources& s) {
    unsigned v = s.context.MaxAge(s.scanDir);
    return v != 0 ? Number(v) : "NA";
}

std::string MaxAttachSizeText(const Sources& s) {
    unsigned long v = s.context.MaxAttachSize(s.scanDir);
    return v != 0 ? Number(static_cast<long long>(v)) : "NA";
}

std::string AttachSizeText(const Message& m, const Sources& s) {
    if (!m.att) return "0";  // without the file-attached attribute the subject names no files
    // The action's own FileInbound decides where bare names lie.
    return Number(AttachSize(m, s.context.FileInbound(s.scanDir)));
}

std::string LoopsText(const Message& m, const Sources& s) {
    const std::string& loop = s.context.LoopStr(s.scanDir);
    // With an empty loop string nothing is searched and the count is 0.
    return Number(loop.empty() ? 0 : m.CountLoops(loop));
}

// Writes "+" where a real origin line has "*", so quoted text does not start like one: " + Origin:
// Home (2:5020/1)". A message without an origin line gives an empty value.
std::string OriginQuoted(const Message& m, const Sources&) {
    std::string text;
    return OriginText(m, text) != nullptr ? " + Origin:" + text : std::string();
}

// Keeps the real origin form, unlike OriginQuoted, and never comes out empty: without an origin
// line it builds one around the sender's address.
std::string OriginOrDefault(const Message& m, const Sources&) {
    std::string text;
    if (OriginText(m, text) != nullptr) return " * Origin:" + text;
    return " * Origin: Default Pondel origin. (" + m.fromAddr.Text() + ")";
}

// The mark "-+-" replaces "---", so the quoted line does not read as a tearline. TearlineOrDefault
// keeps the real mark and falls back to the default text.
std::string TearlineQuoted(const Message& m, const Sources&) {
    const Kludge* k = FindLine(m, IsTearline);
    return k != nullptr ? TearlineText(*k, "-+-") : std::string();
}

std::string TearlineOrDefault(const Message& m, const Sources&) {
    const Kludge* k = FindLine(m, IsTearline);
    return k != nullptr ? TearlineText(*k, "---") : std::string("--- ") + kDefaultTearline;
}

// The address comes from the message being produced, or is the main own address when there is
// none. ExpandText passes one message for both roles, so there the line carries that message's
// sender.
std::string OwnOrigin(const Sources& s) {
    const Setup& own = s.context.Own();
    const FtnAddress& from = s.target != nullptr ? s.target->fromAddr : own.addresses.Main();
    return " * Origin: " + own.settings.origin + " (" + from.Text() + ")";
}

using MessageValue = std::string (*)(const Message&, const Sources&);
using PlainValue = std::string (*)(const Sources&);

// ofMessage gives "Unknown" when there is no current message; plain copes alone.
struct Variable {
    // Each entry sets exactly one of the two functions. Lookups test only ofMessage and call plain
    // unchecked when it is null, so an entry with neither would crash, and one with both would
    // never use plain.
    const char* name;
    MessageValue ofMessage;
    PlainValue plain;
};

// An entry added here shows up at once in "@" expansion, in TemplateVariableNames and in the
// PONDEL_ environment, in this order. Names must be ASCII letters only, or ExpandLine would stop
// reading them too early. MsgSize and MsgLines are of the plain kind so that they give 0, not
// "Unknown", without a message.
const Variable kVariables[] = {
    {"Nodelists", nullptr, NodelistNames},
    {"ToName", [](const Message& m, const Sources&) { return std::string(m.toName); }, nullptr},
    {"FromName", [](const Message& m, const Sources&) { return std::string(m.fromName); }, nullptr},
    {"Subject", [](const Message& m, const Sources&) { return std::string(m.subject); }, nullptr},
    {"MsgHeader", [](const Message& m, const Sources&) { return HeaderBlock(m); }, nullptr},
    {"MsgKludges", [](const Message& m, const Sources&) { return KludgeListing(m.kludges); }, nullptr},
    {"MsgVias", [](const Message& m, const Sources&) { return KludgeListing(m.vias); }, nullptr},
    {"MsgAttr", [](const Message& m, const Sources&) { return AttrNames(m); }, nullptr},
    {"Sysop", nullptr, [](const Sources& s) { return s.context.Global().sysopName; }},
    {"FromAddr", [](const Message& m, const Sources&) { return m.fromAddr.Text(); }, nullptr},
    {"ToAddr", [](const Message& m, const Sources&) { return m.toAddr.Text(); }, nullptr},
    {"MyAddr", nullptr,
     [](const Sources& s) {
         const OwnAddresses& own = s.context.Own().addresses;
         // Own address looked up for the recipient of the message being produced; with no such
         // message it is the main address.
         return (s.target != nullptr ? own.For(s.target->toAddr) : own.Main()).Text();
     }},
    {"MsgBody", [](const Message& m, const Sources&) { return m.body ? BodyListing(*m.body) : std::string(); },
     nullptr},
    {"MsgDate", [](const Message& m, const Sources&) { return FtsDate(m.date); }, nullptr},
    {"Date", nullptr, [](const Sources&) { return LocalDateNow(); }},
    {"MsgAge", [](const Message& m, const Sources&) { return Number(AgeDays(m)); }, nullptr},
    {"MaxAge", nullptr, MaxAgeText},
    {"MsgOrigin", OriginQuoted, nullptr},
    {"MsgTearline", TearlineQuoted, nullptr},
    {"MsgNOrigin", OriginOrDefault, nullptr},
    {"MsgNTearline", TearlineOrDefault, nullptr},
    {"MsgAttachSize", AttachSizeText, nullptr},
    {"MaxAttachSize", nullptr, MaxAttachSizeText},
    {"Origin", nullptr, OwnOrigin},
    {"Tearline", nullptr,
     [](const Sources& s) {
         const std::string& tearline = s.context.Global().tearline;
         return "--- " + (tearline.empty() ? std::string(kDefaultTearline) : tearline);
     }},
    {"MsgLoops", LoopsText, nullptr},
    {"MsgAreaName",
     [](const Message& m, const Sources&) { return m.echomail ? std::string(m.area) : std::string(kUnknown); },
     nullptr},
    {"MsgSize", nullptr, [](const Sources& s) { return Number(s.current != nullptr ? s.current->MsgSize() : 0); }},
    {"MsgLines", nullptr, [](const Sources& s) { return Number(s.current != nullptr ? s.current->MsgLines() : 0); }},
    {"MsgRoutedVia", [](const Message& m, const Sources&) { return std::string(m.routedVia); }, nullptr},
    {"MsgID", [](const Message& m, const Sources&) { return KludgeValue(m, "MSGID:"); }, nullptr},
    {"MsgReply", [](const Message& m, const Sources&) { return KludgeValue(m, "REPLY:"); }, nullptr},
};

// Case is ignored, so "@msgbody" and "@MsgBody" are the same variable. Null means no such name.
// The entry lies in a static table, so the pointer stays valid.
const Variable* FindVariable(const std::string& name) {
    for (const Variable& v : kVariables)
        if (SameNoCase(name, v.name)) return &v;
    return nullptr;
}

}  // namespace

std::vector<std::string> TemplateVariableNames() {
    std::vector<std::string> names;
    for (const Variable& v : kVariables) names.emplace_back(v.name);
    return names;
}

// Works from a list of allowed characters, so whatever is not named there is replaced. One byte
// gives one byte and the length stays the same: "a;b$(c)" becomes "a_b__c_".
std::string ShellNeutral(const std::string& value) {
    std::string out(value);
    for (char& c : out) {
        // isalnum takes no negative values, which a plain char above 127 may have.
        const unsigned char u = static_cast<unsigned char>(c);
        const bool plain = u >= 0x80 || isalnum(u) || strchr(" .,:/_+=@%-", c) != nullptr;
        // strchr also finds the closing null of its list, so a null byte would pass as plain
        // without the second test.
        if (!plain || c == '\0') c = '_';
    }
    return out;
}

std::vector<std::string> VariableEnvironment(const ScanContext& context, const Message* message,
                                             const ScanSettings* scanDir) {
    CheckPoint = 77015;
    // The message stands for both current and target, so MyAddr and Origin are worked out from it
    // too.
    const Sources sources{context, message, message, scanDir};
    std::vector<std::string> env;
    for (const Variable& v : kVariables) {
        std::string value;
        if (v.ofMessage == nullptr)
            value = v.plain(sources);
        else
            value = message != nullptr ? v.ofMessage(*message, sources) : std::string(kUnknown);
        // One environment string may not pass the kernel's limit for it.
        if (value.size() > kMaxEnvironmentValue) value.resize(kMaxEnvironmentValue);
        // An environment string ends at its first null byte; a blank in its place keeps the rest
        // of the value.
        std::replace(value.begin(), value.end(), '\0', ' ');
        std::string name = "PONDEL_";
        // "MsgBody" becomes "PONDEL_MSGBODY". The limit above covers the value alone; the name and
        // "=" come on top of it.
        for (const char* p = v.name; *p; ++p) name += static_cast<char>(toupper(static_cast<unsigned char>(*p)));
        env.push_back(name + "=" + value);
    }
    return env;
}

// A quote cannot be escaped inside single quotes, so each one closes the word, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'. An empty value gives '', which is still one
// word.
std::string ShellQuote(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string ExpandText(const ScanContext& context, const std::string& text, const Message* message,
                       ExpandQuoting quoting, const ScanSettings* scanDir) {
    CheckPoint = 77010;
    // A new object for each call starts with no quote open, so in Shell mode the text is judged by
    // itself. The setters must run before ExpandLine, which reads what they store.
    Template t;
    t.SetScanDir(scanDir);
    t.SetMessages(message, message);
    t.SetQuoting(quoting);
    t.ExpandLine(context, text);
    return t.Output();
}

Template::Template() = default;

Template::~Template() = default;

bool Template::SetFile(const std::string& name) {
    CheckPoint = 77001;
    const std::string path = FindOnDisk(name);
    // A directory opens for reading on Linux but is no template.
    if (name.empty() || IsDirectory(path)) return false;
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    fclose(f);
    // The name is kept as given, not the path found. Render looks it up and checks it again, since
    // the file may change in between.
    fileName_ = name;
    return true;
}

// Writes the character first and then moves the state, so the state always tells what is open
// after it, just where a following value would go.
void Template::AppendLiteral(char c) {
    output_ += c;
    if (quoting_ != ExpandQuoting::Shell) return;
    // The character after a backslash is spent here and cannot open or close a quote: after \" the
    // context is what it was before.
    if (shellEscape_) {
        shellEscape_ = false;
        return;
    }
    switch (shellContext_) {
        case ShellContext::Plain:
            if (c == '\\') shellEscape_ = true;
            else if (c == '\'') shellContext_ = ShellContext::Single;
            else if (c == '"') shellContext_ = ShellContext::Double;
            break;
        case ShellContext::Single:
            // A backslash has no special meaning inside single quotes in sh, so only the closing
            // quote matters here.
            if (c == '\'') shellContext_ = ShellContext::Plain;
            break;
        case ShellContext::Double:
            // Skipping one character is enough in double quotes: only an escaped quote or
            // backslash could change the state, and other characters do not count anyway.
            if (c == '\\') shellEscape_ = true;
            else if (c == '"') shellContext_ = ShellContext::Plain;
            break;
    }
}

void Template::AppendValue(const std::string& value) {
    if (quoting_ != ExpandQuoting::Shell) {
        output_ += value;
        return;
    }
    // The command may hand its text to another shell (sh -c, su -c, ssh), whose
    // quoting we cannot see: only characters that no shell reads specially
    // get through; the exact values are in the PONDEL_* environment.
    const std::string neutral = ShellNeutral(value);
    // The value must stay literal inside whatever quoting the command has open there.
    std::string_view rest = neutral;
    if (shellEscape_) {
        // A configured backslash just before the value escapes its first character;
        // before an empty value it escapes what the text has next, so nothing is
        // written here (a quote would be escaped and shift the quoting after it).
        if (rest.empty()) return;
        // With "\@ToName" and the name "Ann" the output is \A'nn', which the shell reads as Ann.
        // The backslash is used up by the A, so it cannot spoil the quote that follows.
        output_ += rest.front();
        rest.remove_prefix(1);
        shellEscape_ = false;
    }
    switch (shellContext_) {
        case ShellContext::Plain:
            // Outside quotes the value brings its own, so "Ann Lee" stays one argument and an
            // empty value still counts as one.
            output_ += ShellQuote(std::string(rest));
            break;
        case ShellContext::Single:
            // The command has already opened the quotes here, so none are added around the value:
            // 'Mail for @ToName' becomes 'Mail for Ann Lee'.
            for (char c : rest) output_ += c == '\'' ? std::string("'\\''") : std::string(1, c);
            break;
        case ShellContext::Double:
            for (char c : rest) {
                if (c == '$' || c == '`' || c == '"' || c == '\\') output_ += '\\';
                output_ += c;
            }
            break;
    }
}

// Values go straight into the output and are not scanned again, so an "@" inside message text is
// never expanded.
void Template::ExpandLine(const ScanContext& context, const std::string& line) {
    CheckPoint = 77020;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c != '@') {
            AppendLiteral(c);
            ++i;
            continue;
        }
        if (i + 1 < line.size() && line[i + 1] == '@') {
            AppendLiteral('@');
            i += 2;
            continue;
        }
        // Takes the longest run of letters: "@Dates" looks for Dates and does not fall back to
        // Date.
        size_t end = i + 1;
        while (end < line.size() && IsNameLetter(line[end])) ++end;
        std::string name = line.substr(i + 1, end - i - 1);
        if (name.empty() || !AppendVariable(context, name)) {
            AppendLiteral('@');
            for (char n : name) AppendLiteral(n);
        }
        // The character that ended the name is handled in the next round, so "@Date@Subject"
        // expands both.
        i = end;
    }
}

bool Template::AppendVariable(const ScanContext& context, const std::string& name) {
    CheckPoint = 77030;
    const Variable* v = FindVariable(name);
    // Nothing has been written at this point, so ExpandLine can still write the name back as plain
    // text.
    if (v == nullptr) return false;
    const Sources sources{context, current_, target_, scanDir_};
    if (v->ofMessage == nullptr)
        AppendValue(v->plain(sources));
    else
        AppendValue(current_ != nullptr ? v->ofMessage(*current_, sources) : std::string(kUnknown));
    return true;
}

// Adds to the output already there, so Reset must come first for a fresh result. A read error
// leaves what was expanded so far in the output, and the caller has to heed the return value.
bool Template::Render(const ScanContext& context) {
    CheckPoint = 77100;
    if (fileName_.empty()) {
        gLog.Line(100) << "Template file not set" << '\n';
        return false;
    }
    const std::string path = FindOnDisk(fileName_);
    if (!FileExists(path) || IsDirectory(path)) {
        gLog.Line(100) << "Template file '" << fileName_ << "' is not exists." << '\n';
        return false;
    }
    CheckPoint = 77101;
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) {
        gLog.Line(100) << "Unable to open template file '" << fileName_ << "'" << '\n';
        return false;
    }
    CheckPoint = 77102;
    // Each fgets call delivers at most 4095 characters. The quoting state lives in the object, so
    // a quote opened on one line is still open on the next.
    char buffer[kLineBufferSize];
    while (fgets(buffer, sizeof buffer, f) != nullptr) ExpandLine(context, std::string(buffer, strlen(buffer)));
    // fgets returns null both at the end and on an error; only ferror tells them apart, and it
    // must be asked before the file is closed.
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        gLog.Line(100) << "Error reading template file '" << fileName_ << "'" << '\n';
        return false;
    }
    // Message bodies may carry CR line ends, which become LF here across the whole output.
    // ExpandText does not go through Render, so its result keeps them.
    for (char& c : output_)
        if (c == '\r') c = '\n';
    return true;
}

bool Template::WriteTo(const std::string& fileName, int mode) const {
    CheckPoint = 77200;
    // Any mode other than kAppend empties the file.
    const bool append = mode == kAppend;
    const std::string path = FindOnDisk(fileName);
    FILE* f = IsDirectory(path) ? nullptr : fopen(path.c_str(), append ? "a" : "w");
    if (f == nullptr) {
        gLog.Line(100) << (append ? "Unable to append to file '" : "Unable to create file '") << fileName << "'"
                       << '\n';
        return false;
    }
    CheckPoint = 77201;
    bool ok = fwrite(output_.data(), 1, output_.size(), f) == output_.size();
    // fclose stands first so that it runs even after a failed write. It also flushes the buffer,
    // so an error such as a full disk may show up only here.
    ok = fclose(f) == 0 && ok;
    if (!ok) gLog.Line(100) << "Unable to write to file '" << fileName << "'" << '\n';
    return ok;
}

void Template::SetBodyOf(Message& message) const {
    CheckPoint = 77300;
    // Changes a copy, so the output keeps its LF line ends and can still be written to a file.
    std::string body = output_;
    for (char& c : body)
        if (c == '\n') c = '\r';
    message.SetBody(body);
}
