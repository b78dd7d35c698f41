/*
 * Takes raw message text apart into header kludges, body and tail lines, and holds the small
 * operations on the result. ParseText drives the work: it reads header lines from the front, finds
 * the tail by walking back from the end, and what lies between becomes the body. Lines are cut by
 * TakeLine, split by SplitLine and stored by AddSplit; those that carry addresses or flags also
 * fill fields of the message. They act in text order, so a later line can overwrite what an
 * earlier one set. One flag table serves clearing, the attribute word and the FLAGS words.
 */
#include "message.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "checkpoint.h"
#include "log.h"
#include "ownaddr.h"

// No row has bit 10, so that bit is dropped when a word is read and stays clear when one is
// written. A flag with -1 in the third column cannot travel in the word; if it has a fourth
// column, it travels in FLAGS instead.
const MessageFlag kMessageFlags[kMessageFlagCount] = {
    {&Message::echomail, nullptr, -1, nullptr},
    {&Message::renewMsgId, nullptr, -1, nullptr},
    {&Message::pvt, "Pvt", 0, "PVT"},
    {&Message::cra, "Cra", 1, "CRA"},
    {&Message::rcv, "Rcv", 2, "RCV"},
    {&Message::snt, "Snt", 3, "SNT"},
    {&Message::att, "Att", 4, "FIL"},
    {&Message::trn, "Trn", 5, nullptr},
    {&Message::orp, "Orp", 6, nullptr},
    {&Message::ks, "K/S", 7, "K/S"},
    {&Message::loc, "Loc", 8, nullptr},
    {&Message::hld, "Hld", 9, "HLD"},
    {&Message::frq, "FRQ", 11, "FRQ"},
    {&Message::rrq, "RRQ", 12, "RRQ"},
    {&Message::irr, "IRR", 13, nullptr},
    {&Message::arq, "ARQ", 14, nullptr},
    {&Message::furq, "FURQ", 15, nullptr},
    {&Message::dir, "Dir", -1, "DIR"},
    {&Message::imm, "Imm", -1, "IMM"},
    {&Message::cfm, "Cfm", -1, "CFM"},
    {&Message::empty, nullptr, -1, nullptr},
    {&Message::tfs, "TFS", -1, "TFS"},
    {&Message::kfs, "KFS", -1, "KFS"},
    {&Message::scn, "Scn", -1, nullptr},
    {&Message::lok, "Lok", -1, "LOK"},
    {&Message::as, "A/S", -1, "A/S"},
};

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr std::string_view kOriginPrefix = "* Origin:";

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Trailing blanks go, the first character always stays.
std::string_view TrimTrailingBlanks(std::string_view line) {
    while (line.size() > 1 && line.back() == ' ') line.remove_suffix(1);
    return line;
}

// Name before the first blank, value after the run of blanks that follows it.
void SplitLine(std::string_view line, std::string_view& name, std::optional<std::string_view>& value) {
    // Only the first run of blanks is lost: "A  b c" gives the name "A" and the value "b c". A
    // line with a leading blank gives an empty name. A line without a blank gives no value, which
    // is not the same as an empty value.
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) {
        name = line;
        value.reset();
        return;
    }
    name = line.substr(0, blank);
    size_t start = line.find_first_not_of(' ', blank);
    value = start == std::string_view::npos ? std::string_view() : line.substr(start);
}

// The line at cursor up to CR, zero or end; cursor then skips CRs and LFs.
std::string_view TakeLine(const char*& cursor, const char* end) {
    // An LF does not end a line, so one that stands inside the text stays part of it.
    const char* start = cursor;
    const char* p = static_cast<const char*>(memchr(start, kCR, static_cast<size_t>(end - start)));
    if (p == nullptr) p = end;
    // The zero is looked for only up to the CR already found. When it ends the line, cursor stays
    // on it, and the callers' test for a zero byte stops there.
    if (const void* zero = memchr(start, '\0', static_cast<size_t>(p - start))) p = static_cast<const char*>(zero);
    std::string_view line(start, static_cast<size_t>(p - start));
    while (p < end && (*p == kCR || *p == kLF)) ++p;
    cursor = p;
    return TrimTrailingBlanks(line);
}

