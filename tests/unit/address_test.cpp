/*
 * Checks how addresses and address masks are read from text, printed back and compared. A table of
 * inputs gives the expected fields, printed form and cursor position after Parse; a second table
 * compares pairs of addresses built by Read. The remaining tests cover empty text, several
 * addresses on one line, and ParseText, which accepts a text only as a whole.
 */
#include "address.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t NG = FtnAddress::kNotGiven;
constexpr int32_t ANY = FtnAddress::kAny;
constexpr int32_t TO = FtnAddress::kTo;
// Negation is a flag bit stored in the zone's own integer, so "!2" is one value rather than a zone
// and a separate bool.
constexpr int32_t NEG2 = static_cast<int32_t>(2u | FtnAddress::kNegated);

struct ParseCase {
    const char* text;
    int32_t zone, net, node, point;
    bool defined;
    const char* printed;
    size_t cursor;  // offset left by Parse
};

// Without a point the field becomes 0 when a zone was given ("2:345/6") but stays not given
// without one ("345/6"). A domain is read and dropped: "2:345/6.7@othernet" is 9 + 9 characters,
// so the cursor stops at 18, before the blank. A malformed word is also consumed to its end, as
// the 8 for "2:345/6x" shows.
const ParseCase kParseCases[] = {
    {"2:345/6", 2, 345, 6, 0, true, "2:345/6", 7},
    {"2:345/6.0", 2, 345, 6, 0, true, "2:345/6", 9},
    {"2:345/6.7@othernet rest", 2, 345, 6, 7, true, "2:345/6.7", 18},
    {"345/6", NG, 345, 6, NG, true, "?:345/6", 5},
    {"345/6.1", NG, 345, 6, 1, true, "?:345/6.1", 7},
    {"6", NG, NG, 6, NG, true, "?:?/6", 1},
    {".7", NG, NG, NG, NG, false, "?:?/?", 2},
    {"2:*", NG, NG, NG, NG, false, "?:?/?", 3},
    {"2:*/*", 2, ANY, ANY, 0, true, "2:*/*", 5},
    {"2:*/*.*", 2, ANY, ANY, ANY, true, "2:*/*.*", 7},
    {"2:345/6x next", NG, NG, NG, NG, false, "?:?/?", 8},
    {"2:65536/1", NG, NG, NG, NG, false, "?:?/?", 9},
    {"2:345/&", NG, NG, NG, NG, false, "?:?/?", 7},
    {"*", ANY, ANY, ANY, ANY, true, "*:*/*.*", 1},
    {"#", FtnAddress::kListed, FtnAddress::kListed, FtnAddress::kListed, FtnAddress::kListed,
     true, "#:#/#.#", 1},
    {"!2:*/*.*", NEG2, ANY, ANY, ANY, true, "!2:*/*.*", 8},
    {"%.0", TO, TO, TO, 0, true, "%:%/%", 3},
    {"1:2/3.&", 1, 2, 3, FtnAddress::kBelow, true, "1:2/3.&", 7},
    {"  1:2/3 4:5/6", 1, 2, 3, 0, true, "1:2/3", 7},
    {"1:2/3@fidonet", 1, 2, 3, 0, true, "1:2/3", 13},
    {"abc", NG, NG, NG, NG, false, "?:?/?", 3},
};

TEST(AddressTest, ParseTable) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.text);
        FtnAddress a;
        const char* p = c.text;
        // True even for the malformed rows: the result says that there was a word to read, and
        // IsDefined says whether it was an address.
        EXPECT_TRUE(a.Parse(p));
        EXPECT_EQ(a.zone, c.zone);
        EXPECT_EQ(a.net, c.net);
        EXPECT_EQ(a.node, c.node);
        EXPECT_EQ(a.point, c.point);
        EXPECT_EQ(a.IsDefined(), c.defined);
        EXPECT_EQ(a.Text(), c.printed);
        EXPECT_EQ(static_cast<size_t>(p - c.text), c.cursor);
    }
}

TEST(AddressTest, EmptyTextClearsAndFails) {
    // Starts from a filled address, so the checks show that the old fields are cleared.
    FtnAddress a(1, 2, 3, 4);
    const char* p = "";
    EXPECT_FALSE(a.Parse(p));
    EXPECT_FALSE(a.IsDefined());
    EXPECT_EQ(a.Text(), "?:?/?");
}

TEST(AddressTest, SeveralAddressesFromOneLine) {
    const char* p = "2:5020/1 2:5020/2.3";
    FtnAddress a, b;
    ASSERT_TRUE(a.Parse(p));
    // Parse has moved p past the first address; this call skips the blank and reads the second.
    ASSERT_TRUE(b.Parse(p));
    EXPECT_EQ(a.Text(), "2:5020/1");
    EXPECT_EQ(b.Text(), "2:5020/2.3");
    EXPECT_EQ(*p, '\0');
}

FtnAddress Read(const char* text) {
    FtnAddress a;
    a.Parse(text);
    return a;
}

struct EqualityCase {
    FtnAddress a, b;
    bool equal;
};

TEST(AddressTest, EqualityTable) {
    const EqualityCase cases[] = {
        {Read("2:*/*"), Read("2:345/6"), true},
        {Read("2:*/*"), Read("2:345/6.7"), false},
        {Read("2:*/*.*"), Read("2:345/6"), true},
        {Read("2:*/*.*"), Read("2:345/6.7"), true},
        {Read("!2:*/*.*"), Read("2:345/6"), false},
        {Read("!2:*/*.*"), Read("1:2/3"), true},
        {Read("!2:*/*.*"), Read("!2:345/6"), true},  // both negated: no inversion
        {Read("2:345/6"), Read("2:345/6.7"), false},
        {Read("2:345/6"), Read("2:345/6.0"), true},
        {Read("345/6"), Read("0:345/6"), true},       // not given compares as 0
        {Read("#"), FtnAddress(), true},              // "#" compares as 0 too
        {Read("*"), Read("1:2/3.4"), true},
        {Read("1:2/3"), Read("1:2/4"), false},
    };
    for (const EqualityCase& c : cases) {
        SCOPED_TRACE(c.a.Text() + " vs " + c.b.Text());
        EXPECT_EQ(c.a == c.b, c.equal);
        // Either side may hold the mask, so both orders must agree.
        EXPECT_EQ(c.b == c.a, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

TEST(AddressTest, HasMaskAndParseText) {
    FtnAddress a;
    EXPECT_TRUE(a.ParseText(" 2:5020/1.5 "));
    EXPECT_FALSE(a.HasMask());
    EXPECT_EQ(a, FtnAddress(2, 5020, 1, 5));
    EXPECT_TRUE(a.ParseText("2:*/*"));
    EXPECT_TRUE(a.HasMask());
    EXPECT_TRUE(a.ParseText("!1:2/3"));
    // A negated address counts as a mask even without a wildcard.
    EXPECT_TRUE(a.HasMask());
    // Text after the address makes ParseText fail and leaves the address undefined, where Parse
    // would stop at the blank and succeed.
    EXPECT_FALSE(a.ParseText("2:5020/1 junk"));
    EXPECT_FALSE(a.IsDefined());
    EXPECT_FALSE(a.ParseText(".7"));
    EXPECT_FALSE(a.ParseText(""));
    EXPECT_FALSE(FtnAddress().HasMask());
}

}  // namespace
