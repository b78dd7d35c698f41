/*
 * Expands @Name variables in template text with values from messages, settings and scan
 * directories. Text goes through ExpandLine, which copies plain characters to output_ and hands
 * each name to AppendVariable; that one finds the value and adds it through AppendValue, where
 * shell quoting is applied. Render feeds a whole template file through this path, and WriteTo or
 * SetBodyOf then passes the result on, so they belong after it. ExpandText does the same for a
 * single string without a file. output_ grows with each call and is not emptied here, so a second
 * Render on the same object adds to the first.
 */
#include "template.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "attach.h"
#include "crash.h"
#include "fileutil.h"
#include "log.h"
#include "message.h"
#include "msgtext.h"
#include "nodelistcfg.h"
#include "ownaddr.h"
#include "platform.h"
#include "runctl.h"
#include "scandir.h"
#include "settings.h"

namespace {

constexpr const char* kUnknown = "Unknown";
constexpr const char* kDefaultTearline = "Pondel 3.01/386";
// fgets leaves room for the closing null, so a longer line is expanded in pieces of 4095
// characters.
constexpr size_t kLineBufferSize = 4096;

// Digits, underscores and bytes above 127 end a variable name: '@ToName2' is the variable ToName
// followed by a plain '2'.
bool IsNameLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Folds ASCII letters only, whatever the locale; other bytes must be equal.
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
        if (!first) out += '\n';
        first = false;
        // A name of ^A plus 'MSGID:' with the value 'abc' is listed as '@MSGID: abc', and
        // 'SEEN-BY:' becomes 'SEEN+BY:'.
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

std::string BodyListing(const std::string& body) {
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        // Drops a '\r' that stands next to a '\n' on either side, so both '\r\n' and '\n\r' leave
        // one '\n'. A '\r' on its own stays and is turned into '\n' at the end of Render.
        if (c == '\r' && ((i + 1 < body.size() && body[i + 1] == '\n') || (i > 0 && body[i - 1] == '\n'))) continue;
        out += c;
    }
    // Takes off one closing line break, because the template line around the variable brings its
    // own.
    if (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Looks through the tail lines before the kludges, the reverse of KludgeValue. The result points
// into the message and holds only while its lists are unchanged.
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
    // IsOrigin has matched on the value, so it is read without a null test. The blank after the
    // colon stays in the text: '* Origin: Home' gives ' Home', and callers add no blank of their
    // own.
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
    const std::string wanted = std::string("\x01") + name;
    for (const KludgeList* list : {&m.kludges, &m.vias})
        for (const Kludge& k : *list)
            if (SameNoCase(k.name, wanted.c_str()))
                return k.value && !k.value->empty() ? *k.value : kUnknown;
    return kUnknown;
}

std::string Number(long long n) { return std::to_string(n); }

std::string NodelistNames() {
    std::string out;
    for (const NodelistInfo& info : ConfiguredNodelists()) {
        std::string name;
        // Falls back to the full configured name when no file part can be taken from it.
        if (!FilePart(info.name, name)) name = info.name;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

std::string LocalDateNow() {
    time_t now = CurrentTime();
    struct tm parts {};
    localtime_r(&now, &parts);
    char buf[128];
    size_t n = strftime(buf, sizeof buf, "%d %b %Y %H:%M:%S", &parts);
    return std::string(buf, n);
}

// Counts full days: 200000 seconds give 2. An unset date or one in the future gives 0 instead of a
// negative age.
long long AgeDays(const Message& m) {
    time_t now = CurrentTime();
    if (m.date == 0 || m.date > now) return 0;
    return static_cast<long long>((now - m.date) / 86400);
}

// Ends without a line break, so the template decides what follows the block.
std::string HeaderBlock(const Message& m) {
    return std::string("From: ") + m.fromName + " (" + m.fromAddr.Text() + ")\n" + "To  : " + m.toName + " (" +
           m.toAddr.Text() + ")\n" + "Subj: " + m.subject + "\n" + "Date: " + FtsDate(m.date) + "\n" +
           "Attr: " + AttrNames(m);
}

}  // namespace

// Makes one word for a POSIX shell. Nothing is special between single quotes except the quote
// itself, so that one closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. An empty value becomes '' and so still counts as an argument.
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

std::string ExpandText(const std::string& text, const Message* message, ExpandQuoting quoting,
                       const ScanDir* scanDir) {
    CheckPoint = 77010;
    Template t;
    t.SetScanDir(scanDir);
    // The same message serves as the one read and the one described. It may be null; message
    // variables then give 'Unknown', or 0 for the size and line counts.
    t.SetMessages(message, message);
    t.SetQuoting(quoting);
    t.ExpandLine(text);
    return t.Output();
}

Template::Template() = default;

Template::~Template() = default;

bool Template::SetFile(const std::string& name) {
    CheckPoint = 77001;
    const std::string path = FindOnDisk(name);
    // A directory opens for reading on Linux but is no template.
    if (name.empty() || IsDirectory(path)) return false;
    // Opened just to learn whether it can be read. On failure a name set earlier stays in place;
    // on success the name as given is stored, and Render looks it up on disk again.
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    fclose(f);
    fileName_ = name;
    return true;
}

// Quoting covers inserted values only. Literal template text, '@@' and unknown names go straight
// to output_, so the command around the values keeps its shell syntax.
void Template::AppendValue(const std::string& value) {
    if (quoting_ == ExpandQuoting::Shell)
        output_ += ShellQuote(value);
    else
        output_ += value;
}

// With the recipient Joe, 'Hi @ToName, a@@b @Foo' becomes 'Hi Joe, a@b @Foo'. Inserted values are
// not scanned again, so an '@Date' inside a subject stays as it is.
void Template::ExpandLine(const std::string& line) {
    CheckPoint = 77020;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c != '@') {
            output_ += c;
            ++i;
            continue;
        }
        if (i + 1 < line.size() && line[i + 1] == '@') {
            output_ += '@';
            i += 2;
            continue;
        }
        size_t end = i + 1;
        while (end < line.size() && IsNameLetter(line[end])) ++end;
        std::string name = line.substr(i + 1, end - i - 1);
        // A lone '@' and an unknown name are put back as they stood.
        if (name.empty() || !AppendVariable(name)) output_ += "@" + name;
        i = end;
    }
}

