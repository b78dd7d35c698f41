/*
 * Checks how messages are matched: Mask tests header fields, attributes, loops, age and attached
 * files, KludgeMask the control lines, BodyMask the text, and MatchGroup combines several masks
 * into one result. Most Mask tests take a message from Netmail() and a mask from AnyMask() that
 * accepts it, then narrow one condition. Settings reach Match through run_.context, so a test
 * changes run_.setup between calls and expects the next call to follow. A ScanDir passed as the
 * mask's owner puts its own values in place of the global ones.
 */
#include "mask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "ftndata.h"
#include "message.h"
#include "ownaddr.h"
#include "runctl.h"
#include "scandir.h"
#include "settings.h"
#include "testrun.h"
#include "testutil.h"

namespace {

// The to-address is the fixture's main address and the from-address is not an own one, so "@"
// accepts the first and refuses the second until a test adds an AKA.
Message Netmail(const char* from = "John Smith", const char* to = "Sysop", const char* subject = "hello") {
    Message m;
    m.SetFromName(from);
    m.SetToName(to);
    m.SetSubject(subject);
    m.fromAddr = Addr("2:5020/2");
    m.toAddr = Addr("2:5020/1");
    m.SetBody("line one\rline two\r");
    return m;
}

// A Mask that accepts everything until a test narrows it.
std::unique_ptr<Mask> AnyMask(ScanDir* owner = nullptr) {
    // Without an owner the global settings apply.
    auto mask = std::make_unique<Mask>(owner);
    mask->fromAddr = Addr("*");
    mask->toAddr = Addr("*");
    mask->fromName = mask->toName = mask->subject = "*";
    return mask;
}

class MaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        run_.setup.addresses.SetMain(Addr("2:5020/1"));
    }
    void TearDown() override {
    }
    TestRun run_;
};

struct TextCase {
    const char* field;  // "from", "to", "subject"
    const char* pattern;
    const char* value;
    bool match;
};

// Letter case is ignored, in ranges too: "Bob" falls under a-c and fails "[!a-c]*". A leading "!"
// inverts the whole pattern and "~" looks for the text anywhere. An empty pattern takes only an
// empty field, whereas "*" takes an empty one as well.
const TextCase kTextCases[] = {
    {"to", "*", "", true},
    {"from", "JOHN*", "John Smith", true},
    {"from", "john smith", "JOHN SMITH", true},
    {"subject", "!~spam", "Buy SPAM now", false},
    {"subject", "!~spam", "Meeting notes", true},
    {"subject", "~ting", "Meeting notes", true},
    {"subject", "#", "7", true},
    {"subject", "#", "77", false},
    {"from", "[!a-c]*", "Bob", false},
    {"from", "[!a-c]*", "Dave", true},
    {"to", "", "", true},
    {"to", "", "Sysop", false},
};

// WithParamInterface adds the parameter to the existing fixture. TestWithParam would bring in a
// second ::testing::Test base beside the one from MaskTest.
class MaskText : public MaskTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(MaskText, NameAndSubjectPatterns) {
    const TextCase& c = GetParam();
    Message m = Netmail();
    auto mask = AnyMask();
    // Any field name other than "from" and "to" is taken as the subject, so a misspelt one would
    // silently test the subject.
    if (std::string(c.field) == "from") {
        m.SetFromName(c.value);
        mask->fromName = c.pattern;
    } else if (std::string(c.field) == "to") {
        m.SetToName(c.value);
        mask->toName = c.pattern;
    } else {
        m.SetSubject(c.value);
        mask->subject = c.pattern;
    }
    EXPECT_EQ(mask->Match(run_.context, m), c.match) << c.pattern << " vs " << c.value;
}

INSTANTIATE_TEST_SUITE_P(Cases, MaskText, ::testing::ValuesIn(kTextCases));

TEST_F(MaskTest, AddressMasks) {
    // "!" inverts address masks as well: with nothing listed, "#" refuses 2:5020/1 and "!#"
    // accepts it.
    struct Case {
        const char* mask;
        const char* to;
        bool match;
    } cases[] = {
        {"2:5020/*", "2:5020/1", true},
        {"2:5020/*", "2:5030/1", false},
        {"!2:5020/*", "2:5030/1", true},
        {"@", "2:5020/1", true},   // the main address
        {"@", "2:5020/7", false},
        {"#", "2:5020/1", false},  // no nodelist loaded: nothing is listed
        {"!#", "2:5020/1", true},
        {"2:5020/1.&", "2:5020/1.5", false},
    };
    for (const Case& c : cases) {
        Message m = Netmail();
        m.toAddr = Addr(c.to);
        auto mask = AnyMask();
        mask->toAddr = Addr(c.mask);
        EXPECT_EQ(mask->Match(run_.context, m), c.match) << c.mask << " vs " << c.to;
    }
}

