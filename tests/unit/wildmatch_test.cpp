#include "wildmatch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct WildCase {
    const char* text;
    const char* pattern;
    bool match;
};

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
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        EXPECT_EQ(WildMatch(c.text, c.pattern), c.match);
    }
}

TEST(WildMatchTest, AbortStopsHopelessStarSearch) {
    // Without the abort this would try every star placement.
    std::string text(200, 'a');
    EXPECT_FALSE(WildMatch(text, "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
    EXPECT_TRUE(WildMatch(text + "b", "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
}

struct TextCase {
    const char* text;  // nullptr: absent field
    const char* pattern;
    bool match;
};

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
};

TEST(MatchTextTest, Table) {
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "(absent)") + " ~ " + c.pattern);
        EXPECT_EQ(MatchText(c.text, c.pattern), c.match);
    }
}

}  // namespace
