/*
 * Pins down how an FTN message's control lines, Via lines, attributes and dates are written and
 * read back. The message tests build a Message by hand or by parsing, pass it through
 * NormalizeKludges, AddVia or RemoveOwnVia, and compare the resulting lists as text through
 * Written. The fixture sets the main address, the UTC offset and the switches first, so expected
 * lines can be spelled out; a test needing other values changes them in run_ before the call. The
 * date tests set a time zone before they compute any expected time, and compare against mktime or
 * sscanf as the reference.
 */
#include "msgtext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "ftndata.h"
#include "clock.h"
#include "log.h"
#include "ownaddr.h"
#include "runctl.h"
#include "settings.h"
#include "testrun.h"
#include "testutil.h"

namespace {

// Lines as they are written, ^A shown as "^A".
std::vector<std::string> Written(const KludgeList& list) {
    std::vector<std::string> out;
    for (const Kludge& k : list) {
        // Entries without a name are left out, so the sizes the tests compare count named lines
        // only, while kludges.size() and vias.size() count every entry.
        if (!k.HasName()) continue;
        std::string line;
        k.AppendTo(line);
        // Drops the line end that AppendTo puts last, so expected strings need none. AppendTo must
        // have written at least one character, as pop_back on an empty string is undefined.
        line.pop_back();
        // Only a leading control byte is replaced: Origin, tearline and SEEN-BY lines have none
        // and come out unchanged, which is how the tests tell the two kinds of line apart.
        if (!line.empty() && line[0] == '\x01') line.replace(0, 1, "^A");
        out.push_back(line);
    }
    return out;
}

// Googletest builds a new fixture object for each test, so settings, AKAs and message fields
// changed in one test don't reach the next.
class MsgTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        run_.setup.settings.forceIntl = false;
        run_.setup.settings.useNewVia = false;
        run_.setup.settings.utcOffset = 3;
        run_.setup.addresses.SetMain(FtnAddress(2, 463, 1, 0));
        // Point 5 is why tests that keep this sender expect "^AFMPT 5" and an address ending in
        // ".5" in MSGID and Origin lines.
        msg.fromAddr = FtnAddress(2, 463, 1, 5);
        msg.toAddr = FtnAddress(2, 2, 3, 0);  // same zone: INTL only when asked for
    }
    void TearDown() override {
    }
    // Holds the setup (settings and addresses) and the station. NormalizeKludges takes the
    // station, AddVia the setup; the tests change settings through the setup and expect the
    // station to follow.
    TestRun run_;
    Message msg;
};

// The first message is in one zone with INTL not forced and goes to point 0, so just MSGID and
// FMPT appear. The second differs in zone and has points on both sides and two flags, so it gets
// the full set.
TEST_F(MsgTextTest, AddsMissingKludgesInOrder) {
    NormalizeKludges(msg, run_.station);
    std::vector<std::string> lines = Written(msg.kludges);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\^AMSGID: 2:463/1\.5 [0-9a-f]{8})"))) << lines[0];
    EXPECT_EQ(lines[1], "^AFMPT 5");

    Message m;
    m.fromAddr = msg.fromAddr;
    m.toAddr = FtnAddress(1, 2, 3, 4);
    m.dir = m.imm = true;
    run_.setup.settings.forceIntl = true;
    NormalizeKludges(m, run_.station);
    lines = Written(m.kludges);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "^AINTL 1:2/3 2:463/1");
    EXPECT_EQ(lines[2], "^AFMPT 5");
    EXPECT_EQ(lines[3], "^ATOPT 4");
    EXPECT_EQ(lines[4], "^AFLAGS DIR IMM");
}

