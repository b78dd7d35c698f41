/*
 * Produces the text stored after a message header, and converts dates between time_t and their
 * written form. AppendStoredText first has NormalizeKludges bring the control lines into step with
 * the message's addresses and flags, then writes header kludges, body, tail lines and a closing
 * zero byte. This changes the message itself, not just the output. AddVia is a separate step, to
 * be done before storing if the line is to be in the text. The Station supplies the settings, the
 * own addresses and fresh message numbers.
 */
#include "msgtext.h"
#include "clock.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "checkpoint.h"
#include "fileutil.h"
#include "log.h"
#include "runctl.h"

namespace {

constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kOriginPrefix = "* Origin:";
constexpr const char* kDashes = "------------------------------------------------------";

// Works on its own copy of the address, so the caller's point is kept.
std::string WithoutPoint(FtnAddress a) {
    a.point = 0;
    return a.Text();
}

std::string Hex8(uint32_t v) {
    char buf[16];
    // %lx expects an unsigned long, hence the cast. Leading zeros are kept: 0x1a2b gives
    // "00001a2b".
    snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(v));
    return buf;
}

bool LocalTime(time_t t, struct tm& out) { return LocalTimeOf(t, out); }

// Appends n (0..99) as two digits.
void AppendTwo(std::string& out, int n) {
    // Brings every int into 0..99, negative ones included: 105, the tm_year of 2005, gives "05",
    // and -1 gives "99".
    n = ((n % 100) + 100) % 100;
    out += static_cast<char>('0' + n / 10);
    out += static_cast<char>('0' + n % 10);
}

// Appends n (not negative) in at least width digits, as "%0*d" would.
void AppendPadded(std::string& out, long long n, int width) {
    // 24 characters hold any long long. A number longer than width is not cut.
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    for (long long len = end - digits; len < width; ++len) out += '0';
    out.append(digits, static_cast<size_t>(end - digits));
}

// An Origin line is written as a blank and its text: a control line whose
// value happens to start like one is no Origin line and keeps its name.
bool IsOriginLine(const Kludge& k) { return k.name.empty() && k.ValueStartsWith(kOriginPrefix); }

// Every result has exactly three characters, which FtsDate relies on when it appends three.
const char* MonthName(int mon) { return (mon >= 0 && mon < 12) ? kMonths[mon] : "???"; }

// Keeps the text up to its last "(" and puts our address there.
void RewriteOrigin(Kludge& k, const FtnAddress& from) {
    std::string& text = *k.value;  // an Origin line always has one
    // "* Origin: Bar (1:2/3)" is cut to "* Origin: Bar " before the new address goes on. Anything
    // after the last "(" is lost; without one, the address follows the text directly.
    size_t open = text.rfind('(');
    if (open != std::string::npos) text.resize(open);
    text += '(';
    text += from.Text();
    text += ')';
    k.name.clear();
}

// Sets the kludge to name + value, or drops it (erase) when value is empty.
bool RewriteOrDrop(KludgeList& list, size_t& i, const char* name, const std::string& value) {
    // After the erase the next line stands at index i, so the caller must step back or that line
    // would be skipped. References to the erased element must not be used any more.
    if (value.empty()) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        return false;
    }
    list[i].name = name;
    list[i].value = value;
    return true;
}

// strnlen stops at the field size, so a field without a zero byte is not read beyond its end.
std::string_view Field(const char* field, size_t size) { return std::string_view(field, strnlen(field, size)); }

// Only the low 16 bits are printed: 0x10005 gives "5".
std::string PointText(int32_t point) { return std::to_string(static_cast<uint32_t>(point) & 0xFFFFu); }

