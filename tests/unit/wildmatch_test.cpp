/*
 * Checks wildcard matching at three levels: the plain matcher, its case-blind variant, and the
 * text matcher that adds a leading '!' to invert and '~' to search for a substring. Two tables
 * pair inputs with expected results, and a loop runs each row. Rows of the text table go through
 * both MatchText and a TextPattern built from the same pattern, so the two must agree. A further
 * test holds the case-blind code to a slow reference that upper-cases copies first, pairing text
 * bytes with pattern bytes.
 */
#include "wildmatch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace {

struct WildCase {
    const char* text;
    const char* pattern;
    bool match;
};

// The '$' rows fit a signed comparison with the space: '!' and 0x7f lie above it, while 0x80 is
// negative as a signed char and fails. In the same way 0xe0 is -32, inside -128..127.
const WildCase kWildCases[] = {
    {"abc", "a?c", true},
    {"ac", "a?c", false},
    {"a1", "a#", true},
    {"ab", "a#", false},
    {"77", "#", false},
    {"a!", "a$", true},
    {"a ", "a$", false},
    {"a\x01", "a$", false},
    {"a\x7f", "a$", true},
    {"a\x80", "a$", false},
    {"", "*", true},
    {"anything at all", "*", true},
    {"abc", "a**c", true},
    {"abc", "a*", true},
    {"abc", "*c", true},
    {"abc", "*d", false},
    {"", "a*", false},
    {"ab", "ab*", true},
    {"abxcd", "a*c*", true},
    {"b", "[abc]", true},
    {"d", "[abc]", false},
    {"d", "[!abc]", true},
    {"b", "[!abc]", false},
    {"m", "[a-z]", true},
    {"M", "[a-z]", false},
    {"]", "[]a]", true},
    {"-", "[-a]", true},
    {"-", "[a-]", true},
    {"b", "[a-]", false},
    {"b", "[abc", true},                // unclosed class ends with the pattern
    {"\xe0", "[\x80-\x7f]", true},      // signed: -128..127 covers every byte
    {"a", "[\x01-\xff]", false},        // signed: 1..-1 is empty
    {"a*c", "a\\*c", true},
    {"abc", "a\\*c", false},
    {"a?", "a\\?", true},
    {"a\\", "a\\", true},               // trailing backslash is literal
    {"Bob", "[!a-c]*", true},           // case-sensitive here
    {"abc", "abcd", false},
    {"abcd", "abc", false},
    {"FILE.PKT", "*.PKT", true},
    {"FILE.PKTX", "*.PKT", false},
};

TEST(WildMatchTest, Table) {
    for (const WildCase& c : kWildCases) {
        // Names the row in a failure report, since EXPECT_EQ carries on with the rows after it.
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        EXPECT_EQ(WildMatch(c.text, c.pattern), c.match);
    }
}