// Leading decimal digits as a 16-bit point number; 0 when there are none.
int32_t LeadingNumber(std::string_view text) {
    uint32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // Masking at each digit keeps n far from overflow and gives the same result as masking
        // once at the end: 70000 becomes 4464.
        n = (n * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFFu;
    }
    return static_cast<int32_t>(n);
}

// text up to its first NUL as a C string, for FtnAddress::Parse: copied
// on the stack when short, as addresses in kludges are.
class CText {
public:
    explicit CText(std::string_view text) {
        text = text.substr(0, text.find('\0'));
        // At most 63 characters fit beside the closing zero; longer text goes into long_.
        if (text.size() < sizeof short_) {
            memcpy(short_, text.data(), text.size());
            short_[text.size()] = '\0';
        } else {
            long_.assign(text);
            start_ = long_.c_str();
        }
    }
    // start_ may point into this very object, so a copied CText would read the buffer of the one
    // it was copied from.
    CText(const CText&) = delete;
    CText& operator=(const CText&) = delete;
    const char* get() const { return start_; }

private:
    char short_[64];
    std::string long_;
    const char* start_ = short_;
};

// Reads one address from the start of text (which may hold any bytes).
FtnAddress ReadAddress(std::string_view text, size_t* consumed = nullptr) {
    const CText copy(text);
    const char* cursor = copy.get();
    FtnAddress a;
    a.Parse(cursor);
    if (consumed) *consumed = static_cast<size_t>(cursor - copy.get());
    return a;
}

void LogSplit(const char* what, std::string_view name, const std::optional<std::string_view>& value) {
    if (!gLog.Shows(105)) return;
    gLog.Line(105) << what << " p == '" << name << "', p2 == '" << (value ? *value : std::string_view())
                   << "'\n";
}

bool IsBlankish(char c) { return c == kCR || c == kLF || c == '\t' || c == ' '; }

// rest runs to the end of the text, not of the line, so a bare tearline can be told by its CR:
// "---\r" fits and "----\r" does not. Case counts here, unlike in kludge names.
bool IsTailLine(std::string_view rest) {
    return StartsWith(rest, "\x01") || StartsWith(rest, "SEEN-BY:") || StartsWith(rest, " * Origin:") ||
           StartsWith(rest, "--- ") || StartsWith(rest, "---\r");
}

// The body starts after the line end of the last header line; empty lines
// after the header belong to the body. Trailing blanks, tabs and LFs of that
// header line (it ends only at its CR) are not body, and the start never lies
// beyond the header.
size_t BodyStart(std::string_view text, size_t headerEnd) {
    if (headerEnd == 0) return 0;
    // TakeLine has skipped all line ends after the header, so the empty lines must be won back.
    // For "\x01A b\r\rHi" headerEnd is 6; q walks back to the "b" at 3, the CR at 4 ends the
    // header, and the body starts at 5 with the second CR.
    size_t q = headerEnd - 1;
    while (q > 0 && IsBlankish(text[q])) --q;
    if (IsBlankish(text[q])) return 0;
    size_t p = q + 1;
    while (p < headerEnd && (text[p] == ' ' || text[p] == '\t' || text[p] == kLF)) ++p;
    if (p < headerEnd && text[p] == kCR) return p + 1;
    return std::min(q + 2, headerEnd);
}

}  // namespace

// Only a to z are folded, so bytes above 127 must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// ---------------------------------------------------------------- Kludge

bool Kludge::ValueStartsWith(std::string_view prefix) const {
    return value && StartsWith(*value, prefix);
}

// An Origin line has an empty name, so it comes out with the one leading blank by which IsTailLine
// knows it again.
void Kludge::AppendTo(std::string& out) const {
    out += name;
    if (value && !value->empty()) {
        out += ' ';
        out += *value;
    }
    out += kCR;
}