// Returns false for a name it does not know and adds nothing then, which lets ExpandLine keep the
// text. The whole name must match, in any letter case.
bool Template::AppendVariable(const std::string& name) {
    CheckPoint = 77030;
    const Message* m = current_;
    auto is = [&name](const char* n) { return SameNoCase(name, n); };
    // Without a current message the getter is not called and 'Unknown' is written, so the getters
    // may take a reference.
    auto fromMessage = [this, m](auto&& get) { AppendValue(m != nullptr ? std::string(get(*m)) : kUnknown); };

    if (is("Nodelists")) AppendValue(NodelistNames());
    else if (is("ToName")) fromMessage([](const Message& x) { return std::string(x.toName); });
    else if (is("FromName")) fromMessage([](const Message& x) { return std::string(x.fromName); });
    else if (is("Subject")) fromMessage([](const Message& x) { return std::string(x.subject); });
    else if (is("MsgHeader")) fromMessage(HeaderBlock);
    else if (is("MsgKludges")) fromMessage([](const Message& x) { return KludgeListing(x.kludges); });
    else if (is("MsgVias")) fromMessage([](const Message& x) { return KludgeListing(x.vias); });
    else if (is("MsgAttr")) fromMessage(AttrNames);
    else if (is("Sysop")) AppendValue(gSettings.sysopName);
    else if (is("FromAddr")) fromMessage([](const Message& x) { return x.fromAddr.Text(); });
    else if (is("ToAddr")) fromMessage([](const Message& x) { return x.toAddr.Text(); });
    else if (is("MyAddr"))
        AppendValue(target_ != nullptr ? OwnAddressFor(target_->toAddr).Text() : MainAddress().Text());
    else if (is("MsgBody")) fromMessage([](const Message& x) { return x.body ? BodyListing(*x.body) : ""; });
    else if (is("MsgDate")) fromMessage([](const Message& x) { return FtsDate(x.date); });
    else if (is("Date")) AppendValue(LocalDateNow());
    else if (is("MsgAge")) fromMessage([](const Message& x) { return Number(AgeDays(x)); });
    else if (is("MaxAge")) {
        unsigned v = scanDir_ != nullptr ? scanDir_->MaxAgeInForce() : gSettings.maxAge;
        AppendValue(v != 0 ? Number(v) : "NA");
    } else if (is("MsgOrigin")) {
        // The '+' in place of '*' keeps a quoted origin from passing for the new message's own;
        // MsgNOrigin below writes the real form and makes up a default when there is none.
        fromMessage([](const Message& x) {
            std::string text;
            return OriginText(x, text) != nullptr ? " + Origin:" + text : std::string();
        });
    } else if (is("MsgTearline")) {
        // Writes '-+-' for the same reason, and nothing when the message has no tearline;
        // MsgNTearline writes '---' and has a default.
        fromMessage([](const Message& x) {
            const Kludge* k = FindLine(x, IsTearline);
            return k != nullptr ? TearlineText(*k, "-+-") : std::string();
        });
    } else if (is("MsgNOrigin")) {
        fromMessage([](const Message& x) {
            std::string text;
            if (OriginText(x, text) != nullptr) return " * Origin:" + text;
            return " * Origin: Default Pondel origin. (" + x.fromAddr.Text() + ")";
        });
    } else if (is("MsgNTearline")) {
        fromMessage([](const Message& x) {
            const Kludge* k = FindLine(x, IsTearline);
            return k != nullptr ? TearlineText(*k, "---") : std::string("--- ") + kDefaultTearline;
        });
    } else if (is("MsgAttachSize")) {
        // The action's own FileInbound decides where bare names lie.
        FileInboundOverride inbound(scanDir_ != nullptr ? scanDir_->fileInbound : std::string());
        fromMessage([](const Message& x) { return Number(static_cast<int>(x.AttachSize())); });
    } else if (is("MaxAttachSize")) {
        unsigned long v = scanDir_ != nullptr ? scanDir_->MaxAttachSizeInForce()
                                              : static_cast<unsigned long>(gSettings.maxAttachSize);
        AppendValue(v != 0 ? Number(static_cast<long long>(v)) : "NA");
    } else if (is("Origin")) {
        // Takes the sender address of the message being described, or the main address when there
        // is no such message.
        const FtnAddress& from = target_ != nullptr ? target_->fromAddr : MainAddress();
        AppendValue(" * Origin: " + gSettings.origin + " (" + from.Text() + ")");
    } else if (is("Tearline")) {
        AppendValue("--- " + (gSettings.tearline.empty() ? std::string(kDefaultTearline) : gSettings.tearline));
    } else if (is("MsgLoops")) {
        const std::string& loop = scanDir_ != nullptr ? scanDir_->LoopStrInForce() : gSettings.loopStr;
        // An empty loop string gives 0 without a search.
        fromMessage([&loop](const Message& x) { return Number(loop.empty() ? 0 : x.CountLoops(loop)); });
    } else if (is("MsgAreaName")) {
        fromMessage([](const Message& x) { return x.echomail ? std::string(x.area) : std::string(kUnknown); });
    } else if (is("MsgSize")) AppendValue(Number(m != nullptr ? m->MsgSize() : 0));
    else if (is("MsgLines")) AppendValue(Number(m != nullptr ? m->MsgLines() : 0));
    else if (is("MsgRoutedVia")) fromMessage([](const Message& x) { return std::string(x.routedVia); });
    else if (is("MsgID")) fromMessage([](const Message& x) { return KludgeValue(x, "MSGID:"); });
    else if (is("MsgReply")) fromMessage([](const Message& x) { return KludgeValue(x, "REPLY:"); });
    else return false;
    return true;
}