TEST(WildMatchTest, AbortStopsHopelessStarSearch) {
    // Without the abort this would try every star placement.
    std::string text(200, 'a');
    // The answer is false with or without the abort, so losing it would show as a run that hardly
    // ends, not as a wrong value.
    EXPECT_FALSE(WildMatch(text, "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
    // One 'b' at the end makes the match possible again, so the abort must not give up too early.
    EXPECT_TRUE(WildMatch(text + "b", "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
}

struct TextCase {
    const char* text;  // nullptr: absent field
    const char* pattern;
    bool match;
};

// "Bob" against "[!a-c]*" is false here but true in the plain table, because folding puts B inside
// A-C. The "~1x2" row needs a search that restarts inside a partial match: in "x1x1x2" the try at
// index 1 fails on its third character, and the match begins at index 3.
const TextCase kTextCases[] = {
    {nullptr, "*", true},
    {nullptr, "JOHN*", false},
    {nullptr, "!JOHN", false},
    {"", "*", true},
    {"", "", true},
    {"x", "", false},
    {"John Smith", "JOHN*", true},
    {"John Smith", "john smith", true},
    {"Buy SPAM now", "!~spam", false},
    {"Hello there", "!~spam", true},
    {"this is Spam", "~SPAM", true},
    {"5", "#", true},
    {"55", "#", false},
    {"Bob", "[!a-c]*", false},
    {"john", "!JOHN", false},
    {"jane", "!JOHN", true},
    {"~tilde", "\\~T*", true},
    {"John Smith", "J?HN S*", true},
    {"Jo", "J?HN*", false},
    {"John", "JOHN", true},
    {"Johnny", "JOHN", false},
    {"Joh", "JOHN", false},
    {"a needle 2 in it", "~NEEDLE 2", true},
    {"a needle in it", "~needle 2", false},
    {"2 at the start", "~2 AT", true},
    {"xxab", "~ab", true},
    {"b", "~ab", false},
    {"John", "JOHN**", true},
    {"Joh", "JOHN**", false},
    {"John Smith", "!JOHN*", false},
    {"Jo Smith", "JO*H", true},
    {"ends in ab12", "~B12", true},
    {"ab1", "~b12", false},
    {"ab12", "~AB12", true},
    {"1 2 12", "~ 12", true},
    {"x1x1x2", "~1x2", true},
};

// A pattern taken apart once (as masks keep theirs) tests as MatchText does.
TEST(MatchTextTest, Table) {
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "(absent)") + " ~ " + c.pattern);
        EXPECT_EQ(MatchText(c.text, c.pattern), c.match);
        EXPECT_EQ(TextPattern(c.pattern).Matches(c.text), c.match);
        // A std::string cannot be built from a null pointer, so absent texts skip this form.
        if (c.text != nullptr) {
            EXPECT_EQ(TextPattern(c.pattern).Matches(std::string(c.text)), c.match);
        }
    }
}

// The case-blind tests as they were first written: upper-cased copies of
// text and pattern, then the plain tests on them.
std::string UpperCopy(std::string_view s) {
    std::string out(s);
    // toupper needs a value in the unsigned char range; a negative char would be undefined
    // behaviour.
    for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

// The order of tests matters: "*" accepts even a null text, and any other pattern rejects null
// before '!' is looked at, so "!JOHN" fails on an absent field. '~' counts only at the start or
// straight after '!', and what follows it is searched literally, without wildcards.
bool MatchTextOnCopies(const char* text, std::string_view pattern) {
    if (pattern == "*") return true;
    if (text == nullptr) return false;
    const std::string upperText = UpperCopy(text);
    const std::string upperPattern = UpperCopy(pattern);
    std::string_view rest = upperPattern;
    const bool invert = !rest.empty() && rest.front() == '!';
    if (invert) rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '~') {
        rest.remove_prefix(1);
        return (upperText.find(rest) != std::string::npos) != invert;
    }
    return WildMatch(upperText, rest) != invert;
}

TEST(MatchTextTest, EveryByteFoldsAsUpperCasedCopiesDid) {
    const std::string shapes[] = {"@", "x@y", "*@*", "~@", "!~@", "[@]", "[!@]", "[a-@]", "[@-z]", "\\@", "!@*"};
    // Starts at 1 because the text is also passed through c_str(), where a zero byte would end it
    // early.
    for (int t = 1; t < 256; ++t) {
        const std::string text = std::string("x") + static_cast<char>(t) + "y";
        const std::string lone(1, static_cast<char>(t));
        for (int p = 0; p < 256; ++p) {
            // Copied by value, so that putting the byte in place of '@' leaves the shape intact
            // for the next round.
            for (std::string pattern : shapes) {
                pattern[pattern.find('@')] = static_cast<char>(p);
                for (const std::string* subject : {&text, &lone}) {
                    const bool expected = MatchTextOnCopies(subject->c_str(), pattern);
                    // ASSERT stops at the first mismatch; 255 text bytes, 256 pattern bytes, 11
                    // shapes and 2 subjects make 1,436,160 rounds.
                    ASSERT_EQ(MatchText(subject->c_str(), pattern), expected)
                        << "text byte " << t << ", pattern " << pattern << ", byte " << p;
                    ASSERT_EQ(TextPattern(pattern).Matches(*subject), expected)
                        << "text byte " << t << ", pattern " << pattern << ", byte " << p;
                    ASSERT_EQ(WildMatchNoCase(*subject, pattern), WildMatch(UpperCopy(*subject), UpperCopy(pattern)))
                        << "text byte " << t << ", pattern " << pattern << ", byte " << p;
                }
            }
        }
    }
}

TEST(WildMatchNoCaseTest, ComparesOnlyTheFirst511Characters) {
    // The 'b' is character 512, just past the limit: 511 'A's therefore match the whole name, and
    // "*B" finds no B.
    const std::string name = std::string(511, 'a') + "b";
    EXPECT_TRUE(WildMatchNoCase(name, std::string(511, 'A')));
    EXPECT_FALSE(WildMatchNoCase(name, "*B"));
    EXPECT_TRUE(WildMatchNoCase("File.Msg", "*.MSG"));
}

}  // namespace