// INTL whenever both zones are known and differ; an unknown zone is taken
// from the own address used towards the other side, never written as "?".
TEST_F(MsgTextTest, IntlAndMsgIdCarryKnownZones) {
    const int32_t unknown = FtnAddress::kNotGiven;
    struct Case {
        FtnAddress from, to;
        bool force;
        // Only the start of each line. The space that ends the MSGID entries closes the address,
        // so 2:463/1 can't pass for 2:463/10, and the varying serial stays out of the comparison.
        std::vector<std::string> expected;
    } cases[] = {
        {FtnAddress(2, 463, 1, 0), FtnAddress(1, 2, 3, 0), false,
         {"^AINTL 1:2/3 2:463/1", "^AMSGID: 2:463/1 "}},
        {FtnAddress(2, 463, 1, 0), FtnAddress(2, 2, 3, 0), false, {"^AMSGID: 2:463/1 "}},
        {FtnAddress(2, 463, 1, 0), FtnAddress(2, 2, 3, 0), true, {"^AINTL 2:2/3 2:463/1", "^AMSGID: 2:463/1 "}},
        {FtnAddress(unknown, 5020, 9, 0), FtnAddress(unknown, 5020, 3, 0), false, {"^AMSGID: 2:5020/9 "}},
        {FtnAddress(unknown, 5020, 9, 0), FtnAddress(1, 2, 3, 0), false, {"^AMSGID: 2:5020/9 "}},
        {FtnAddress(unknown, 5020, 9, 0), FtnAddress(1, 2, 3, 0), true,
         {"^AINTL 1:2/3 2:5020/9", "^AMSGID: 2:5020/9 "}},
    };
    // The last two rows show the difference between an unknown zone and a known one: for 5020/9
    // writing to zone 1 the MSGID takes zone 2 from our own address, yet INTL is written only when
    // forced, although 2 and 1 differ.
    for (const Case& c : cases) {
        Message m;
        m.fromAddr = c.from;
        m.toAddr = c.to;
        run_.setup.settings.forceIntl = c.force;
        NormalizeKludges(m, run_.station);
        std::vector<std::string> lines = Written(m.kludges);
        // Has to stop the test on a mismatch, since the loop below indexes c.expected by the
        // position in lines.
        ASSERT_EQ(lines.size(), c.expected.size()) << c.from.Text() << " " << c.to.Text();
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(c.expected[i], 0), 0u) << lines[i];
    }
}

// The header fields win over what the line says. "FMPT 3" becomes "FMPT 7" for a sender with point
// 7 and disappears for point 0; an INTL already present is rewritten, not dropped, even within one
// zone and without forceIntl. Names come out in upper case, and a line with no header field behind
// it, such as PID, is left alone.
TEST_F(MsgTextTest, RewritesExistingKludgesFromHeader) {
    struct Case {
        const char* kludge;
        FtnAddress from;
        bool kfs;
        std::vector<std::string> expected;  // without the MSGID that gets added
    } cases[] = {
        {"^Aintl 9:9/9 8:8/8", FtnAddress(2, 463, 1, 0), false, {"^AINTL 2:2/3 2:463/1"}},
        {"^AFMPT 3", FtnAddress(2, 463, 1, 0), false, {}},  // point became 0: dropped
        {"^AFMPT 3", FtnAddress(2, 463, 1, 7), false, {"^AFMPT 7"}},
        {"^ATOPT 3", FtnAddress(2, 463, 1, 0), false, {}},
        {"^AFLAGS KFS", FtnAddress(2, 463, 1, 0), false, {}},  // flag cleared: dropped
        {"^Aflags junk", FtnAddress(2, 463, 1, 0), true, {"^AFLAGS KFS"}},
        {"^APID: x", FtnAddress(2, 463, 1, 0), false, {"^APID: x"}},
    };
    for (const Case& c : cases) {
        Message m;
        m.fromAddr = c.from;
        m.toAddr = msg.toAddr;
        m.kfs = c.kfs;
        Message::AddLine(m.kludges, T(c.kludge));
        NormalizeKludges(m, run_.station);
        // No row brings a MSGID, so one is added each time; it is filtered out because its serial
        // can't be predicted.
        std::vector<std::string> rest;
        for (const std::string& l : Written(m.kludges))
            if (l.rfind("^AMSGID:", 0) != 0) rest.push_back(l);
        EXPECT_EQ(rest, c.expected) << c.kludge;
        // Checks the joined text as well as the list: FLAGS must be there exactly when kfs is set,
        // including the row where the old value was junk.
        EXPECT_EQ(m.KludgeBlock().find("FLAGS") != std::string::npos, c.kfs) << c.kludge;
    }
}

