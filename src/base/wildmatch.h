// Wildcard patterns of masks, bases and file names.
#pragma once
#include <string>
#include <string_view>

/// Case-sensitive: "?" one char, "#" a digit, "$" a visible ASCII char,
/// "*" any run, "[...]" classes with "!" and ranges, "\" escapes.
bool WildMatch(std::string_view text, std::string_view pattern);
/// Text-field test: "*" takes anything (also absent text), "!" inverts,
/// "~" is a substring test; compared without regard to case.
bool MatchText(const char* text, std::string_view pattern);
/// The same for a text without NUL bytes, its length known.
bool MatchText(const std::string& text, std::string_view pattern);
/// WildMatch with both sides upper-cased (each cut to 511 characters).
bool WildMatchNoCase(const std::string& text, const std::string& pattern);

/// A text-field pattern taken apart once, for a test made on many messages:
/// Matches(text) is MatchText(text, pattern).
class TextPattern {
public:
    /// "*": takes anything.
    TextPattern() = default;
    explicit TextPattern(std::string_view pattern);
    // The common verdicts are decided here, without a call: a field whose
    // pattern is "*", and a fixed pattern against a text of another length.
    bool Matches(const char* text) const {
        if (kind_ == Kind::Any) return true;
        if (text == nullptr) return false;
        return Test(text, std::string_view::npos) != invert_;
    }
    /// The same for a text without NUL bytes, its length known.
    bool Matches(const std::string& text) const {
        if (kind_ == Kind::Any) return true;
        // Without wildcards but "?", only a text of the pattern's length can match.
        if (leadIsAll_ && text.size() != lead_.size()) return invert_;
        return Test(text.c_str(), text.size()) != invert_;
    }

    /// The only length of text the pattern takes (no wildcard but "?", not
    /// inverted); npos when there is none.
    size_t FixedLength() const {
        return kind_ == Kind::Wild && leadIsAll_ && !invert_ ? lead_.size() : std::string_view::npos;
    }

private:
    enum class Kind : unsigned char { Any, Contains, Wild };
    /// The test before "!" inverts it; length is npos for a C string.
    bool Test(const char* text, size_t length) const;

    // What a test reads first comes first: a scan runs many patterns on
    // every message, and each should cost it few cache lines.
    Kind kind_ = Kind::Any;
    bool invert_ = false;
    bool leadIsAll_ = false;   // Wild: no other wildcard follows
    bool leadThenAny_ = false; // Wild: only "*"s follow the lead
    size_t anchor_ = 0;        // Contains: the needle byte the search looks for
    std::string lead_;         // Wild: its bytes before the first wildcard but "?", upper-cased
    std::string text_;         // Wild: the pattern after "!"; Contains: the needle, upper-cased
};