TEST_F(MaskTest, OwnAkaCountsAsOwn) {
    // 2:5020/100 differs from the main address 2:5020/1, so the match can only come from the AKA
    // list.
    run_.setup.addresses.AddAka(Addr("2:5020/100"), Addr("2:*/*.*"));
    auto mask = AnyMask();
    mask->fromAddr = Addr("@");
    Message m = Netmail();
    m.fromAddr = Addr("2:5020/100");
    EXPECT_TRUE(mask->Match(run_.context, m));
}

TEST_F(MaskTest, AttributeFlagsDemandAndForbid) {
    Message plain = Netmail();
    Message pvt = Netmail();
    pvt.pvt = true;
    auto demand = AnyMask();
    demand->SetFlag('p', kFlagSet);
    auto forbid = AnyMask();
    forbid->SetFlag('p', kFlagClear);
    EXPECT_FALSE(demand->Match(run_.context, plain));
    EXPECT_TRUE(demand->Match(run_.context, pvt));
    EXPECT_TRUE(forbid->Match(run_.context, plain));
    EXPECT_FALSE(forbid->Match(run_.context, pvt));
}

TEST_F(MaskTest, EveryAttributeLetterTestsItsFlag) {
    for (const char* p = Mask::Letters(); *p != '\0'; ++p) {
        // The pointer to member lets one loop set and clear whichever flag the letter stands for.
        // Letters without a flag of their own give null and are skipped.
        bool Message::*flag = MaskLetterFlag(*p);
        if (flag == nullptr) continue;
        Message m = Netmail();
        m.*flag = true;
        if (*p != 'e') m.empty = false;
        auto mask = AnyMask();
        // The mask forbids the flag, so it must refuse the message while the flag is set and
        // accept it once cleared. The second half shows that nothing else in the message caused
        // the refusal.
        mask->SetFlag(*p, kFlagClear);
        EXPECT_FALSE(mask->Match(run_.context, m)) << *p;
        m.*flag = false;
        EXPECT_TRUE(mask->Match(run_.context, m)) << *p;
    }
    // These letters are worked out from the message's age, its attached file and that file's size,
    // so no single flag answers for them. Letter case matters here.
    EXPECT_EQ(MaskLetterFlag('g'), nullptr);
    EXPECT_EQ(MaskLetterFlag('x'), nullptr);
    EXPECT_EQ(MaskLetterFlag('A'), nullptr);
}

TEST_F(MaskTest, LoopCountFromViaLines) {
    // The text occurs in the first two Via lines, whatever the case of "Via", but not in the one
    // from 2:5030/1, so the loop count is 2.
    run_.setup.settings.loopStr = "5020/1";
    Message m = Netmail();
    Message::AddLine(m.vias, "\x01Via 2:5020/1 @20240101.000000.UTC Pondel");
    Message::AddLine(m.vias, "\x01VIA 2:5020/1 @20240102.000000.UTC Pondel");
    Message::AddLine(m.vias, "\x01Via 2:5030/1 @20240102.000000.UTC Other");
    auto two = AnyMask();
    two->SetLoop(2, kFlagSet);
    auto notTwo = AnyMask();
    notTwo->SetLoop(2, kFlagClear);
    EXPECT_TRUE(two->Match(run_.context, m));
    EXPECT_FALSE(notTwo->Match(run_.context, m));

    run_.setup.settings.loopStr.clear();  // no LoopStr: the count is 0
    auto zero = AnyMask();
    zero->SetLoop(0, kFlagSet);
    EXPECT_TRUE(zero->Match(run_.context, m));
}