// An existing MSGID is kept even when its address isn't the sender's. With renewMsgId set it is
// replaced in place, so index 0 still finds it ahead of FMPT.
TEST_F(MsgTextTest, MsgIdKeptOrRenewed) {
    Message::AddLine(msg.kludges, T("^AMSGID: 1:1/1 0000abcd"));
    NormalizeKludges(msg, run_.station);
    EXPECT_EQ(Written(msg.kludges)[0], "^AMSGID: 1:1/1 0000abcd");
    msg.renewMsgId = true;
    NormalizeKludges(msg, run_.station);
    std::string first = Written(msg.kludges)[0];
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(\^AMSGID: 2:463/1\.5 [0-9a-f]{8})"))) << first;
    // The flag is still set after the previous call, so each further call gives a new serial.
    // Callers that want a stable MSGID have to clear it.
    NormalizeKludges(msg, run_.station);
    EXPECT_NE(Written(msg.kludges)[0], first);
    EXPECT_EQ(msg.kludges.size(), 2u);  // MSGID and FMPT, nothing added twice
}

TEST_F(MsgTextTest, NormalizingTwiceChangesNothing) {
    // The tail is deliberately out of order, with SEEN-BY and Origin ahead of the tearline, so the
    // first pass has lines to move and an address to replace, and the second must find nothing
    // left to do.
    msg.ParseText(T("^AINTL 1:2/3 2:463/1|^AFLAGS IMM|body|SEEN-BY: 1/1| * Origin: o (1:1/1)|--- x|"));
    msg.fromAddr = FtnAddress(2, 463, 1, 5);
    msg.imm = true;
    // This pass also adds a MSGID. The second pass must keep it, or the lists would differ in the
    // serial.
    NormalizeKludges(msg, run_.station);
    std::vector<std::string> kludges = Written(msg.kludges);
    std::vector<std::string> vias = Written(msg.vias);
    NormalizeKludges(msg, run_.station);
    EXPECT_EQ(Written(msg.kludges), kludges);
    EXPECT_EQ(Written(msg.vias), vias);
}

// Only the last bracketed group is taken as the address, so "(b)" in the text survives. With no
// group at the end, the address is appended directly, without a space.
TEST_F(MsgTextTest, OriginLineGetsOurAddress) {
    struct Case {
        const char* line;
        const char* expected;
    } cases[] = {
        {" * Origin: Home (1:1/1)", " * Origin: Home (2:463/1)"},
        {" * Origin: Home", " * Origin: Home(2:463/1)"},
        {" * Origin: a (b) (1:1/1.4)", " * Origin: a (b) (2:463/1)"},
    };
    // Point 0 makes the address print as 2:463/1, without a point.
    msg.fromAddr = FtnAddress(2, 463, 1, 0);
    for (const Case& c : cases) {
        Message m;
        m.fromAddr = msg.fromAddr;
        // The same line goes into both lists, because an Origin line is corrected wherever it
        // sits. In kludges it stays at index 0, with the new MSGID after it.
        Message::AddLine(m.vias, c.line);
        Message::AddLine(m.kludges, c.line);
        NormalizeKludges(m, run_.station);
        EXPECT_EQ(Written(m.vias), std::vector<std::string>{c.expected});
        EXPECT_EQ(Written(m.kludges)[0], c.expected);
    }
}

