#include "wildmatch.h"

#include <cctype>
#include <cstring>
#include <string>

#include "checkpoint.h"

namespace {

enum class Result { NoMatch, Match, Abort };

bool InRange(char c, char low, char high) {
    // Ranges compare as signed 8-bit codes, as the patterns always have.
    auto sc = static_cast<signed char>(c);
    return sc >= static_cast<signed char>(low) && sc <= static_cast<signed char>(high);
}

// Matches c against the class starting after '[' at p; leaves p on the
// closing ']' or at the end of the pattern.
bool MatchClass(char c, std::string_view pattern, size_t& p) {
    bool reverse = p < pattern.size() && pattern[p] == '!';
    if (reverse) ++p;
    if (p >= pattern.size()) return reverse;  // "[" or "[!" alone: an empty class
    bool matched = pattern[p] == c;           // the first member is always literal
    char last = pattern[p];
    for (++p; p < pattern.size() && pattern[p] != ']'; ++p) {
        if (pattern[p] == '-' && p + 1 < pattern.size() && pattern[p + 1] != ']') {
            ++p;
            if (InRange(c, last, pattern[p])) matched = true;
        } else if (pattern[p] == c) {
            matched = true;
        }
        last = pattern[p];
    }
    return matched != reverse;
}

Result DoMatch(std::string_view text, size_t t, std::string_view pattern, size_t p) {
    for (; p < pattern.size(); ++p, ++t) {
        if (t >= text.size() && pattern[p] != '*') return Result::Abort;
        char c = t < text.size() ? text[t] : '\0';
        switch (pattern[p]) {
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
                while (p + 1 < pattern.size() && pattern[p + 1] == '*') ++p;
                if (p + 1 >= pattern.size()) return Result::Match;
                for (; t < text.size(); ++t) {
                    Result r = DoMatch(text, t, pattern, p + 1);
                    if (r != Result::NoMatch) return r;
                }
                return Result::Abort;
            }
            case '[':
                ++p;
                if (!MatchClass(c, pattern, p)) return Result::NoMatch;
                break;
            case '\\':
                if (p + 1 < pattern.size()) ++p;  // a trailing backslash stands for itself
                if (c != pattern[p]) return Result::NoMatch;
                break;
            default:
                if (c != pattern[p]) return Result::NoMatch;
                break;
        }
    }
    return t >= text.size() ? Result::Match : Result::NoMatch;
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

bool WildMatch(std::string_view text, std::string_view pattern) {
    CheckPoint = 23901;
    if (pattern == "*") return true;
    return DoMatch(text, 0, pattern, 0) == Result::Match;
}

bool MatchText(const char* text, std::string_view pattern) {
    CheckPoint = 23902;
    if (pattern == "*") return true;
    if (text == nullptr) return false;
    std::string upperText = Upper(text);
    std::string upperPattern = Upper(pattern);
    std::string_view rest = upperPattern;
    bool invert = !rest.empty() && rest.front() == '!';
    if (invert) rest.remove_prefix(1);
    bool found;
    if (!rest.empty() && rest.front() == '~') {
        rest.remove_prefix(1);
        found = upperText.find(rest) != std::string::npos;
    } else {
        found = WildMatch(upperText, rest);
    }
    return found != invert;
}

bool WildMatchNoCase(const std::string& text, const std::string& pattern) {
    constexpr size_t kMaxMatchText = 511;
    std::string t = text.substr(0, kMaxMatchText);
    std::string p = pattern.substr(0, kMaxMatchText);
    for (char& c : t) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (char& c : p) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return WildMatch(t, p);
}
