#include "wildmatch.h"

#include <array>
#include <cctype>
#include <cstring>

#include "checkpoint.h"

namespace {

enum class Result { NoMatch, Match, Abort };

// toupper of every byte, taken from the locale when first needed (main sets
// the locale before anything matches): case-blind tests compare through it
// instead of upper-casing copies of text and pattern on every call.
struct CaseTable {
    std::array<unsigned char, 256> upper;
    // For each upper-case byte, the bytes but NUL that become it, as a C
    // string at sources[start[byte]]: a substring search skips to them.
    std::array<char, 256 + 255> sources;
    std::array<unsigned short, 256> start;
};

const CaseTable& Cases() {
    static const CaseTable table = [] {
        CaseTable t{};
        for (int c = 0; c < 256; ++c) t.upper[static_cast<size_t>(c)] = static_cast<unsigned char>(toupper(c));
        size_t next = 0;
        for (int u = 0; u < 256; ++u) {
            t.start[static_cast<size_t>(u)] = static_cast<unsigned short>(next);
            for (int c = 1; c < 256; ++c)
                if (t.upper[static_cast<size_t>(c)] == u) t.sources[next++] = static_cast<char>(c);
            t.sources[next++] = '\0';
        }
        return t;
    }();
    return table;
}

struct Exact {
    char operator()(char c) const { return c; }
};

struct Upper {
    const CaseTable& cases = Cases();
    char operator()(char c) const { return static_cast<char>(cases.upper[static_cast<unsigned char>(c)]); }
    /// The bytes but NUL whose upper case is that of c.
    const char* SourcesOf(char c) const {
        return &cases.sources[cases.start[static_cast<unsigned char>((*this)(c))]];
    }
};

bool InRange(char c, char low, char high) {
    // Ranges compare as signed 8-bit codes, as the patterns always have.
    auto sc = static_cast<signed char>(c);
    return sc >= static_cast<signed char>(low) && sc <= static_cast<signed char>(high);
}

// Matches c against the class starting after '[' at p; leaves p on the
// closing ']' or at the end of the pattern. Pattern bytes go through fold.
template <class Fold>
bool MatchClass(char c, std::string_view pattern, size_t& p, Fold fold) {
    bool reverse = p < pattern.size() && fold(pattern[p]) == '!';
    if (reverse) ++p;
    if (p >= pattern.size()) return reverse;  // "[" or "[!" alone: an empty class
    char last = fold(pattern[p]);
    bool matched = last == c;  // the first member is always literal
    for (++p; p < pattern.size() && fold(pattern[p]) != ']'; ++p) {
        const char pc = fold(pattern[p]);
        if (pc == '-' && p + 1 < pattern.size() && fold(pattern[p + 1]) != ']') {
            ++p;
            if (InRange(c, last, fold(pattern[p]))) matched = true;
        } else if (pc == c) {
            matched = true;
        }
        last = fold(pattern[p]);
    }
    return matched != reverse;
}

// Text and pattern bytes are compared as fold gives them.
template <class Fold>
Result DoMatch(std::string_view text, size_t t, std::string_view pattern, size_t p, Fold fold) {
    for (; p < pattern.size(); ++p, ++t) {
        const char pc = fold(pattern[p]);
        if (t >= text.size() && pc != '*') return Result::Abort;
        char c = t < text.size() ? fold(text[t]) : '\0';
        switch (pc) {
            case '?':
                break;
            case '#':
                if (c < '0' || c > '9') return Result::NoMatch;
                break;
            case '$':
                if (static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 127)
                    return Result::NoMatch;
                break;
            case '*': {
                while (p + 1 < pattern.size() && fold(pattern[p + 1]) == '*') ++p;
                if (p + 1 >= pattern.size()) return Result::Match;
                for (; t < text.size(); ++t) {
                    Result r = DoMatch(text, t, pattern, p + 1, fold);
                    if (r != Result::NoMatch) return r;
                }
                return Result::Abort;
            }
            case '[':
                ++p;
                if (!MatchClass(c, pattern, p, fold)) return Result::NoMatch;
                break;
            case '\\':
                if (p + 1 < pattern.size()) ++p;  // a trailing backslash stands for itself
                if (c != fold(pattern[p])) return Result::NoMatch;
                break;
            default:
                if (c != pc) return Result::NoMatch;
                break;
        }
    }
    return t >= text.size() ? Result::Match : Result::NoMatch;
}

template <class Fold>
bool Matches(std::string_view text, std::string_view pattern, Fold fold) {
    CheckPoint = 23901;
    if (pattern.size() == 1 && fold(pattern[0]) == '*') return true;
    return DoMatch(text, 0, pattern, 0, fold) == Result::Match;
}

// How common a byte is in netmail text, roughly: the substring search looks
// for the rarest byte of its needle, so that it stops at few places.
int Commonness(unsigned char c) {
    // English letter frequencies in tenths of a percent, A to Z.
    static constexpr unsigned char kLetters[26] = {82, 15, 28, 43, 127, 22, 20, 61, 70, 2,  8,  40, 24,
                                                   67, 75, 19, 1,  60, 63, 91, 28, 10, 24, 2,  20, 1};
    if (c == ' ') return 180;
    if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
    if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
    if (c >= 0x80) return 50;  // the letters of other alphabets
    return 3;                  // digits, punctuation
}

// The position in needle of its rarest byte.
size_t NeedleAnchor(std::string_view needle) {
    size_t anchor = 0;
    for (size_t i = 1; i < needle.size(); ++i)
        if (Commonness(static_cast<unsigned char>(needle[i])) < Commonness(static_cast<unsigned char>(needle[anchor])))
            anchor = i;
    return anchor;
}

// Whether needle (upper-cased) occurs in text, compared upper-cased. The
// search stops at the places of needle[anchor] in text: with memchr when
// only one byte has its upper case (a digit, a sign), else with strcspn.
bool ContainsUpper(const char* text, size_t length, std::string_view needle, size_t anchor, Upper upper) {
    if (needle.empty()) return true;
    if (length == std::string_view::npos) length = strlen(text);
    if (length < needle.size()) return false;
    const char* const end = text + length;
    const char* anchors = upper.SourcesOf(needle[anchor]);
    const bool single = anchors[0] != '\0' && anchors[1] == '\0';
    auto next = [&](const char* from) -> const char* {
        if (single) {
            const void* at = memchr(from, anchors[0], static_cast<size_t>(end - from));
            return at != nullptr ? static_cast<const char*>(at) : end;
        }
        return from + strcspn(from, anchors);
    };
    // The needle fits between first and last as its start.
    const char* const last = end - needle.size();
    for (const char* p = next(text + anchor); p < end; p = next(p + 1)) {
        const char* start = p - anchor;
        if (start > last) return false;
        size_t k = 0;
        while (k < needle.size() && upper(start[k]) == needle[k]) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

bool IsWildByte(char c) {
    return c == '?' || c == '#' || c == '$' || c == '*' || c == '[' || c == '\\';
}

}  // namespace

bool WildMatch(std::string_view text, std::string_view pattern) { return Matches(text, pattern, Exact{}); }

// The scan keeps its patterns taken apart; a single test takes one apart for itself.
bool MatchText(const char* text, std::string_view pattern) { return TextPattern(pattern).Matches(text); }

bool MatchText(const std::string& text, std::string_view pattern) { return TextPattern(pattern).Matches(text); }

bool WildMatchNoCase(const std::string& text, const std::string& pattern) {
    constexpr size_t kMaxMatchText = 511;
    return Matches(std::string_view(text).substr(0, kMaxMatchText),
                   std::string_view(pattern).substr(0, kMaxMatchText), Upper{});
}

// ---- TextPattern

TextPattern::TextPattern(std::string_view pattern) {
    if (pattern.size() == 1 && pattern[0] == '*') return;  // Any
    const Upper upper;
    std::string_view rest = pattern;
    invert_ = !rest.empty() && rest.front() == '!';
    if (invert_) rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '~') {
        rest.remove_prefix(1);
        kind_ = Kind::Contains;
        anchor_ = NeedleAnchor(rest);
        for (char c : rest) text_ += upper(c);
    } else {
        kind_ = Kind::Wild;
        // Up to the first wildcard but "?", the pattern compares byte by byte.
        for (char c : rest) {
            if (IsWildByte(c) && c != '?') break;
            lead_ += c == '?' ? '?' : upper(c);
        }
        leadIsAll_ = lead_.size() == rest.size();
        leadThenAny_ = !leadIsAll_ && rest.find_first_not_of('*', lead_.size()) == std::string_view::npos;
    }
    if (kind_ == Kind::Wild) text_ = rest;
}

bool TextPattern::Test(const char* text, size_t length) const {
    const Upper upper;
    if (kind_ == Kind::Contains) return ContainsUpper(text, length, text_, anchor_, upper);
    if (text_.size() == 1 && text_[0] == '*') return true;
    // The text ends at its length or at a NUL, whichever comes first; a lead
    // byte is never NUL, so only "?" can meet the end.
    const char* const lead = lead_.data();
    const size_t leadSize = lead_.size();
    size_t i = 0;
    for (; i < leadSize; ++i) {
        if (upper(text[i]) == lead[i] && i != length) continue;
        if (lead[i] != '?' || i == length || text[i] == '\0') return false;
    }
    if (leadIsAll_) return i == length || text[i] == '\0';
    if (leadThenAny_) return true;
    CheckPoint = 23903;
    const std::string_view whole(text, length != std::string_view::npos ? length : i + strlen(text + i));
    return DoMatch(whole, i, text_, i, upper) == Result::Match;
}