// The tail is ordered tearline, Origin, then the rest in their former order. Only the first
// tearline and the first Origin are kept: in the third row "---" and "o2" vanish, and in the
// seventh "--- b" goes.
TEST_F(MsgTextTest, TearlineAndOriginGoFirst) {
    struct Case {
        std::vector<const char*> tail;
        std::vector<std::string> expected;
    } cases[] = {
        {{"SEEN-BY: 1/1", "^APATH: 1/1", "--- GoldED", " * Origin: o (2:463/1.5)"},
         {"--- GoldED", " * Origin: o (2:463/1.5)", "SEEN-BY: 1/1", "^APATH: 1/1"}},
        {{"SEEN-BY: 1/1", "^APATH: 1/1"}, {"SEEN-BY: 1/1", "^APATH: 1/1"}},
        {{"^AVia x", "--- a", "SEEN-BY: 1/1", "---", " * Origin: o1", " * Origin: o2"},
         {"--- a", " * Origin: o1(2:463/1.5)", "^AVia x", "SEEN-BY: 1/1"}},
        {{"^AVia x", " * Origin: o"}, {" * Origin: o(2:463/1.5)", "^AVia x"}},
        {{"--- a", " * Origin: o", "^AVia x"}, {"--- a", " * Origin: o(2:463/1.5)", "^AVia x"}},
        {{" * Origin: o", "^AVia x", "--- a"}, {"--- a", " * Origin: o(2:463/1.5)", "^AVia x"}},
        {{"--- a", " * Origin: o", "^AVia x", "--- b"}, {"--- a", " * Origin: o(2:463/1.5)", "^AVia x"}},
    };
    for (const Case& c : cases) {
        Message m;
        m.fromAddr = msg.fromAddr;
        for (const char* line : c.tail) Message::AddLine(m.vias, T(line));
        NormalizeKludges(m, run_.station);
        EXPECT_EQ(Written(m.vias), c.expected) << c.tail[0];
    }
}

// A control line whose value starts like an Origin line is no Origin line:
// written without its ^A it would end the header, and the control lines after
// it would read back as body text.
TEST_F(MsgTextTest, ControlLineStartingLikeOriginStaysAControlLine) {
    msg.ParseText(T("^AINTL 1:2/3 2:463/1|^AX * Origin: fake (9:9/9)|^AMSGID: 2:463/1 1|body|--- x| * Origin: o|"));
    std::string out;
    // Normalises msg as well as writing it: FMPT 5 appears in the list below without a separate
    // NormalizeKludges call.
    AppendStoredText(msg, run_.station, out);
    EXPECT_EQ(Written(msg.kludges), (std::vector<std::string>{"^AINTL 1:2/3 2:463/1", "^AX * Origin: fake (9:9/9)",
                                                              "^AMSGID: 2:463/1 1", "^AFMPT 5"}));
    EXPECT_EQ(Written(msg.vias), (std::vector<std::string>{"--- x", " * Origin: o(2:463/1.5)"}));
    // Reading the stored text back is the real check: had the X line lost its control byte, the
    // MSGID and FMPT after it would have landed in the body.
    Message back;
    back.ParseText(out);
    EXPECT_EQ(Written(back.kludges), Written(msg.kludges));
    EXPECT_EQ(back.body, msg.body);

    Message tail;  // in the tail too: the real Origin line is the one kept first
    tail.fromAddr = msg.fromAddr;
    for (const char* line : {"^AX * Origin: fake", " * Origin: real"}) Message::AddLine(tail.vias, T(line));
    NormalizeKludges(tail, run_.station);
    EXPECT_EQ(Written(tail.vias), (std::vector<std::string>{" * Origin: real(2:463/1.5)", "^AX * Origin: fake"}));
}

TEST_F(MsgTextTest, MsgIdSerialGrowsByOne) {
    // The serial contains the time, so a second passing between the calls would make them differ
    // by 9 (8 for the second, 1 for the counter) and not by 1. Reading the clock on both sides
    // detects that.
    time_t before = CurrentTime();
    uint32_t a = run_.station.NewMsgId();
    uint32_t b = run_.station.NewMsgId();
    time_t after = CurrentTime();
    if (before != after) GTEST_SKIP() << "the clock moved between the two calls";
    EXPECT_EQ(b - a, 1u);
    // Time multiplied by 8 no longer fits in 32 bits, but unsigned subtraction wraps the same way
    // on both sides, so the difference is still just the counter.
    EXPECT_LT(a - static_cast<uint32_t>(before) * 8u, 1000000u);  // now * 8 + the run's counter
}