// Failures are logged here and give false. After a read error output_ still holds the part
// expanded so far, so the result must be checked before it is used.
bool Template::Render() {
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
    char buffer[kLineBufferSize];
    while (fgets(buffer, sizeof buffer, f) != nullptr) ExpandLine(std::string(buffer, strlen(buffer)));
    // fgets returns null both at the end and on an error; ferror tells them apart and has to be
    // asked before fclose.
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        gLog.Line(100) << "Error reading template file '" << fileName_ << "'" << '\n';
        return false;
    }
    // Leaves one kind of line end in the result, since values taken from messages can bring '\r'
    // with them.
    for (char& c : output_)
        if (c == '\r') c = '\n';
    return true;
}

// A mode other than kAppend replaces the file's contents.
bool Template::WriteTo(const std::string& fileName, int mode) const {
    CheckPoint = 77200;
    const bool append = mode == kAppend;
    const std::string path = FindOnDisk(fileName);
    // A directory gives a null file and so takes the same error path as a failed fopen.
    FILE* f = IsDirectory(path) ? nullptr : fopen(path.c_str(), append ? "a" : "w");
    if (f == nullptr) {
        gLog.Line(100) << (append ? "Unable to append to file '" : "Unable to create file '") << fileName << "'"
                       << '\n';
        return false;
    }
    CheckPoint = 77201;
    bool ok = fwrite(output_.data(), 1, output_.size(), f) == output_.size();
    // fclose stands first so that the file is closed even after a short write. Buffered data may
    // fail only at this point, so its result counts too.
    ok = fclose(f) == 0 && ok;
    if (!ok) gLog.Line(100) << "Unable to write to file '" << fileName << "'" << '\n';
    return ok;
}

// Works on a copy, so output_ keeps its '\n' line ends and can still be written to a file
// afterwards.
void Template::SetBodyOf(Message& message) const {
    CheckPoint = 77300;
    std::string body = output_;
    for (char& c : body)
        if (c == '\n') c = '\r';
    message.SetBody(body);
}