void PutTearlineAndOriginFirst(KludgeList& vias) {
    CheckPoint = 25020;
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t tearline = kNone;
    size_t origin = kNone;
    for (size_t i = 0; i < vias.size(); ++i) {
        // A tearline with text, such as "--- abc", was split at its blank and also has the name
        // "---".
        if (tearline == kNone && vias[i].name == "---") tearline = i;
        if (origin == kNone && IsOriginLine(vias[i])) origin = i;
    }
    // With neither line present the list is left exactly as it is, nameless entries included.
    if (tearline == kNone && origin == kNone) return;
    // The first tearline, the first Origin, then the other named lines but
    // further tearlines and Origins: moved, not copied.
    auto stays = [&](size_t i) {
        const Kludge& k = vias[i];
        // The two index tests must come first: when the list is rebuilt, those elements have
        // already been moved from and their names mean nothing.
        return i != tearline && i != origin && k.HasName() && k.name != "---" && !IsOriginLine(k);
    };
    size_t put = 0;  // in order up to here already
    if (tearline != kNone && tearline == put) ++put;
    if (origin != kNone && origin == put) ++put;
    // True when the lines that were found already stand at the front. With a tearline at 0 and an
    // Origin at 3, put is 1 instead of 2 and the list is rebuilt.
    if (put == static_cast<size_t>(tearline != kNone) + static_cast<size_t>(origin != kNone)) {
        while (put < vias.size() && stays(put)) ++put;
        if (put == vias.size()) return;  // as it should be: the common case
    }
    KludgeList front;
    front.reserve(vias.size());
    if (tearline != kNone) front.push_back(std::move(vias[tearline]));
    if (origin != kNone) front.push_back(std::move(vias[origin]));
    // SEEN-BY, tearline, Origin, second tearline becomes tearline, Origin, SEEN-BY. The remaining
    // lines keep their order, so a Via line added last stays last.
    for (size_t i = 0; i < vias.size(); ++i)
        if (stays(i)) front.push_back(std::move(vias[i]));
    vias = std::move(front);
}

}  // namespace

// With dir, imm and hld set, the result is "DIR IMM"; hld has bit 9 and is left to the attribute
// word.
std::string FlagsWords(const Message& msg) {
    std::string words;
    for (const MessageFlag& f : kMessageFlags) {
        // Flags with an attribute bit travel in the word, not in FLAGS.
        if (!f.flagsWord || f.wordBit >= 0 || !(msg.*f.flag)) continue;
        if (!words.empty()) words += ' ';
        words += f.flagsWord;
    }
    return words;
}

std::string AttrNames(const Message& msg) {
    std::string names;
    for (const MessageFlag& f : kMessageFlags) {
        if (!f.name || !(msg.*f.flag)) continue;
        if (!names.empty()) names += ' ';
        names += f.name;
    }
    return names;
}

namespace {

bool ZoneKnown(const FtnAddress& a) {
    const int32_t zone = a.Zone();
    // A zone with marker bits set is no real number, even when it is positive.
    return zone > 0 && (zone & FtnAddress::kMarkers) == 0;
}

// a with a zone a mailer can use: an unknown one becomes the zone of the own
// address used towards the other side.
FtnAddress WithKnownZone(FtnAddress a, const FtnAddress& other, const OwnAddresses& ownAddresses) {
    if (ZoneKnown(a)) return a;
    const FtnAddress own = ownAddresses.For(other);
    // When the own address has no usable zone either, a is returned unchanged.
    if (ZoneKnown(own)) a.zone = own.Zone();
    return a;
}

}  // namespace