TEST_F(MsgTextTest, ViaLineFormats) {
    // POSIX zone signs are reversed: "UTC-3" is three hours ahead of UTC. Local 14:05:09 is
    // therefore 11:05:09 in the new format, which writes UTC.
    ScopedTimeZone tz("UTC-3");
    time_t t = LocalTime(2000, 3, 7, 14, 5, 9);
    FtnAddress own(2, 463, 1, 0);
    EXPECT_EQ(OwnViaLine(own, t, 3, false), T("^AVia 2:463/1 Pondel 3.01/386 07 Mar 2000 14:05:09 UTC+0300"));
    EXPECT_EQ(OwnViaLine(own, t, 3, true), T("^AVia 2:463/1 @20000307.110509.UTC Pondel 3.01/386"));
    // The offset argument is only printed. With -5 the clock time stays at the local 14:05:09 and
    // just the suffix changes.
    EXPECT_EQ(OwnViaLine(FtnAddress(2, 463, 1, 7), t, -5, false),
              T("^AVia 2:463/1.7 Pondel 3.01/386 07 Mar 2000 14:05:09 UTC-0500"));
}

TEST_F(MsgTextTest, AddViaTwiceKeepsOneOfOurs) {
    for (bool newVia : {false, true}) {
        run_.setup.settings.useNewVia = newVia;
        Message m;
        m.toAddr = msg.toAddr;
        Message::AddLine(m.vias, T("^AVia 1:2/3 other"));
        AddVia(m, run_.setup);
        // The second call must replace our line at the end instead of adding another, leaving two
        // entries: the foreign one and ours.
        AddVia(m, run_.setup);
        ASSERT_EQ(m.vias.size(), 2u);
        EXPECT_EQ(*m.vias[0].value, "1:2/3 other");
        // The time is the current one, so only its shape is matched. "+0300" comes from the
        // fixture's utcOffset of 3.
        const char* pattern = newVia ? R"(\^AVia 2:463/1 @\d{8}\.\d{6}\.UTC Pondel 3\.01/386)"
                                     : R"(\^AVia 2:463/1 Pondel 3\.01/386 \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d UTC\+0300)";
        EXPECT_TRUE(std::regex_match(Written(m.vias)[1], std::regex(pattern))) << Written(m.vias)[1];
    }
}

TEST_F(MsgTextTest, ViaOfAnotherSystemAfterOursKeepsOurs) {
    AddVia(msg, run_.setup);
    Message::AddLine(msg.vias, T("^AVia 1:2/3 @20000101.000000.UTC Other 1.0"));
    // Our earlier line is no longer last, so it is kept and a new one is appended, which makes
    // three. Such repeats are what CountLoops counts: two of ours here.
    AddVia(msg, run_.setup);
    EXPECT_EQ(msg.vias.size(), 3u);
    EXPECT_EQ(msg.CountLoops("2:463/1 "), 2);
}

// Only the last line is a candidate. It has to be a Via, carry our address as a whole word (not
// 2:463/10) and name Pondel; case of the name and the program version don't matter.
TEST_F(MsgTextTest, RemoveOwnViaRecognisesBothFormats) {
    struct Case {
        const char* line;
        bool removed;
    } cases[] = {
        {"^AVia 2:463/1 Pondel 3.01/386 07 Mar 2000 14:05:09 UTC+0300", true},
        {"^AVia 2:463/1 @20000307.110509.UTC Pondel 3.01/386", true},
        {"^AVIA 2:463/1 @20000307.110509.UTC Pondel 2.00", true},
        {"^AVia 2:463/1 @20000307.110509.UTC FastEcho 1.46", false},
        {"^AVia 2:463/10 Pondel 3.01/386", false},
        {"^AVia 1:2/3 Pondel 3.01/386", false},
        {"^APATH: 2:463/1 Pondel x", false},
        {"^AVia", false},
        {" * Origin: 2:463/1 Pondel x", false},
    };
    for (const Case& c : cases) {
        for (bool inKludges : {false, true}) {
            Message m;
            m.toAddr = msg.toAddr;
            KludgeList& list = inKludges ? m.kludges : m.vias;
            // Also one of ours, but not last. It must survive even when the line after it is
            // removed, hence a size of 1 and not 0.
            Message::AddLine(list, T("^AVia 2:463/1 Pondel first"));
            Message::AddLine(list, T(c.line));
            RemoveOwnVia(m, list, run_.setup.addresses);
            EXPECT_EQ(list.size(), c.removed ? 1u : 2u) << c.line;
        }
    }
    Message empty;
    RemoveOwnVia(empty, empty.vias, run_.setup.addresses);  // nothing to remove
    EXPECT_TRUE(empty.vias.empty());
}

