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

// Whether needle occurs in the C string text, both compared upper-cased.
bool ContainsUpper(const char* text, std::string_view needle, Upper upper) {
    if (needle.empty()) return true;
    const char* firsts = upper.SourcesOf(needle[0]);
    for (const char* p = text + strcspn(text, firsts); *p != '\0'; p += 1 + strcspn(p + 1, firsts)) {
        size_t k = 1;
        while (k < needle.size() && p[k] != '\0' && upper(p[k]) == upper(needle[k])) ++k;
        if (k == needle.size()) return true;
        if (p[k] == '\0') return false;  // the rest of text is shorter than needle
    }
    return false;
}

}  // namespace

bool WildMatch(std::string_view text, std::string_view pattern) { return Matches(text, pattern, Exact{}); }

namespace {

bool IsWildByte(char c) {
    return c == '?' || c == '#' || c == '$' || c == '*' || c == '[' || c == '\\';
}

}  // namespace

namespace {

// MatchText for a text whose length is known, or npos to measure it only
// when a wildcard match needs it.
bool MatchTextOf(const char* text, size_t length, std::string_view pattern) {
    CheckPoint = 23902;
    if (pattern.size() == 1 && pattern[0] == '*') return true;
    if (text == nullptr) return false;
    const Upper upper;
    std::string_view rest = pattern;
    bool invert = !rest.empty() && rest.front() == '!';
    if (invert) rest.remove_prefix(1);
    bool found;
    if (!rest.empty() && rest.front() == '~') {
        rest.remove_prefix(1);
        found = ContainsUpper(text, rest, upper);
    } else if (!rest.empty() && !IsWildByte(rest.front()) && upper(rest.front()) != upper(text[0])) {
        found = false;  // most patterns fail on their first letter: no need to measure the text
    } else {
        found = Matches(std::string_view(text, length != std::string_view::npos ? length : strlen(text)), rest, upper);
    }
    return found != invert;
}

}  // namespace

bool MatchText(const char* text, std::string_view pattern) {
    return MatchTextOf(text, std::string_view::npos, pattern);
}

bool MatchText(const std::string& text, std::string_view pattern) {
    return MatchTextOf(text.c_str(), text.size(), pattern);
}

bool WildMatchNoCase(const std::string& text, const std::string& pattern) {
    constexpr size_t kMaxMatchText = 511;
    return Matches(std::string_view(text).substr(0, kMaxMatchText),
                   std::string_view(pattern).substr(0, kMaxMatchText), Upper{});
}