TEST_F(MaskTest, ScanDirLoopStrReplacesGlobal) {
    // With the global string no Via line would count, so a count of 1 proves that the owner's
    // string was used.
    run_.setup.settings.loopStr = "nowhere";
    ScanDir owner;
    owner.SetLoopStr("5020/1");
    Message m = Netmail();
    Message::AddLine(m.vias, "\x01Via 2:5020/1 @20240101.000000.UTC Pondel");
    auto mask = AnyMask(&owner);
    mask->SetLoop(1, kFlagSet);
    EXPECT_TRUE(mask->Match(run_.context, m));
}

TEST_F(MaskTest, AgeAgainstMaxAge) {
    const time_t now = CurrentTime();
    Message old = Netmail();
    // Three days old, with ten seconds to spare. That is over a limit of 0 or 2 days but not over
    // 5.
    old.date = now - 3 * 86400 - 10;
    Message fresh = Netmail();
    fresh.date = now - 3600;
    Message future = Netmail();
    future.date = now + 10 * 86400;
    Message undated = Netmail();
    undated.date = 0;

    auto older = AnyMask();
    older->SetFlag('g', kFlagSet);
    // A limit of 0 still lets the hour-old message pass as not too old, since it has not reached a
    // full day. A future date and a date of 0 never count as old.
    run_.setup.settings.maxAge = 0;
    EXPECT_TRUE(older->Match(run_.context, old));
    EXPECT_FALSE(older->Match(run_.context, fresh));
    EXPECT_FALSE(older->Match(run_.context, future));
    EXPECT_FALSE(older->Match(run_.context, undated));

    run_.setup.settings.maxAge = 5;
    EXPECT_FALSE(older->Match(run_.context, old));
    ScanDir owner;
    owner.SetMaxAge(2);  // the ScanDir's own value wins
    auto ownerMask = AnyMask(&owner);
    ownerMask->SetFlag('g', kFlagSet);
    EXPECT_TRUE(ownerMask->Match(run_.context, old));
    // Setting the letter again replaces the earlier demand: the same mask now refuses messages
    // over the limit and accepts the others.
    ownerMask->SetFlag('g', kFlagClear);
    EXPECT_FALSE(ownerMask->Match(run_.context, old));
    EXPECT_TRUE(ownerMask->Match(run_.context, fresh));
}

TEST_F(MaskTest, AttachedFilesNeedTheAttribute) {
    TempDir dir;
    WriteFile(dir / "file.zip", "12345");
    // The subject holds the bare file name, and the inbound directory is set with its trailing
    // slash.
    run_.setup.settings.fileInbound = dir.path() + "/";
    Message m = Netmail();
    m.SetSubject("file.zip");
    auto exists = AnyMask();
    exists->SetFlag('x', kFlagSet);
    EXPECT_FALSE(exists->Match(run_.context, m));  // no File-attached attribute
    m.att = true;
    EXPECT_TRUE(exists->Match(run_.context, m));

    auto bigger = AnyMask();
    bigger->SetFlag('A', kFlagSet);
    // The file has 5 bytes. The limit must be exceeded, not just reached: 4 gives a match, 5 does
    // not.
    run_.setup.settings.maxAttachSize = 4;
    EXPECT_TRUE(bigger->Match(run_.context, m));
    run_.setup.settings.maxAttachSize = 5;
    EXPECT_FALSE(bigger->Match(run_.context, m));

    // The copy keeps the attribute, so only the absent file makes the difference.
    Message missing = m;
    missing.SetSubject("nothere.zip");
    EXPECT_FALSE(exists->Match(run_.context, missing));
    exists->SetFlag('x', kFlagClear);
    EXPECT_TRUE(exists->Match(run_.context, missing));
}

TEST_F(MaskTest, ScanDirFileInboundReplacesGlobalWhileMatching) {
    TempDir global, own;
    // The file exists only in the owner's directory, so a match shows that this directory was
    // searched.
    WriteFile(own / "only-here.zip", "1");
    run_.setup.settings.fileInbound = global.path() + "/";
    ScanDir owner;
    owner.SetFileInbound(own.path() + "/");
    Message m = Netmail();
    m.att = true;
    m.SetSubject("only-here.zip");
    auto exists = AnyMask(&owner);
    exists->SetFlag('x', kFlagSet);
    EXPECT_TRUE(exists->Match(run_.context, m));
    // The owner's path must not stay in the shared settings after the call, or the ownerless mask
    // below would find the file too.
    EXPECT_EQ(run_.setup.settings.fileInbound, global.path() + "/");  // restored
    auto plain = AnyMask();
    plain->SetFlag('x', kFlagSet);
    EXPECT_FALSE(plain->Match(run_.context, m));
}