TEST_F(MsgTextTest, OwnViaUsesAkaForDestination) {
    // The mask covers all of zone 1, so 1:1/1 stands for us towards any address there, in place of
    // the main 2:463/1.
    run_.setup.addresses.AddAka(FtnAddress(1, 1, 1, 0), FtnAddress(1, FtnAddress::kAny, FtnAddress::kAny, FtnAddress::kAny));
    msg.toAddr = FtnAddress(1, 2, 3, 0);
    AddVia(msg, run_.setup);
    ASSERT_EQ(msg.vias.size(), 1u);
    EXPECT_EQ(msg.vias[0].value->rfind("1:1/1 Pondel 3.01/386 ", 0), 0u);
    Message::AddLine(msg.vias, T("^AVia 2:463/1 Pondel 3.01/386 x"));  // our main address: not ours here
    RemoveOwnVia(msg, msg.vias, run_.setup.addresses);
    // Removal uses the same choice of address as AddVia, so a line under the main address counts
    // as foreign for this destination and both lines stay.
    EXPECT_EQ(msg.vias.size(), 2u);
}

TEST_F(MsgTextTest, AddViaTakesTheLocalOffsetWhenNoneIsSet) {
    ScopedTimeZone tz("UTC-3");
    // With no offset configured, AddVia has to work it out from the time zone set above, giving
    // +0300.
    run_.setup.settings.utcOffset = kUtcOffsetUnset;
    run_.setup.settings.useNewVia = false;
    AddVia(msg, run_.setup);
    ASSERT_FALSE(msg.vias.empty());
    ASSERT_TRUE(msg.vias.back().value);
    EXPECT_NE(msg.vias.back().value->find("UTC+0300"), std::string::npos) << *msg.vias.back().value;
    EXPECT_EQ(run_.setup.settings.utcOffset, kUtcOffsetUnset);  // the setup stays as read
}

TEST_F(MsgTextTest, AttrNamesAndFlagsWords) {
    msg.pvt = msg.ks = msg.loc = true;
    EXPECT_EQ(AttrNames(msg), "Pvt K/S Loc");
    // Pvt, K/S and Loc have no FLAGS word, so a message with only these gets no FLAGS line.
    EXPECT_EQ(FlagsWords(msg), "");
    // Set in a different order from the one expected: the words follow a fixed order, not the
    // order of assignment.
    msg.kfs = msg.as = msg.dir = true;
    EXPECT_EQ(FlagsWords(msg), "DIR KFS A/S");

    Message all;
    // Goes through the table by member pointer, so a flag added there is set here too and the
    // expected strings below have to be extended.
    for (const MessageFlag& f : kMessageFlags) all.*f.flag = true;
    std::string names = AttrNames(all);
    EXPECT_EQ(names,
              "Pvt Cra Rcv Snt Att Trn Orp K/S Loc Hld FRQ RRQ IRR ARQ FURQ Dir Imm Cfm TFS KFS Scn Lok A/S");
    // The full list is exactly at this limit: 22 names of three letters, FURQ with four and 22
    // spaces make 66 + 4 + 22 = 92. Another name would exceed it.
    EXPECT_LE(names.size(), 92u);
    EXPECT_EQ(FlagsWords(all), "DIR IMM CFM TFS KFS LOK A/S");
    EXPECT_EQ(AttrNames(Message()), "");
}