void NormalizeKludges(Message& msg, Station& station) {
    const Setup& setup = station.setup;
    CheckPoint = 25000;
    bool intlSeen = false, msgIdSeen = false, fmptSeen = false, toptSeen = false, flagsSeen = false;
    // Worked out once, before the loop, and used both to rewrite a FLAGS line and to add one.
    const std::string flags = FlagsWords(msg);
    // The completed addresses go into INTL and MSGID only; msg.fromAddr and msg.toAddr stay as
    // they were.
    const FtnAddress from = WithKnownZone(msg.fromAddr, msg.toAddr, setup.addresses);
    const FtnAddress to = WithKnownZone(msg.toAddr, msg.fromAddr, setup.addresses);
    auto intl = [&] { return WithoutPoint(to) + " " + WithoutPoint(from); };
    // Mail between zones needs INTL downstream, asked for or not.
    const bool interZone =
        ZoneKnown(msg.fromAddr) && ZoneKnown(msg.toAddr) && msg.fromAddr.Zone() != msg.toAddr.Zone();
    KludgeList& list = msg.kludges;
    for (size_t i = 0; i < list.size(); ++i) {
        Kludge& k = list[i];
        if (!k.HasName()) continue;
        if (EqualsNoCase(k.name, "\x01INTL")) {
            CheckPoint = 25001;
            intlSeen = true;
            k.name = "\x01INTL";
            // An INTL line that is present is rewritten even when the settings do not ask for one,
            // destination first.
            k.value = intl();
        } else if (EqualsNoCase(k.name, "\x01MSGID:")) {
            CheckPoint = 25002;
            msgIdSeen = true;
            // An existing MSGID is kept unless renewal is asked for. The flag is not cleared here,
            // so normalising the same message again draws another number.
            if (msg.renewMsgId) {
                k.name = "\x01MSGID:";
                k.value = from.Text() + " " + Hex8(station.NewMsgId());
            }
        } else if (EqualsNoCase(k.name, "\x01" "FMPT")) {
            CheckPoint = 25003;
            fmptSeen = true;
            bool hasPoint = (msg.fromAddr.point & 0xFFFF) != 0;
            // When the line is dropped, i steps back to meet the loop's ++i. At index 0 it wraps
            // round to the largest size_t and the increment brings it back to 0, which unsigned
            // arithmetic allows.
            if (!RewriteOrDrop(list, i, "\x01" "FMPT", hasPoint ? PointText(msg.fromAddr.point) : "")) --i;
        } else if (EqualsNoCase(k.name, "\x01TOPT")) {
            CheckPoint = 25004;
            toptSeen = true;
            bool hasPoint = (msg.toAddr.point & 0xFFFF) != 0;
            if (!RewriteOrDrop(list, i, "\x01TOPT", hasPoint ? PointText(msg.toAddr.point) : "")) --i;
        } else if (IsOriginLine(k)) {
            CheckPoint = 25005;
            // The Origin gets the sender address as the message has it, not the copy with the
            // completed zone.
            RewriteOrigin(k, msg.fromAddr);
        } else if (EqualsNoCase(k.name, "\x01" "FLAGS")) {
            CheckPoint = 25006;
            flagsSeen = true;
            // The line is built anew from the flags, so words that match no flag are lost, and
            // with no words to write the whole line goes.
            if (!RewriteOrDrop(list, i, "\x01" "FLAGS", flags)) --i;
        }
    }

    CheckPoint = 25010;
    for (Kludge& k : msg.vias)
        if (IsOriginLine(k)) RewriteOrigin(k, msg.fromAddr);

    CheckPoint = 25011;
    // Missing lines are added only after the loop, since growing the list would invalidate the
    // reference k used there. They go to the end, behind the lines that came with the message.
    if ((setup.settings.forceIntl || interZone) && !intlSeen) Message::AddLine(list, "\x01INTL " + intl());
    if (!msgIdSeen) Message::AddLine(list, "\x01MSGID: " + from.Text() + " " + Hex8(station.NewMsgId()));
    // The same point test decided above whether to drop the line, so a dropped FMPT is not wanted
    // here either.
    if ((msg.fromAddr.point & 0xFFFF) != 0 && !fmptSeen)
        Message::AddLine(list, "\x01" "FMPT " + PointText(msg.fromAddr.point));
    if ((msg.toAddr.point & 0xFFFF) != 0 && !toptSeen)
        Message::AddLine(list, "\x01TOPT " + PointText(msg.toAddr.point));
    if (!flags.empty() && !flagsSeen) Message::AddLine(list, "\x01" "FLAGS " + flags);

    PutTearlineAndOriginFirst(msg.vias);
}