bool Kludge::Save(FILE* file) const {
    CheckPoint = 22001;
    // fwrite of zero bytes returns 0, which would look like a failure, so an empty name or value
    // is not written at all. A failure part way leaves the bytes written before it in the file.
    if (!name.empty() && fwrite(name.data(), name.size(), 1, file) != 1) {
        gLog.Line(105) << "Kludge::Save!--1>" << name << '\n';
        return false;
    }
    if (value && !value->empty()) {
        if (fputc(' ', file) == EOF) {
            gLog.Line(105) << "Kludge::Save!--2>" << name << '\n';
            return false;
        }
        if (fwrite(value->data(), value->size(), 1, file) != 1) {
            gLog.Line(105) << "Kludge::Save!--3>" << *value << '\n';
            return false;
        }
    }
    if (fputc(kCR, file) == EOF) {
        gLog.Line(105) << "Kludge::Save!--4>" << name << '\n';
        return false;
    }
    return true;
}

void LogKludgeList(const KludgeList& list) {
    if (!gLog.Shows(105)) return;
    for (const Kludge& k : list) {
        if (!k.HasName()) continue;
        gLog.Line(105) << '\'' << k.name << '\'';
        if (k.value) gLog << " --- '" << *k.value << '\'';
        gLog << '\n';
    }
}

// ---------------------------------------------------------------- Message

Message::Message() {
    // Clear leaves date alone, so it is set here. The char fields have no initialisers and get
    // their zeros from Clear.
    date = 0;
    Clear();
}

void Message::Clear() {
    CheckPoint = 22010;
    body.reset();
    std::memset(subject, 0, sizeof subject);
    std::memset(fromName, 0, sizeof fromName);
    std::memset(toName, 0, sizeof toName);
    std::memset(area, 0, sizeof area);
    std::memset(routedVia, 0, sizeof routedVia);
    cost = timesRead = replyTo = nextReply = 0;
    headerExtra[0] = headerExtra[1] = 0;
    fromAddr.Clear();
    toAddr.Clear();
    // The empty flag is a row of the table too and is turned off here, so it has to be set again
    // afterwards.
    for (const MessageFlag& f : kMessageFlags) this->*f.flag = false;
    empty = true;
    kludges.clear();
    vias.clear();
}