// Stored dates are turned into times by arithmetic on days without a change
// of offset: every second of a year, around the changes too, as mktime gives it.
TEST_F(MsgTextTest, LocalMakeTimeIsMktime) {
    const char* zones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                           "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"};  // the last changes by half an hour
    // Chosen around the changes. 02:30 is skipped in spring and occurs twice in autumn in the CET
    // zone; 02:15 falls into the half-hour gap of the last zone.
    const int times[][3] = {{0, 0, 0}, {1, 59, 59}, {2, 0, 0}, {2, 15, 0}, {2, 30, 0}, {3, 0, 0}, {12, 34, 56}, {23, 59, 59}};
    for (const char* zone : zones) {
        ScopedTimeZone tz(zone);
        for (int mon = 0; mon < 12; ++mon) {
            for (int mday = 1; mday <= 31; ++mday) {  // 31 Feb and the like too: mktime's normalising
                for (const auto& hms : times) {
                    // Made anew for each time, because mktime normalises the structure it is
                    // given.
                    struct tm tm {};
                    // Years count from 1900, so this is 2024, a leap year: 29 February is real and
                    // 30 February becomes 1 March. LocalMakeTime takes year and month in this same
                    // form, unlike LocalTime with its full year and months from 1.
                    tm.tm_year = 124;
                    tm.tm_mon = mon;
                    tm.tm_mday = mday;
                    tm.tm_hour = hms[0];
                    tm.tm_min = hms[1];
                    tm.tm_sec = hms[2];
                    // Lets mktime decide whether summer time applies, which is the answer
                    // LocalMakeTime has to match.
                    tm.tm_isdst = -1;
                    ASSERT_EQ(LocalMakeTime(124, mon, mday, hms[0], hms[1], hms[2]), mktime(&tm))
                        << zone << " " << mon + 1 << "/" << mday << " " << hms[0] << ":" << hms[1];
                }
            }
        }
    }
}

