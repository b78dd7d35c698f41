/*
 * Reads, prints and compares FTN addresses whose components are numbers or marker bits. Parse
 * moves a pointer from zone to point, and its helpers put the pointer back when a component turns
 * out to belong to a later place. The finished components then get their defaults, and the
 * negation bit is added to the zone last. Printing and comparing therefore take the zone through
 * Zone(), which strips that bit.
 */
#include "address.h"

#include <charconv>

#include "checkpoint.h"
#include "log.h"

namespace {

constexpr int32_t kMaxNumber = 65535;

struct MarkerChar {
    int32_t marker;
    char text;
};

// Order matters for Text(): a damaged component with several bits prints the first.
constexpr MarkerChar kMarkerChars[] = {
    {FtnAddress::kNotGiven, '?'}, {FtnAddress::kAny, '*'}, {FtnAddress::kListed, '#'},
    {FtnAddress::kFrom, '$'},     {FtnAddress::kTo, '%'},  {FtnAddress::kOwn, '@'},
    {FtnAddress::kBelow, '&'},
};

// The null byte counts too, which keeps SkipWord inside the string. The cast turns 8-bit
// characters into 128 and up instead of negative values.
bool IsTerminator(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u <= 32 || u >= 128;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void SkipWord(const char*& p) {
    while (!IsTerminator(*p)) ++p;
}

// One component at p: a marker character, a number (not given above 65535),
// or not given without moving p.
int32_t ReadComponent(const char*& p) {
    switch (*p) {
        case '#': ++p; return FtnAddress::kListed;
        case '$': ++p; return FtnAddress::kFrom;
        case '%': ++p; return FtnAddress::kTo;
        case '&': ++p; return FtnAddress::kBelow;
        case '*': ++p; return FtnAddress::kAny;
        case '@': ++p; return FtnAddress::kOwn;
        default: break;
    }
    if (!IsDigit(*p)) return FtnAddress::kNotGiven;
    int32_t value = 0;
    // Digits beyond the limit are still read past but no longer added, so the value cannot
    // overflow: for "99999999" it stops at 99999.
    bool tooBig = false;
    for (; IsDigit(*p); ++p) {
        if (!tooBig) {
            value = value * 10 + (*p - '0');
            if (value > kMaxNumber) tooBig = true;
        }
    }
    return tooBig ? FtnAddress::kNotGiven : value;
}

// Zone or net: counts only when followed by its separator; otherwise p is restored.
int32_t ReadPrefixComponent(const char*& p, char separator) {
    // For "5020/1" the zone attempt reads 5020, finds "/" instead of ":" and goes back, so the net
    // attempt can read the same digits.
    const char* start = p;
    int32_t c = ReadComponent(p);
    if (*p == separator && c != FtnAddress::kBelow) {
        ++p;
        return c;
    }
    p = start;
    return FtnAddress::kNotGiven;
}

int32_t ReadNode(const char*& p) {
    if (*p == '.') {
        ++p;
        return FtnAddress::kNotGiven;
    }
    const char* start = p;
    int32_t c = ReadComponent(p);
    // The "&" is put back, and Parse then rejects the word because of it. It is accepted only as a
    // point, as in "1:2/3.&".
    if (c == FtnAddress::kBelow) {
        p = start;
        return FtnAddress::kNotGiven;
    }
    if (*p == '\0' || *p == ' ' || *p == '.' || *p == '@') return c;
    return FtnAddress::kNotGiven;
}

bool Given(int32_t c) { return c != FtnAddress::kNotGiven; }

// Apart from "*", markers have their low 16 bits at zero, so a component that is not given equals
// the number 0, and a missing point matches point 0.
bool ComponentsMatch(int32_t a, int32_t b) {
    if ((a & FtnAddress::kAny) || (b & FtnAddress::kAny)) return true;
    return (a & 0xFFFF) == (b & 0xFFFF);
}

// Writes c at p (at most 10 characters); returns the end.
char* PutComponent(char* p, int32_t c) {
    if (c & FtnAddress::kMarkers) {
        for (const MarkerChar& m : kMarkerChars) {
            if (c & m.marker) {
                *p++ = m.text;
                return p;
            }
        }
    }
    return std::to_chars(p, p + 10, static_cast<uint32_t>(c)).ptr;
}

}  // namespace

bool FtnAddress::Parse(const char*& cursor) {
    CheckPoint = 21001;
    Clear();
    if (cursor == nullptr || *cursor == '\0') return false;

    const char* p = cursor;
    while (*p == ' ') ++p;
    bool negated = false;
    if (*p == '!') {
        negated = true;
        ++p;
    }

    zone = ReadPrefixComponent(p, ':');
    net = ReadPrefixComponent(p, '/');
    node = ReadNode(p);
    if (*p == '.') {
        ++p;
        point = ReadComponent(p);
    }

    CheckPoint = 21002;
    // A lone marker stands for the whole address: "*" sets all four components.
    if (IsMarker(node) && !Given(zone) && !Given(net) && !Given(point)) zone = net = point = node;

    // A given part needs the next lower one. "2:5020" is rejected, since 5020 without "/" is read
    // as the node and the net is missing.
    bool rejected = (Given(zone) && !Given(net)) || (Given(net) && !Given(node));
    // A domain after "@" is passed over and not stored.
    if (!rejected && *p == '@') SkipWord(p);
    if (!rejected && !IsTerminator(*p)) rejected = true;
    if (rejected) {
        Clear();
        // A rejected word is skipped and still returns true with a cleared address, so a caller
        // reading a list can go on behind it.
        SkipWord(p);
        cursor = p;
        return true;
    }

    // Must come before the next step: "2/%" gets "%" as zone and net here, and only then counts as
    // complete and receives point 0.
    if (node == kTo && point != kTo) zone = net = kTo;
    if (!Given(point) && Given(zone) && Given(net) && Given(node)) point = 0;
    // Done last, because the bit would make a missing zone look given in the tests above.
    if (negated) zone = static_cast<int32_t>(static_cast<uint32_t>(zone) | kNegated);
    cursor = p;
    return true;
}

bool FtnAddress::ParseText(const std::string& text) {
    const char* p = text.c_str();
    Parse(p);
    while (*p != '\0' && static_cast<unsigned char>(*p) <= 32) ++p;
    // Parse's own result can be ignored, since an empty or rejected text leaves nothing defined.
    if (*p != '\0' || !IsDefined()) {
        Clear();
        return false;
    }
    return true;
}

bool FtnAddress::IsDefined() const {
    // Zone() is needed here: a lone "!" sets the negation bit but gives no component.
    return Zone() != kNotGiven || net != kNotGiven || node != kNotGiven || point != kNotGiven;
}

bool FtnAddress::HasMask() const {
    const int32_t others = kMarkers & ~kNotGiven;
    return IsNegated() || (Zone() & others) || (net & others) || (node & others) ||
           (point & others);
}

std::string FtnAddress::Text() const {
    // Made for every routed message several times: in a buffer, then once into the string.
    char text[48];
    // The longest text is "!", four components of 10 characters and three separators, 44 in all,
    // which fits the buffer.
    char* p = text;
    if (IsNegated()) *p++ = '!';
    p = PutComponent(p, Zone());
    *p++ = ':';
    p = PutComponent(p, net);
    *p++ = '/';
    p = PutComponent(p, node);
    // Point 0 is left out, so "2:5020/1.0" prints as "2:5020/1".
    if (point != 0 && point != kNotGiven) {
        *p++ = '.';
        p = PutComponent(p, point);
    }
    return std::string(text, static_cast<size_t>(p - text));
}

bool FtnAddress::operator==(const FtnAddress& o) const {
    bool allMatch = ComponentsMatch(Zone(), o.Zone()) && ComponentsMatch(net, o.net) &&
                    ComponentsMatch(node, o.node) && ComponentsMatch(point, o.point);
    return IsNegated() != o.IsNegated() ? !allMatch : allMatch;
}

Log& operator<<(Log& log, const FtnAddress& a) {
    if (!log.Showing()) return log;  // the text is made only for a line that is written
    return log << a.Text();
}