void RemoveOwnVia(Message& msg, KludgeList& list, const OwnAddresses& own) {
    CheckPoint = 25030;
    if (list.empty()) return;
    // Only the last line of the list is looked at; an own Via with another line behind it stays.
    const Kludge& last = list.back();
    if (!last.HasName() || last.name.empty() || !last.value) return;
    if (!EqualsNoCase(last.name, "\x01Via")) return;
    // The blank closes the address: without it, an own address 1:2/3 would also match a line of
    // 1:2/34.
    const std::string mark = own.For(msg.toAddr).Text() + " ";
    if (last.value->compare(0, mark.size(), mark) != 0) return;
    if (last.value->find(" Pondel ") == std::string::npos) return;
    // last refers into the list, so it is logged before the element is removed.
    gLog.Line(105) << "Delete our via. Via is '" << mark << "'" << " Via (or Klu) in msg: " << last.name
                   << " '--' " << *last.value << '\n';
    list.pop_back();
}

std::string OwnViaLine(const FtnAddress& address, time_t now, int offset, bool newFormat) {
    CheckPoint = 25041;
    // Made for every routed message: put together by hand, not by printf.
    std::string line;
    line.reserve(96);
    line += "\x01Via ";
    line += address.Text();
    struct tm tm;
    if (!newFormat) {
        // "\x01Via ADDR Pondel VERSION 07 Mar 2005 14:05:09 UTC+0300"
        LocalTime(now, tm);
        line += " Pondel ";
        line += kVersion;
        line += ' ';
        AppendPadded(line, tm.tm_mday, 2);
        line += ' ';
        line += MonthName(tm.tm_mon);
        line += ' ';
        AppendPadded(line, tm.tm_year + 1900LL, 4);
        line += ' ';
        AppendPadded(line, tm.tm_hour, 2);
        line += ':';
        AppendPadded(line, tm.tm_min, 2);
        line += ':';
        AppendPadded(line, tm.tm_sec, 2);
        line += " UTC";
        // The sign is written apart from the digits, and only whole hours are known: -5 gives
        // "UTC-0500". Widening to long long before the negation avoids overflow for the lowest
        // int.
        line += offset < 0 ? '-' : '+';
        AppendPadded(line, offset < 0 ? -static_cast<long long>(offset) : offset, 2);
        line += "00";
    } else {
        // "\x01Via ADDR @20050307.110509.UTC Pondel VERSION": the configured
        // offset turns the local clock into UTC.
        LocalTime(now - static_cast<time_t>(offset) * 3600, tm);
        line += " @";
        AppendPadded(line, tm.tm_year + 1900LL, 4);
        // tm_mon counts from 0 and this form writes the month as a number, so March, 2, becomes
        // "03".
        AppendPadded(line, tm.tm_mon + 1, 2);
        AppendPadded(line, tm.tm_mday, 2);
        line += '.';
        AppendPadded(line, tm.tm_hour, 2);
        AppendPadded(line, tm.tm_min, 2);
        AppendPadded(line, tm.tm_sec, 2);
        line += ".UTC Pondel ";
        line += kVersion;
    }
    return line;
}

void AddVia(Message& msg, const Setup& setup) {
    CheckPoint = 25040;
    // Done before the new line is added, so a message handled twice in a row carries our latest
    // Via instead of two. Either list may end in the old one.
    RemoveOwnVia(msg, msg.vias, setup.addresses);
    RemoveOwnVia(msg, msg.kludges, setup.addresses);
    const time_t now = CurrentTime();
    const Settings& settings = setup.settings;
    // Without a configured offset, the one of the local clock is used.
    const int offset = settings.utcOffset == kUtcOffsetUnset ? LocalUtcOffset() : settings.utcOffset;
    const std::string line = OwnViaLine(setup.addresses.For(msg.toAddr), now, offset, settings.useNewVia);
    // ParseViaLine moves the pointer it is given, so it needs a variable. line has no CR and is
    // taken up to its end; the list gets copies, so line may go away afterwards.
    const char* cursor = line.c_str();
    msg.ParseViaLine(cursor, line.c_str() + line.size());
}