TEST_F(MaskTest, KludgeMaskCounts) {
    Message m = Netmail();
    // A hex escape takes in every hex digit that follows it, so a kludge name starting with A to F
    // would need a split literal after \x01.
    Message::AddLine(m.kludges, "\x01MSGID: 2:5020/2 12345678");
    Message::AddLine(m.kludges, "\x01REPLY: 2:5020/1 87654321");
    Message::AddLine(m.vias, "\x01Via 2:5020/2 @20240101.000000.UTC x");
    Message::AddLine(m.vias, "\x01Via 2:5020/3 @20240101.000000.UTC y");
    // Kludges and Via lines are searched together, and a line counts when both its name and its
    // value match. The "?" stands for the leading ^A. MaskCount(n, true) inverts the count: with
    // two Via lines, 3 fails and its inverse matches, while 2 matches and its inverse fails.
    struct Case {
        const char* name;
        const char* value;
        int32_t count;
        bool match;
    } cases[] = {
        {"?MSGID:", "2:5020/2 *", kMaskCountAny, true},
        {"?msgid:", "*", 1, true},
        {"MSGID:", "*", kMaskCountAny, false},  // the name keeps its ^A
        {"?Via", "*", 2, true},
        {"?Via", "*", 3, false},
        {"?Via", "*", MaskCount(3, true), true},
        {"?Via", "*", MaskCount(2, true), false},
        {"?FLAGS", "*", MaskCount(1, true), false},  // none at all never matches
        {"*", "~5020/3", kMaskCountAny, true},
        {"!?MSGID:", "2:5020/2 *", kMaskCountAny, true},  // names of any other length count too
    };
    for (const Case& c : cases) {
        KludgeMask mask(nullptr);
        mask.name = c.name;
        mask.value = c.value;
        mask.count = c.count;
        EXPECT_EQ(mask.Match(run_.context, m), c.match) << c.name << " " << c.value << " " << c.count;
    }
}

TEST_F(MaskTest, EmptyKludgePatternTakesOnlyEmptyParts) {
    Message m = Netmail();
    Message::AddLine(m.kludges, "\x01NOVALUE");
    Message::AddLine(m.kludges, "\x01WITH value");
    // Only the NOVALUE line has an empty value. No line has an empty name, so the last call counts
    // 0.
    EXPECT_EQ(CountKludges(m, "*", ""), 1);
    EXPECT_EQ(CountKludges(m, "*", "*"), 2);
    EXPECT_EQ(CountKludges(m, "", "*"), 0);
}

TEST_F(MaskTest, BodyMaskTextLinesAndBytes) {
    Message m = Netmail();
    // The count is 5 + 1 + 6 + 1 + 5 = 18 bytes, carriage returns included, and the last line
    // counts although nothing ends it.
    m.SetBody("first\rsecond\rthird");  // 3 lines, 18 bytes
    struct Case {
        const char* text;
        int32_t lines;
        int32_t bytes;
        bool match;
    } cases[] = {
        {"*", kMaskCountAny, kMaskCountAny, true},
        {"~SECOND", 3, kMaskCountAny, true},
        {"~second", 4, kMaskCountAny, false},
        {"*", MaskCount(4, true), kMaskCountAny, true},
        {"*", kMaskCountAny, 18, true},
        {"*", kMaskCountAny, 19, false},
        {"*", kMaskCountAny, MaskCount(18, true), false},
        {"first*", kMaskCountAny, kMaskCountAny, true},
        {"!~third", kMaskCountAny, kMaskCountAny, false},
    };
    for (const Case& c : cases) {
        BodyMask mask(nullptr);
        mask.text = c.text;
        mask.lines = c.lines;
        mask.bytes = c.bytes;
        EXPECT_EQ(mask.Match(run_.context, m), c.match) << c.text << " " << c.lines << " " << c.bytes;
    }
    Message none = Netmail();
    // A message without a body is matched as empty text: "*" accepts it and a search for "x" does
    // not.
    none.body.reset();
    BodyMask any(nullptr);
    any.text = "*";
    EXPECT_TRUE(any.Match(run_.context, none));
    any.text = "~x";
    EXPECT_FALSE(any.Match(run_.context, none));
}