TEST_F(MsgTextTest, FtsDateBothWays) {
    ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    time_t t = LocalTime(2005, 1, 1, 0, 0, 0);
    EXPECT_EQ(FtsDate(t), "01 Jan 05  00:00:00");
    EXPECT_EQ(FtsDate(std::string_view("01 Jan 05  00:00:00")), t);
    EXPECT_EQ(FtsDate(LocalTime(2000, 3, 7, 14, 5, 9)), "07 Mar 00  14:05:09");
    EXPECT_EQ(FtsDate(LocalTime(2000, 7, 7, 14, 5, 9)), "07 Jul 00  14:05:09");  // summer time

    // Two-digit years below 70 belong to 2000 and the others to 1900, so "69" is 2069 and "70" is
    // 1970. Missing seconds count as 0, and text with no readable fields gives the start of 1970
    // in local time.
    struct Case {
        const char* text;
        time_t expected;
    } cases[] = {
        {"31 Dec 69  23:59:59", LocalTime(2069, 12, 31, 23, 59, 59)},
        {"01 Jan 70  00:00:00", LocalTime(1970, 1, 1, 0, 0, 0)},
        {"16 aug 99  01:07:01", LocalTime(1999, 8, 16, 1, 7, 1)},
        {"16 Xyz 99  01:07:01", LocalTime(1999, 1, 16, 1, 7, 1)},  // unknown month: January
        {"10 Nov 98  22:33", LocalTime(1998, 11, 10, 22, 33, 0)},
        {"", LocalTime(1970, 1, 1, 0, 0, 0)},
        {"garbage", LocalTime(1970, 1, 1, 0, 0, 0)},
        // Before 1970 counts as unreadable: "31 Dec 69" would come back as 2069.
        {"00 Jan 70  00:00:00", LocalTime(1970, 1, 1, 0, 0, 0)},
        {"-5 Jan 70  12:00:00", LocalTime(1970, 1, 1, 0, 0, 0)},
        {"01 Jan -5  00:00:00", LocalTime(1970, 1, 1, 0, 0, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(FtsDate(std::string_view(c.text)), c.expected) << c.text;
    EXPECT_EQ(FtsDate(std::string(1000, '9')), FtsDate(std::string(1000, '9')));  // no crash
}

namespace {

// The fields as sscanf reads them, whatever the shape of the text.
std::vector<unsigned> ScannedDateFields(const std::string& text) {
    // Fields sscanf doesn't reach keep these values: "10 Nov 98  22:33" leaves second at 0, and
    // "garbage" leaves all of them, that is 1 January 1970.
    unsigned day = 1, year = 70, hour = 0, minute = 0, second = 0;
    char month[4] = "Jan";
    // A space in the format matches any run of white space, even none, so tabs and missing blanks
    // are accepted. "%3s" writes at most three characters and the terminator, which just fits
    // month[4].
    sscanf(text.substr(0, text.find('\0')).c_str(), "%02u %3s %02u  %02u:%02u:%02u", &day, month, &year, &hour,
           &minute, &second);
    static const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Stays 0 when no name matches, so an unknown month reads as January.
    int mon = 0;
    for (int i = 0; i < 12; ++i)
        if (EqualsNoCase(month, kMonthNames[i])) {
            mon = i;
            break;
        }
    return {day, static_cast<unsigned>(mon), year, hour, minute, second};
}

}  // namespace

// Dates read as the fields sscanf finds: the plain shape and every one-byte change of it.
TEST_F(MsgTextTest, FtsDateReadsWhatSscanfReads) {
    // In UTC the start of 1970 is 0, so the fallback below can be written as a plain 0.
    ScopedTimeZone tz("UTC");
    const std::string plain = "07 Mar 05  14:05:09";
    std::vector<std::string> texts = {plain, plain + " more", plain.substr(0, 18), "99 xyz 99  99:99:99"};
    for (size_t i = 0; i < plain.size(); ++i) {
        // 19 positions with 12 characters each give 228 texts, on top of the four above. Zero and
        // 0xff bytes are included, so the texts must be carried with their length and not as C
        // strings.
        for (char c : {' ', '\t', '0', '5', '9', 'a', 'Z', ':', '-', '+', '\0', '\xff'}) {
            std::string text = plain;
            text[i] = c;
            texts.push_back(text);
        }
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::vector<unsigned> f = ScannedDateFields(text);
        struct tm parts {};
        parts.tm_mday = static_cast<int>(f[0]);
        parts.tm_mon = static_cast<int>(f[1]);
        // "05" becomes 105, the year 2005. A year read as "-5" wraps to a huge unsigned number,
        // skips the addition and turns back into -5, which the check below treats as unreadable.
        parts.tm_year = static_cast<int>(f[2] < 70 ? f[2] + 100 : f[2]);
        parts.tm_hour = static_cast<int>(f[3]);
        parts.tm_min = static_cast<int>(f[4]);
        parts.tm_sec = static_cast<int>(f[5]);
        parts.tm_isdst = -1;
        time_t expected = mktime(&parts);
        // The year is tested after mktime has normalised the parts, so a day 0 in January 1970,
        // which is really December 1969, is caught too.
        if (expected == static_cast<time_t>(-1) || parts.tm_year < 70) expected = 0;  // unreadable: 1970
        EXPECT_EQ(FtsDate(std::string_view(text)), expected);
    }
}

TEST_F(MsgTextTest, DumpWritesTheMessage) {
    msg.ParseText(T("AREA:TEST|^AMSGID: 2:463/1.5 1|hello|world|--- x|"));
    msg.SetFromName("Alice");
    msg.SetToName("Bob");
    msg.SetSubject("Hi");
    msg.pvt = true;
    // Three full days and ten seconds ago, so the age in whole days is 3.
    msg.date = CurrentTime() - 3 * 86400 - 10;
    // gLog is shared by the whole test program, so its level is saved here and put back after each
    // dump. The checks are EXPECTs, which let the test run on to the restoring line.
    unsigned level = gLog.Level();
    gLog.SetLevel(5);
    testing::internal::CaptureStdout();
    Dump(msg);
    std::string out = testing::internal::GetCapturedStdout();
    gLog.SetLevel(level);
    const std::string dashes(54, '-');
    // Bytes is 12: "hello" and "world" with one line end each, 5 + 1 + 5 + 1. The time is built
    // with FtsDate itself, so the text holds in any time zone.
    std::string expected = dashes + "\nMessage is not Empty\nMessage is Echomail\nArea: TEST\nKludges:\n"
                           "'AREA:TEST'\n'" + T("^AMSGID:") + "' --- '2:463/1.5 1'\nVias:\n'---' --- 'x'\n" +
                           dashes + "\nFrom : Alice (2:463/1.5)\nTo   : Bob (2:2/3)\nAttr : Pvt\nSubj : Hi\n" +
                           "Time : " + FtsDate(msg.date) + "\nAge  : 3\nBytes: 12\nLines: 2\n" + dashes + "\n";
    EXPECT_EQ(out, expected);

    gLog.SetLevel(2);
    testing::internal::CaptureStdout();
    Dump(msg);  // level below 5: nothing composed
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    gLog.SetLevel(level);
}

}  // namespace