std::string FtsDate(time_t t) {
    struct tm tm;
    LocalTime(t, tm);
    // "07 Mar 05  14:05:09": 19 characters, always.
    std::string out;
    out.reserve(19);
    AppendTwo(out, tm.tm_mday);
    out += ' ';
    out.append(MonthName(tm.tm_mon), 3);
    out += ' ';
    // tm_year counts from 1900 and only its last two digits are written: 2005 is 105 and gives
    // "05".
    AppendTwo(out, tm.tm_year);
    out += "  ";
    AppendTwo(out, tm.tm_hour);
    out += ':';
    AppendTwo(out, tm.tm_min);
    out += ':';
    AppendTwo(out, tm.tm_sec);
    return out;
}

namespace {

// "DD Mon YY  HH:MM:SS" with every digit, letter, blank and colon in its
// place, as stored dates nearly always are: read without sscanf, giving
// what its format in FtsDate gives for such text. False for anything else.
bool ReadPlainDate(std::string_view text, unsigned& day, char* month, unsigned& year, unsigned& hour,
                   unsigned& minute, unsigned& second) {
    static constexpr std::string_view kShape = "99 AAA 99  99:99:99";  // 9 a digit, A a letter
    // Longer text is accepted and whatever follows the first 19 characters is ignored. The results
    // are set only after the whole shape has fitted, so on false the caller's defaults are
    // untouched.
    if (text.size() < kShape.size()) return false;
    for (size_t i = 0; i < kShape.size(); ++i) {
        const char c = text[i];
        bool fits;
        if (kShape[i] == '9')
            fits = c >= '0' && c <= '9';
        else if (kShape[i] == 'A')
            fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        else
            fits = c == kShape[i];
        if (!fits) return false;
    }
    auto two = [&](size_t i) {
        return static_cast<unsigned>(text[i] - '0') * 10 + static_cast<unsigned>(text[i + 1] - '0');
    };
    day = two(0);
    memcpy(month, text.data() + 3, 3);
    month[3] = '\0';
    year = two(7);
    hour = two(11);
    minute = two(14);
    second = two(17);
    return true;
}

}  // namespace

time_t FtsDate(std::string_view text) {
    CheckPoint = 25050;
    // sscanf stops at the first field that does not fit and leaves the later ones alone, so these
    // defaults show through: "07 Mar" alone gives 7 March 1970, midnight.
    unsigned day = 1, year = 70, hour = 0, minute = 0, second = 0;
    char month[4] = "Jan";
    if (!ReadPlainDate(text, day, month, year, hour, minute, second)) {
        // sscanf needs a closing zero, which text may lack. 64 bytes are kept, well above the 19
        // of a regular date.
        std::string copy(text.substr(0, std::min<size_t>(text.size(), 64)));
        copy = copy.substr(0, copy.find('\0'));
        sscanf(copy.c_str(), "%02u %3s %02u  %02u:%02u:%02u", &day, month, &year, &hour, &minute, &second);
    }
    // A month name shorter than three letters ends in NUL, which no name has.
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    // An unknown month name counts as January.
    int mon = 0;
    for (int i = 0; i < 12; ++i)
        if (fold(month[0]) == fold(kMonths[i][0]) && fold(month[1]) == fold(kMonths[i][1]) &&
            fold(month[2]) == fold(kMonths[i][2])) {
            mon = i;
            break;
        }
    // Years below 70 belong to the next century: 05 becomes 105, which is 2005, while 99 stays
    // 1999.
    const int tmYear = static_cast<int>(year < 70 ? year + 100 : year);
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = tmYear;
    time_t t;
    if (day >= 1 && day <= 31 && hour < 24 && minute < 60 && second < 60 && tmYear >= 70) {
        // A date as written: no field to normalise, and never before 1970.
        t = LocalMakeTime(tmYear, mon, static_cast<int>(day), static_cast<int>(hour), static_cast<int>(minute),
                          static_cast<int>(second));
    } else {
        tm.tm_mday = static_cast<int>(day);
        tm.tm_mon = mon;
        tm.tm_hour = static_cast<int>(hour);
        tm.tm_min = static_cast<int>(minute);
        tm.tm_sec = static_cast<int>(second);
        // -1 leaves it to mktime to decide whether summer time applies. mktime also carries over
        // fields out of range, so second 60 becomes the next minute.
        tm.tm_isdst = -1;
        t = mktime(&tm);
    }
    // mktime has normalised tm by now: day 0 of January 1970 has become 31 December 1969, with
    // tm_year 69. After the direct conversion above, tm_year is still at least 70 and this does
    // not apply.
    if (t != static_cast<time_t>(-1) && tm.tm_year < 70) {
        // Day 0 or a field with a minus sign reached back before 1970, which a
        // two-digit year cannot hold (written back it would read as 20xx):
        // such a date counts as unreadable.
        std::memset(&tm, 0, sizeof tm);
        tm.tm_mday = 1;
        tm.tm_year = 70;
        tm.tm_isdst = -1;
        t = mktime(&tm);
    }
    // A failed conversion gives 0, which Message uses for an unknown date.
    return t == static_cast<time_t>(-1) ? 0 : t;
}