void Message::CopyField(char* field, size_t size, std::string_view text) {
    if (size == 0) return;
    text = text.substr(0, text.find('\0'));
    // At most size - 1 bytes are copied, 71 for the subject, and zeros fill the rest so that
    // nothing of a longer earlier text remains. text must not overlap field, which memcpy does not
    // allow.
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

uint16_t Message::AttrWord() const {
    // With pvt and loc set, bits 0 and 8 give 0x0101.
    unsigned word = 0;
    for (const MessageFlag& f : kMessageFlags)
        if (f.wordBit >= 0 && this->*f.flag) word |= 1u << f.wordBit;
    return static_cast<uint16_t>(word);
}

void Message::SetAttrWord(uint16_t word) {
    // Every stored message comes through here: the flags by bit, found once.
    static const auto byBit = [] {
        std::array<bool Message::*, 16> flags{};
        for (const MessageFlag& f : kMessageFlags)
            if (f.wordBit >= 0 && f.wordBit < 16) flags[static_cast<size_t>(f.wordBit)] = f.flag;
        return flags;
    }();
    // bits - 1 serves to remove the lowest set bit after __builtin_ctz has given its number:
    // 0x0101 sets pvt, becomes 0x0100 and sets loc. A bit without a row finds a null pointer and
    // is passed over.
    for (unsigned bits = word; bits != 0; bits &= bits - 1)
        if (bool Message::*flag = byBit[static_cast<size_t>(__builtin_ctz(bits))]) this->*flag = true;
}

void Message::AddLine(KludgeList& list, std::string_view line) {
    line = TrimTrailingBlanks(line);
    if (line.empty()) return;
    // A line that begins with a blank (an Origin line) splits into no name
    // and the text after the blanks.
    std::string_view name;
    std::optional<std::string_view> value;
    SplitLine(line, name, value);
    AddSplit(list, name, value);
}

void Message::AddSplit(KludgeList& list, std::string_view name, const std::optional<std::string_view>& value) {
    // emplace_back can move the elements of list, so name and value must not point into strings
    // held there.
    Kludge& kludge = list.emplace_back();
    kludge.name.assign(name);
    if (value) kludge.value.emplace(*value);
}

// ---------------------------------------------------------------- parsing

void Message::ParseIntl(std::string_view value) {
    CheckPoint = 22031;
    const CText copy(value);
    // Both addresses are read through one cursor: the first Parse leaves it behind the
    // destination, where the reading of the sender goes on.
    const char* cursor = copy.get();
    FtnAddress dest;
    dest.Parse(cursor);
    gLog.Line(105) << "Parse INTL: ToAddr   == '" << dest << "'\n";
    FtnAddress orig;
    orig.Parse(cursor);
    gLog.Line(105) << "Parse INTL: FromAddr == '" << orig << "'\n";
    // Each side is taken over on its own, so one unreadable address does not spoil the other.
    // Points are left alone, since other lines give them.
    if (dest.IsDefined()) {
        toAddr.zone = dest.zone;
        toAddr.net = dest.net;
        toAddr.node = dest.node;
    }
    if (orig.IsDefined()) {
        fromAddr.zone = orig.zone;
        fromAddr.net = orig.net;
        fromAddr.node = orig.node;
    }
}

void Message::ParseFlags(std::string_view value) {
    CheckPoint = 22032;
    std::string_view rest(value);
    while (!rest.empty()) {
        size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        size_t len = std::min(rest.find(' '), rest.size());
        std::string_view word = rest.substr(0, len);
        rest.remove_prefix(len);
        // Unknown words match no row and are passed over. Words of flags that have an attribute
        // bit count here too, so "PVT DIR" sets both flags.
        for (const MessageFlag& f : kMessageFlags)
            if (f.flagsWord && EqualsNoCase(word, f.flagsWord)) this->*f.flag = true;
    }
}

void Message::ParseMsgId(std::string_view value) {
    CheckPoint = 22033;
    FtnAddress a = ReadAddress(value);
    if (!a.IsDefined()) return;
    gLog.Line(105) << "MSGID is valid. FTN addr == '" << a << "'\n";
    constexpr int32_t kNotGiven = FtnAddress::kNotGiven;
    // MSGID only fills gaps, while INTL, FMPT and Origin overwrite; whichever line comes first, it
    // cannot displace what they give. Its zone also serves for the destination when that has none
    // yet.
    if (toAddr.zone == kNotGiven) toAddr.zone = a.zone;
    if (fromAddr.zone == kNotGiven) fromAddr.zone = a.zone;
    if (fromAddr.net == kNotGiven) fromAddr.net = a.net;
    if (fromAddr.node == kNotGiven) fromAddr.node = a.node;
    if (fromAddr.point == kNotGiven) fromAddr.point = a.point;
}

void Message::ParseOrigin(std::string_view value) {
    CheckPoint = 22034;
    // The last "(" counts, so "Bar (old) (1:2/3.4)" yields "1:2/3.4". Without a ")" behind it, the
    // address text runs to the end of the line.
    size_t open = value.rfind('(');
    if (open == std::string::npos) return;
    size_t close = value.rfind(')');
    size_t end = (close != std::string::npos && close > open) ? close : value.size();
    FtnAddress a = ReadAddress(std::string_view(value).substr(open + 1, end - open - 1));
    // The whole sender address is replaced, point included. ParseText reads the tail after the
    // header, so a readable Origin address there wins over INTL, FMPT and MSGID.
    if (a.IsDefined()) fromAddr = a;
}

void Message::ParseKludgeLine(const char*& cursor, const char* end) {
    CheckPoint = 22020;
    if (cursor >= end || *cursor == '\0') return;
    std::string_view line = TakeLine(cursor, end);
    if (line.empty()) return;
    std::string_view name;
    std::optional<std::string_view> value;
    SplitLine(line, name, value);
    LogSplit("Split kludge.", name, value);

    // The line is stored as split here (TakeLine has trimmed it).
    if (EqualsNoCase(name, "\x01VIA")) {
        CheckPoint = 22021;
        AddSplit(vias, name, value);
        return;
    }
    CheckPoint = 22022;
    const std::string_view v = value ? *value : std::string_view();
    if (EqualsNoCase(name, "\x01" "FMPT")) {
        fromAddr.point = LeadingNumber(v);
    } else if (EqualsNoCase(name, "\x01TOPT")) {
        toAddr.point = LeadingNumber(v);
    } else if (name.empty() && StartsWith(v, kOriginPrefix)) {
        ParseOrigin(v);
    } else if (EqualsNoCase(name, "\x01INTL")) {
        ParseIntl(v);
    } else if (EqualsNoCase(name, "\x01" "FLAGS")) {
        ParseFlags(v);
    } else if (EqualsNoCase(name, "\x01MSGID:")) {
        ParseMsgId(v);
    }
    // Lines whose contents were just used are stored as well, so NormalizeKludges can find them by
    // name and rewrite them on output.
    AddSplit(kludges, name, value);
}

void Message::ParseViaLine(const char*& cursor, const char* end) {
    CheckPoint = 22040;
    if (cursor >= end || *cursor == '\0') return;
    std::string_view line = TakeLine(cursor, end);
    if (line.empty()) return;
    std::string_view name;
    std::optional<std::string_view> value;
    SplitLine(line, name, value);
    LogSplit("Split Via.", name, value);
    if (name.empty() && value && StartsWith(*value, kOriginPrefix)) ParseOrigin(*value);
    AddSplit(vias, name, value);
}

void Message::FillOwnZones(const OwnAddresses& own) {
    CheckPoint = 22050;
    for (FtnAddress* a : {&fromAddr, &toAddr}) {
        if (a->zone != FtnAddress::kNotGiven) continue;
        // The lookup has to see kAny in the zone, not kNotGiven, so the mark is changed before the
        // call.
        a->zone = FtnAddress::kAny;
        a->zone = own.For(*a).zone;
    }
}

// Appends to the lists and leaves fields that the text does not mention as they are, so a message
// used before needs Clear first. Empty text leaves the message unchanged.
void Message::ParseText(std::string_view text) {
    CheckPoint = 22060;
    text = text.substr(0, text.find('\0'));
    const char* const start = text.data();
    const char* const end = start + text.size();
    const size_t n = text.size();
    if (n == 0) return;

    const char* cursor = start;
    if (StartsWith(text, "AREA:")) {
        CheckPoint = 22061;
        std::string_view name = text.substr(5, kAreaSize - 1);
        name = name.substr(0, name.find(kLF));
        name = name.substr(0, name.find(kCR));
        SetArea(name);
        // cursor is still at the start of the text, so this stores the whole "AREA:" line as a
        // kludge and moves on to the line after it.
        ParseKludgeLine(cursor, end);
        echomail = true;
    }
    CheckPoint = 22062;
    while (cursor < end && *cursor == '\x01') ParseKludgeLine(cursor, end);

    CheckPoint = 22063;
    const size_t bodyStart = BodyStart(text, static_cast<size_t>(cursor - start));

    // Walk back over the tail lines; the first line is never examined.
    CheckPoint = 22064;
    // In "Hi\r--- x\r" p goes from 8 to 7, and the CR at 2 is found. What follows it is a tail
    // line, so the walk goes on from 1, finds no further CR and stops.
    size_t p = n - 1;
    for (;;) {
        while (p > 0 && text[p] == kCR) --p;
        if (p == 0) break;
        const void* cr = memrchr(start + 1, kCR, p);  // the last CR in [1, p]
        if (cr == nullptr) break;
        p = static_cast<size_t>(static_cast<const char*>(cr) - start);
        if (!IsTailLine(text.substr(p + 1))) break;
    }
    // p now lies in the last body line or on the CR before it. Moving to the end of that line and
    // past its CRs gives the first tail line; in the example above tailStart becomes 3.
    size_t tailStart = p + 1;
    while (tailStart < n && text[tailStart] != kCR) ++tailStart;
    while (tailStart < n && text[tailStart] == kCR) ++tailStart;
    // Header kludges begin with ^A and pass for tail lines, so without a body the walk can run
    // back into the header. This keeps those lines from being stored twice.
    if (tailStart < bodyStart) tailStart = bodyStart;

    CheckPoint = 22065;
    const char* tail = start + tailStart;
    while (tail < end && *tail != '\0') ParseViaLine(tail, end);

    CheckPoint = 22066;
    // The body keeps its last CR and any empty lines before the tail. With nothing between header
    // and tail, body is not set and the empty flag stays as it was.
    if (tailStart > bodyStart) {
        body.emplace(text.substr(bodyStart, tailStart - bodyStart));
        empty = false;
    }
}

// ---------------------------------------------------------------- writing

std::string Message::KludgeBlock() const {
    std::string block;
    AppendKludgeBlock(block);
    return block;
}

void Message::AppendKludgeBlock(std::string& out) const {
    CheckPoint = 22070;
    for (const Kludge& k : kludges) {
        if (!k.HasName()) continue;
        out += k.name;
        // Unlike Kludge::AppendTo, this writes the blank even when the value is present but empty.
        if (k.value) {
            out += ' ';
            out += *k.value;
        }
        out += kCR;
    }
}

// ---------------------------------------------------------------- measures

void Message::SetBody(const char* bytes, size_t length) {
    CheckPoint = 22100;
    // A null pointer gives an empty body, not an absent one, and the empty flag is cleared all the
    // same. bytes must not point into the present body, because emplace destroys that before it
    // copies.
    std::string_view text(bytes ? bytes : "", bytes ? length : 0);
    body.emplace(text.substr(0, text.find('\0')));
    empty = false;
}

unsigned Message::MsgSize() const { return body ? static_cast<unsigned>(body->size()) : 0; }

unsigned Message::MsgLines() const {
    if (!body) return 0;
    unsigned lines = static_cast<unsigned>(std::count(body->begin(), body->end(), kCR));
    // "a\rb" counts as 2 lines, and so does "a\rb\r".
    if (!body->empty() && body->back() != kCR) ++lines;
    return lines;
}

int Message::CountLoops(const char* text) const {
    CheckPoint = 22110;
    if (!text) return 0;
    int count = 0;
    for (const KludgeList* list : {&vias, &kludges})
        for (const Kludge& k : *list)
            if (k.value && EqualsNoCase(k.name, "\x01VIA") && k.value->find(text) != std::string::npos) ++count;
    return count;
}

void Message::Recode(const unsigned char* table) {
    CheckPoint = 22120;
    if (!table) return;
    auto map = [table](char& c) { c = static_cast<char>(table[static_cast<unsigned char>(c)]); };
    if (body) {
        for (char& c : *body) map(c);
        // A table may map some byte to zero; cutting there keeps the rule that the body holds no
        // zero byte.
        body->resize(std::min(body->size(), body->find('\0')));
    }
    // All bytes of the fixed fields go through the table, their zero padding too, so a table
    // should map 0 to 0 or the padding turns into text. The last byte is then set to zero in any
    // case, which keeps the fields terminated.
    for (char& c : subject) map(c);
    for (char& c : fromName) map(c);
    for (char& c : toName) map(c);
    subject[sizeof subject - 1] = '\0';
    fromName[sizeof fromName - 1] = '\0';
    toName[sizeof toName - 1] = '\0';
}