// Masks with a fixed answer, to test group evaluation alone.
class FixedMask : public MaskBase {
public:
    // The kind is assigned in the constructor's body because a derived class cannot name a base
    // class member in its initializer list.
    FixedMask(MaskKind k, bool answer) : MaskBase(nullptr), answer_(answer) { kind = k; }
    bool Match(const ScanContext&, const Message&, MatchObserver* = nullptr) const override { return answer_; }
    const char* Name() const override { return "Mask"; }
private:
    bool answer_;
};

using Group = std::vector<std::unique_ptr<MaskBase>>;

Group MakeGroup(std::initializer_list<std::pair<MaskKind, bool>> masks) {
    Group g;
    for (const auto& [kind, answer] : masks) g.push_back(std::make_unique<FixedMask>(kind, answer));
    return g;
}

// A Plain or Star mask heads an alternative, and the Plus masks after it must all match as well.
// The group matches when one alternative holds, and the kind of that alternative's head decides
// between PlainMatch and StarMatch.
TEST(MaskGroupTest, AlternativesDecide) {
    const MaskKind P = MaskKind::Plain, S = MaskKind::Star, X = MaskKind::Plus;
    struct Case {
        Group group;
        MatchResult result;
    };
    // Filled with push_back because a Case owns its masks through unique_ptr: it can be moved in
    // but not copied out of an initializer list.
    std::vector<Case> cases;
    cases.push_back({MakeGroup({{P, true}}), MatchResult::PlainMatch});
    cases.push_back({MakeGroup({{S, true}}), MatchResult::StarMatch});
    cases.push_back({MakeGroup({{P, false}}), MatchResult::NoMatch});
    // A, +B, C with B failing: the second alternative matches.
    cases.push_back({MakeGroup({{P, true}, {X, false}, {P, true}}), MatchResult::PlainMatch});
    // The plain alternative falls with its "+" mask, so the result is StarMatch, from the head
    // that holds and not from the first one.
    cases.push_back({MakeGroup({{P, true}, {X, false}, {S, true}}), MatchResult::StarMatch});
    cases.push_back({MakeGroup({{S, true}, {X, true}, {X, true}}), MatchResult::StarMatch});
    // One failing "+" mask is enough to drop the alternative, even after another has matched.
    cases.push_back({MakeGroup({{S, true}, {X, true}, {X, false}}), MatchResult::NoMatch});
    // A failing head skips its "+" masks, even when they would match.
    cases.push_back({MakeGroup({{P, false}, {X, true}}), MatchResult::NoMatch});
    // A "+" mask first heads an alternative as a plain one would.
    cases.push_back({MakeGroup({{X, true}}), MatchResult::PlainMatch});
    // The failing "+" at the front is an alternative of its own and does not hold back the star
    // mask behind it.
    cases.push_back({MakeGroup({{X, false}, {S, true}}), MatchResult::StarMatch});
    cases.push_back({MakeGroup({}), MatchResult::NoMatch});
    TestRun run_;
    Message m;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(MatchGroup(run_.context, cases[i].group, m), cases[i].result) << "case " << i;
}

TEST_F(MaskTest, HostileMessageNeverCrashes) {
    Message m;
    std::string junk;
    // Every byte value but zero, so carriage returns and ^A turn up in the middle of names,
    // kludges and Via lines.
    for (int i = 1; i < 256; ++i) junk += static_cast<char>(i);
    m.SetFromName(junk);
    m.SetToName(junk);
    m.SetSubject(junk);
    m.SetBody(junk + junk);
    Message::AddLine(m.kludges, junk);
    Message::AddLine(m.vias, junk);
    auto mask = AnyMask();
    // The patterns are malformed on purpose: an unclosed bracket, a trailing backslash, a search
    // for nothing and, further down, a reversed range. The results of Match are ignored; the test
    // passes when each call returns.
    mask->fromName = "[" ;
    mask->toName = "*\\";
    mask->subject = "!~";
    mask->SetFlag('g', kFlagSet);
    mask->SetLoop(1, kFlagClear);
    mask->Match(run_.context, m);
    KludgeMask k(nullptr);
    k.name = "[!";
    k.value = "**?*#$";
    k.Match(run_.context, m);
    BodyMask b(nullptr);
    b.text = "*[z-a]*";
    b.Match(run_.context, m);
    SUCCEED();
}

}  // namespace