void Dump(const Message& msg) {
    if (!gLog.Shows(105)) return;
    CheckPoint = 25060;
    gLog.Line(105) << kDashes << '\n';
    gLog.Line(105) << "Message is " << (msg.empty ? "Empty" : "not Empty") << '\n';
    gLog.Line(105) << "Message is " << (msg.echomail ? "Echomail" : "Netmail") << '\n';
    if (msg.echomail) gLog.Line(105) << "Area: " << Field(msg.area, sizeof msg.area) << '\n';
    gLog.Line(105) << "Kludges:" << '\n';
    LogKludgeList(msg.kludges);
    gLog.Line(105) << "Vias:" << '\n';
    LogKludgeList(msg.vias);
    gLog.Line(105) << kDashes << '\n';
    gLog.Line(105) << "From : " << Field(msg.fromName, sizeof msg.fromName) << " (" << msg.fromAddr << ")\n";
    gLog.Line(105) << "To   : " << Field(msg.toName, sizeof msg.toName) << " (" << msg.toAddr << ")\n";
    gLog.Line(105) << "Attr : " << AttrNames(msg) << '\n';
    gLog.Line(105) << "Subj : " << Field(msg.subject, sizeof msg.subject) << '\n';
    gLog.Line(105) << "Time : " << FtsDate(msg.date) << '\n';
    long long age = 0;
    time_t now = CurrentTime();
    // Whole days, so 90000 seconds count as 1. An unknown date or one in the future gives 0.
    if (msg.date != 0 && msg.date <= now) age = static_cast<long long>(now - msg.date) / 86400;
    gLog.Line(105) << "Age  : " << age << '\n';
    gLog.Line(105) << "Bytes: " << msg.MsgSize() << '\n';
    gLog.Line(105) << "Lines: " << msg.MsgLines() << '\n';
    gLog.Line(105) << kDashes << '\n';
}

void AppendStoredText(Message& msg, Station& station, std::string& out) {
    CheckPoint = 22080;
    // Must come before anything is written, as it changes kludges and vias. What out already holds
    // is kept, so a header may stand in front.
    NormalizeKludges(msg, station);
    CheckPoint = 22081;
    msg.AppendKludgeBlock(out);
    if (!msg.empty && msg.body && !msg.body->empty()) {
        out += *msg.body;
        // Without this CR, the first tail line would run on from the last body line and not be
        // found as a tail when the text is read again.
        if (msg.body->back() != '\r') out += '\r';
    }
    CheckPoint = 22082;
    for (const Kludge& k : msg.vias)
        if (k.HasName()) k.AppendTo(out);
    // Marks the end of the text, where ParseText stops reading.
    out += '\0';
}

bool SaveStoredText(Message& msg, Station& station, FILE* file) {
    CheckPoint = 22090;
    std::string text;
    AppendStoredText(msg, station, text);
    CheckPoint = 22091;
    // text holds at least its closing zero byte, so the size is not 0 and a full write returns 1.
    if (fwrite(text.data(), text.size(), 1, file) != 1) {
        gLog.Line(105) << "Message::SaveText!--write>" << text.size() << " bytes\n";
        // On failure the file is closed here, so the caller must neither use nor close it again.
        // On success it stays open and remains the caller's to close.
        fclose(file);
        return false;
    }
    return true;
}
