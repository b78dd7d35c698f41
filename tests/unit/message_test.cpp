/*
 * Exercises how a Message turns stored text into kludges, body, vias and addresses, and how
 * AppendStoredText and SaveStoredText turn it back into bytes. Many tests feed one string through
 * ParseText and compare the lists it fills by way of Lines, which flattens them to plain strings.
 * Text is written through T, where "|" stands for a CR and "^A" for the control byte 0x01. Tests
 * that run several inputs build a new Message for each, because fields set earlier influence a
 * later parse. The last groups move on to malformed or very large text and then to message files
 * under SHARED_DIR.
 */
#include "message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

#include "ftndata.h"
#include "ownaddr.h"
#include "settings.h"
#include "testrun.h"
#include "testutil.h"
#include "msgtext.h"

namespace {

// An absent value is printed as "(absent)" and an empty one as a bare "=", so a comparison tells
// "---" without a value from "---" with an empty string.
std::vector<std::string> Lines(const KludgeList& list) {
    std::vector<std::string> out;
    for (const Kludge& k : list) out.push_back(k.name + (k.value ? "=" + *k.value : std::string("(absent)")));
    return out;
}

// The text of a *.MSG file follows its 190-byte header.
std::string MsgFileText(const std::string& relative) {
    std::string data = ReadFile(std::string(SHARED_DIR) + "/data/msg/" + relative);
    // The length test matters because substr throws when its start lies beyond the end. A file of
    // 190 bytes or fewer therefore gives an empty string.
    return data.size() > 190 ? data.substr(190) : std::string();
}

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both options are set explicitly, so the expected output of the tests does not depend on
        // the defaults.
        run_.setup.settings.useOwnZone = false;
        run_.setup.settings.forceIntl = false;
        // Zone 2 of this main address is what EmptyTextWithOwnZone expects for an address that no
        // AKA matches.
        run_.setup.addresses.SetMain(FtnAddress(2, 463, 1, 0));
    }
    void TearDown() override {
    }
    TestRun run_;
    Message msg;
};

TEST_F(MessageTest, ClearResetsAllButDate) {
    // Each field gets a value that differs from its cleared state, so a member that Clear skips
    // shows up. The date is the exception that must survive, while a newly built Message starts
    // with date 0.
    msg.date = 12345;
    msg.SetSubject("subj");
    msg.SetFromName("a");
    msg.SetArea("AREA");
    msg.fromAddr = FtnAddress(1, 2, 3, 4);
    msg.pvt = msg.kfs = msg.echomail = true;
    msg.cost = msg.replyTo = 7;
    msg.headerExtra[1] = 9;
    msg.SetBody("x");
    Message::AddLine(msg.kludges, T("^AMSGID: 1:2/3 1"));
    Message::AddLine(msg.vias, "--- x");
    msg.Clear();
    EXPECT_EQ(msg.date, 12345);
    // A text field counts as cleared once its first byte is zero; the bytes behind it are not
    // looked at.
    EXPECT_EQ(msg.subject[0], '\0');
    EXPECT_EQ(msg.fromName[0], '\0');
    EXPECT_EQ(msg.area[0], '\0');
    EXPECT_FALSE(msg.fromAddr.IsDefined());
    EXPECT_FALSE(msg.body.has_value());
    EXPECT_TRUE(msg.empty);
    EXPECT_FALSE(msg.pvt || msg.kfs || msg.echomail);
    EXPECT_EQ(msg.cost + msg.replyTo + msg.headerExtra[1], 0u);
    EXPECT_TRUE(msg.kludges.empty());
    EXPECT_TRUE(msg.vias.empty());
    EXPECT_EQ(Message().date, 0);
}

TEST_F(MessageTest, FixedFieldsAreCutAndTerminated) {
    // 500 characters exceed every one of these fields. The expected lengths of 71, 35 and 127 are
    // what is left once the terminating zero has its byte.
    std::string longText(500, 'x');
    msg.SetSubject(longText);
    msg.SetFromName(longText);
    msg.SetToName(longText);
    msg.SetArea(longText);
    msg.SetRoutedVia(longText);
    EXPECT_EQ(std::string(msg.subject), std::string(71, 'x'));
    EXPECT_EQ(std::string(msg.fromName), std::string(35, 'x'));
    EXPECT_EQ(std::string(msg.toName), std::string(35, 'x'));
    EXPECT_EQ(std::string(msg.area), std::string(127, 'x'));
    EXPECT_EQ(std::string(msg.routedVia), std::string(127, 'x'));
    // The view carries its length of 5, so the zero really lies inside the input. A plain literal
    // would already end at "ab" and prove nothing.
    msg.SetSubject(std::string_view("ab\0cd", 5));
    EXPECT_EQ(std::string(msg.subject), "ab");
}

// Each bit goes into a new Message, since SetAttrWord adds to the flags already set. Bit 10
// (0x0400) is accepted but not kept, so AttrWord gives 0 for it; the other fifteen bits come back
// unchanged.
TEST_F(MessageTest, AttrWordRoundTripsEachBit) {
    for (int bit = 0; bit < 16; ++bit) {
        Message m;
        m.SetAttrWord(static_cast<uint16_t>(1u << bit));
        EXPECT_EQ(m.AttrWord(), bit == 10 ? 0 : (1u << bit)) << "bit " << bit;
    }
    // 0x0181 is 0x0100 + 0x0080 + 0x0001, three flags. Adding 0x0200 gives 0x0381, which is still
    // the result after dir, kfs and scn are set, because those three have no bit in the word.
    msg.SetAttrWord(0x0181);
    EXPECT_TRUE(msg.pvt && msg.ks && msg.loc);
    msg.SetAttrWord(0x0200);  // ORs, clears nothing
    EXPECT_TRUE(msg.pvt && msg.hld);
    msg.dir = msg.kfs = msg.scn = true;  // FLAGS-only flags stay out of the word
    EXPECT_EQ(msg.AttrWord(), 0x0381);
}

TEST_F(MessageTest, AddLineSplitsNameAndValue) {
    // The name runs to the first blank. Blanks between name and value and at the end of the line
    // are dropped, while those inside the value stay, so "spaced   value" keeps its three. A line
    // that starts with a blank has an empty name, and a line of blanks still makes one entry. An
    // empty line adds nothing, and "--- " gives an absent value, not an empty one.
    struct Case {
        const char* line;
        std::vector<std::string> expected;
    } cases[] = {
        {"^AMSGID: 2:463/1 1234", {"\x01MSGID:=2:463/1 1234"}},
        {"^ANOVALUE", {"\x01NOVALUE(absent)"}},
        {"^ANAME    spaced   value   ", {"\x01NAME=spaced   value"}},
        {" * Origin: text (1:2/3)", {"=* Origin: text (1:2/3)"}},
        {"   ", {"="}},
        {"", {}},
        {"---", {"---(absent)"}},
        {"--- ", {"---(absent)"}},
    };
    for (const Case& c : cases) {
        // AddLine appends, so the list must be new for every case.
        KludgeList list;
        Message::AddLine(list, T(c.line));
        EXPECT_EQ(Lines(list), c.expected) << c.line;
    }
}

TEST_F(MessageTest, ParsesHeaderBodyAndTail) {
    // The MSGID names 2:463/1 and the Origin line adds point 5, which is why the sender ends as
    // 2:463/1.5. For the receiver the text yields a zone but no net, so its net keeps the
    // kNotGiven mark.
    msg.ParseText(T("^AMSGID: 2:463/1 12345678|Hello|--- GoldED|"
                    " * Origin: Somewhere (2:463/1.5)|SEEN-BY: 463/1|^APATH: 463/1|"));
    EXPECT_EQ(Lines(msg.kludges), std::vector<std::string>{"\x01MSGID:=2:463/1 12345678"});
    ASSERT_TRUE(msg.body.has_value());
    EXPECT_EQ(*msg.body, "Hello\r");
    EXPECT_FALSE(msg.empty);
    EXPECT_EQ(Lines(msg.vias), (std::vector<std::string>{"---=GoldED", "=* Origin: Somewhere (2:463/1.5)",
                                                           "SEEN-BY:=463/1", "\x01PATH:=463/1"}));
    EXPECT_EQ(msg.fromAddr.Text(), "2:463/1.5");
    EXPECT_EQ(msg.toAddr.zone, 2);
    EXPECT_EQ(msg.toAddr.net, FtnAddress::kNotGiven);
}

TEST_F(MessageTest, HeaderAndTailWithoutBody) {
    // The tearline follows a kludge directly, so it counts as tail and no body arises. The empty
    // flag speaks of the body alone: it stays true although kludges and vias are filled.
    msg.ParseText(T("^AMSGID: 2:463/1 1|--- |^AVia 2:463/1 x|"));
    EXPECT_EQ(Lines(msg.vias), (std::vector<std::string>{"---(absent)", "\x01Via=2:463/1 x"}));
    EXPECT_FALSE(msg.body.has_value());
    EXPECT_TRUE(msg.empty);
}

TEST_F(MessageTest, FirstLineIsNeverTail) {
    // With no kludge before it, a tearline at the very start is body text, unlike in
    // HeaderAndTailWithoutBody. The Origin line after it is tail again and still supplies the
    // sender's address.
    msg.ParseText(T("--- tear| * Origin: o (1:2/3)|"));
    ASSERT_TRUE(msg.body.has_value());
    EXPECT_EQ(*msg.body, "--- tear\r");
    EXPECT_EQ(Lines(msg.vias), std::vector<std::string>{"=* Origin: o (1:2/3)"});
    EXPECT_EQ(msg.fromAddr.Text(), "1:2/3");
}

TEST_F(MessageTest, AreaLineMakesEchomail) {
    // The AREA line has no control byte, yet it belongs to the header, and the kludge after it is
    // still recognised. It holds no blank, so the whole line becomes the name of the first kludge.
    msg.ParseText(T("AREA:SU.GENERAL|^AMSGID: 2:463/1 1|Text line|"));
    EXPECT_STREQ(msg.area, "SU.GENERAL");
    EXPECT_TRUE(msg.echomail);
    ASSERT_EQ(msg.kludges.size(), 2u);
    EXPECT_EQ(msg.kludges[0].name, "AREA:SU.GENERAL");
    EXPECT_EQ(*msg.body, "Text line\r");

    Message m;
    // An area name taken from the text obeys the same limit as SetArea: 300 characters become 127.
    m.ParseText("AREA:" + std::string(300, 'A') + "\r");
    EXPECT_EQ(std::string(m.area), std::string(127, 'A'));
}

TEST_F(MessageTest, BodyStartAfterHeader) {
    // The body begins right after the CR that ends the last header line, and nothing in it is
    // trimmed or completed. "Only body" gets no CR here; a missing one is added when the text is
    // written.
    struct Case {
        std::string text;
        std::string body;
    } cases[] = {
        {T("^AMSGID: 1:2/3 1|\nText|"), "\nText\r"},    // CR LF: the LF opens the body
        {T("^AMSGID: 1:2/3 1|||Text|"), "\r\rText\r"},  // empty lines are kept
        {T("^AMSGID: 1:2/3 1|  |Text|"), "  \rText\r"},
        {T("^AMSGID: 1:2/3 1  |Text|"), "Text\r"},  // trailing blanks of the kludge are not body
        {T("^AMSGID: 1:2/3 1\n|Text|"), "Text\r"},  // nor is the kludge's CR after an LF in it
        {T("Only body"), "Only body"},
    };
    for (const Case& c : cases) {
        Message m;
        m.ParseText(c.text);
        ASSERT_TRUE(m.body.has_value()) << c.text;
        EXPECT_EQ(*m.body, c.body);
    }
    msg.ParseText(T("^AMSGID: 1:2/3 1|\nText|"));
    // The LF went to the body, so the kludge value must not contain it.
    EXPECT_EQ(msg.kludges[0].value, "1:2/3 1");

    // Written and read again, such a message keeps its body (no empty line is added per pass).
    Message m;
    m.ParseText(T("^AMSGID: 1:2/3 1\n|Text|"));
    // Each pass writes the message and parses its own output. Clear is needed in between, or the
    // check could pass on the body left from the pass before. The zero byte at the end of out does
    // no harm, since ParseText stops there.
    for (int pass = 0; pass < 2; ++pass) {
        std::string out;
        AppendStoredText(m, run_.station, out);
        m.Clear();
        m.ParseText(out);
        ASSERT_TRUE(m.body.has_value());
        EXPECT_EQ(*m.body, "Text\r");
    }
}

// Header lines without a CR, or with nothing after the control byte, must leave the body absent
// and not merely empty, because has_value is what tells the two apart.
TEST_F(MessageTest, HeaderWithoutLineEndHasNoBody) {
    // The body start must not run past the end of the text.
    for (const std::string& text : {T("^AMSGID: 1:2/3 1"), T("^A"), T("^A|"), T("^A |"), T("^AX|^A")}) {
        Message m;
        m.ParseText(text);
        EXPECT_FALSE(m.body.has_value()) << text;
    }
}

TEST_F(MessageTest, KludgesFillAddresses) {
    // The starting addresses 9:9/9.7 and 9:9/9.9 show which parts a kludge replaces. INTL names
    // the receiver first and the sender second, and an unreadable second address leaves the sender
    // alone. A point is read as decimal, so "0012" is 12, and 65537 keeps its low 16 bits, which
    // is 1. A negative number or a word leaves an address without a point. Kludge names match in
    // any case.
    struct Case {
        const char* text;
        const char* from;
        const char* to;
    } cases[] = {
        {"^AINTL 2:463/1 1:2/3|", "1:2/3.7", "2:463/1.9"},  // points stay as they were
        {"^AINTL 2:463/1 junk|", "9:9/9.7", "2:463/1.9"},
        {"^AFMPT 5|", "9:9/9.5", "9:9/9.9"},
        {"^ATOPT 0012|", "9:9/9.7", "9:9/9.12"},
        {"^ATOPT x|", "9:9/9.7", "9:9/9"},
        {"^ATOPT 65537|", "9:9/9.7", "9:9/9.1"},  // only 16 bits are a number
        {"^AFMPT -3|", "9:9/9", "9:9/9.9"},
        {"^Afmpt 4|", "9:9/9.4", "9:9/9.9"},
    };
    for (const Case& c : cases) {
        Message m;
        m.fromAddr = FtnAddress(9, 9, 9, 7);
        m.toAddr = FtnAddress(9, 9, 9, 9);
        m.ParseText(T(c.text));
        EXPECT_EQ(m.fromAddr.Text(), c.from) << c.text;
        EXPECT_EQ(m.toAddr.Text(), c.to) << c.text;
        // The line is stored even when its value could not be used for an address.
        EXPECT_EQ(m.kludges.size(), 1u);
    }
}

TEST_F(MessageTest, MsgIdFillsOnlyMissingComponents) {
    // Only net is set beforehand. The MSGID address 2:463/1.3 then fills zone, node and point,
    // while net 5 stays, giving 2:5/1.3. The receiver gains just the zone, and Text prints "?" for
    // the parts not given.
    msg.fromAddr.net = 5;
    msg.ParseText(T("^AMSGID: 2:463/1.3@fidonet abcd|"));
    EXPECT_EQ(msg.fromAddr.Text(), "2:5/1.3");
    EXPECT_EQ(msg.toAddr.Text(), "2:?/?");

    Message m;
    // The first word of this MSGID is no address, so neither side gains any component, not even a
    // zone.
    m.ParseText(T("^AMSGID: Zmitry 72ec373a|"));
    EXPECT_FALSE(m.fromAddr.IsDefined());
    EXPECT_FALSE(m.toAddr.IsDefined());
}

TEST_F(MessageTest, FlagsKludgeSetsKnownWords) {
    // Words match in any case, and an unknown one is skipped without stopping the words after it.
    // The kludge itself keeps the original wording.
    msg.ParseText(T("^AFLAGS DIR imm BOGUS k/s|"));
    EXPECT_TRUE(msg.dir);
    EXPECT_TRUE(msg.imm);
    EXPECT_TRUE(msg.ks);
    EXPECT_FALSE(msg.cfm);
    // The literal is split because a hex escape takes every hex digit that follows: "\x01F" would
    // be the single byte 0x1F.
    EXPECT_EQ(Lines(msg.kludges), std::vector<std::string>{"\x01" "FLAGS=DIR imm BOGUS k/s"});
}

TEST_F(MessageTest, ViaInHeaderGoesToViasAndCountsAsLoop) {
    // A Via line above the MSGID moves to vias, whatever its case, and the header goes on after
    // it, so one kludge remains.
    msg.ParseText(T("^AvIa 2:463/1 @2000 Pondel|^AMSGID: 1:2/3 1|body|^AVia 1:2/3 x|"));
    EXPECT_EQ(msg.kludges.size(), 1u);
    EXPECT_EQ(msg.vias.size(), 2u);
    EXPECT_EQ(msg.CountLoops("2:463/1"), 1);
    // An empty string is found in every Via line, hence 2, and the MSGID kludge is not counted. A
    // null pointer counts nothing.
    EXPECT_EQ(msg.CountLoops(""), 2);
    EXPECT_EQ(msg.CountLoops(nullptr), 0);
    EXPECT_EQ(msg.CountLoops(std::string("Pondel")), 1);
    // AddLine puts the line where it is told and does not sort it into vias. CountLoops still
    // finds it, because it looks for Via lines among the kludges too.
    Message::AddLine(msg.kludges, T("^AVIA 2:463/1 added"));
    EXPECT_EQ(msg.CountLoops("2:463/1"), 2);
}

TEST_F(MessageTest, OriginWithoutAddressChangesNothing) {
    // The four lines have no parentheses, no address between them, an opening one alone, and a
    // pair in the wrong order. Each is kept as a tail line, and the sender set beforehand
    // survives.
    for (const char* origin : {" * Origin: no parenthesis", " * Origin: bad (address)", " * Origin: (", " * Origin: )("}) {
        Message m;
        m.fromAddr = FtnAddress(1, 2, 3, 4);
        m.ParseText(T("^AMSGID: x 1|body|") + T(origin) + "\r");
        EXPECT_EQ(m.fromAddr.Text(), "1:2/3.4") << origin;
        EXPECT_EQ(m.vias.size(), 1u);
    }
    // An earlier pair of parentheses in the origin text must not hide the address in the last
    // pair.
    msg.ParseText(T("body| * Origin: a (b) (2:5020/1.2)|"));
    EXPECT_EQ(msg.fromAddr.Text(), "2:5020/1.2");
}

TEST_F(MessageTest, SizeAndLines) {
    // A last piece without a CR counts as a line, so "a\rb" has 3 bytes and 2 lines. An absent
    // body and an empty one both give zero for size and lines.
    struct Case {
        std::optional<std::string> body;
        unsigned size;
        unsigned lines;
    } cases[] = {
        {std::nullopt, 0, 0}, {"", 0, 0}, {"a\rb\r", 4, 2}, {"a\rb", 3, 2}, {"\r\r\r", 3, 3},
    };
    for (const Case& c : cases) {
        Message m;
        if (c.body) m.SetBody(*c.body);
        EXPECT_EQ(m.MsgSize(), c.size);
        EXPECT_EQ(m.MsgLines(), c.lines);
    }
}

TEST_F(MessageTest, SetBodyReplacesAndStopsAtZero) {
    msg.SetBody("first");
    msg.SetBody(std::string_view("ab\0cd", 5));
    EXPECT_EQ(*msg.body, "ab");
    EXPECT_FALSE(msg.empty);
    // A null pointer must not be read whatever length comes with it. The result is a body that is
    // present but empty.
    msg.SetBody(nullptr, 10);
    EXPECT_EQ(*msg.body, "");
}

TEST_F(MessageTest, EmptyTextWithOwnZone) {
    // The second address is a mask that matches net 5 in any zone. The sender has net 5 and no
    // zone, so it takes zone 1 from this AKA; the receiver already has zone 3 and keeps it.
    run_.setup.addresses.AddAka(FtnAddress(1, 1, 1, 0), FtnAddress(FtnAddress::kAny, 5, FtnAddress::kAny, FtnAddress::kAny));
    msg.fromAddr = FtnAddress(FtnAddress::kNotGiven, 5, 1, 0);
    msg.toAddr = FtnAddress(3, 7, 1, 0);
    msg.ParseText("");
    msg.FillOwnZones(run_.setup.addresses);
    EXPECT_EQ(msg.fromAddr.Text(), "1:5/1");  // the AKA chosen for net 5
    EXPECT_EQ(msg.toAddr.Text(), "3:7/1");

    Message m;
    // Net 7 fits no AKA mask and the MSGID offers no zone, so the zone of the main address is
    // used.
    m.toAddr = FtnAddress(FtnAddress::kNotGiven, 7, 1, 0);
    m.ParseText(T("^AMSGID: junk|body|"));
    m.FillOwnZones(run_.setup.addresses);
    EXPECT_EQ(m.toAddr.zone, 2);  // main address
}

TEST_F(MessageTest, KludgeBlockSkipsDroppedLines) {
    EXPECT_EQ(msg.KludgeBlock(), "");
    Message::AddLine(msg.kludges, T("^AA 1"));
    Message::AddLine(msg.kludges, T("^AB"));
    // An entry without name and value must give no line at all. A lone CR would read back as an
    // empty line, which ends the header.
    msg.kludges.emplace_back(std::string(), std::nullopt);  // lost name and value
    EXPECT_EQ(msg.KludgeBlock(), T("^AA 1|^AB|"));
}

TEST_F(MessageTest, SaveTextOfEmptyMessage) {
    // Both addresses are complete, in one zone and without points, and a MSGID is present, so the
    // stored lines and the closing zero are all that is expected.
    msg.fromAddr = FtnAddress(2, 463, 1, 0);
    msg.toAddr = FtnAddress(2, 2, 3, 0);
    Message::AddLine(msg.kludges, T("^AMSGID: 2:463/1 0000abcd"));
    Message::AddLine(msg.vias, T("^AVia 1:2/3 x"));
    std::string out;
    AppendStoredText(msg, run_.station, out);
    // The zero is added as a one-character string because a "\0" literal would convert to an empty
    // string.
    EXPECT_EQ(out, T("^AMSGID: 2:463/1 0000abcd|^AVia 1:2/3 x|") + std::string(1, '\0'));
}

TEST_F(MessageTest, SaveTextAddsMissingCrAndWritesFile) {
    msg.fromAddr = FtnAddress(2, 463, 1, 0);
    msg.toAddr = FtnAddress(2, 2, 3, 0);
    Message::AddLine(msg.kludges, T("^AMSGID: 2:463/1 0000abcd"));
    // The body lacks its CR; without the added one the tearline would be glued to "line" and be
    // read back as body.
    msg.SetBody("line");
    Message::AddLine(msg.vias, "--- ");
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    // On success the stream stays open and belongs to the caller, who rewinds, reads and closes
    // it. On failure SaveStoredText closes it, as SaveTextFailureClosesFile relies on.
    ASSERT_TRUE(SaveStoredText(msg, run_.station, f));
    // The expected output is 35 bytes, so a buffer of 64 leaves room for surplus bytes to show up.
    // The resize then cuts it to what was read.
    std::string written(64, '\0');
    rewind(f);
    written.resize(fread(written.data(), 1, written.size(), f));
    fclose(f);
    EXPECT_EQ(written, T("^AMSGID: 2:463/1 0000abcd|line|---|") + std::string(1, '\0'));

    // A present body of zero bytes writes nothing.
    Message m;
    m.fromAddr = msg.fromAddr;
    m.SetBody("");
    std::string out;
    AppendStoredText(m, run_.station, out);
    // A CR added to the empty body would follow the CR of the header line and appear as two in a
    // row.
    EXPECT_EQ(out.find("\r\r"), std::string::npos);
    EXPECT_EQ(out.back(), '\0');
}

TEST_F(MessageTest, SaveTextFailureClosesFile) {
    // mkstemp writes the unique name into this array, so it must be writable memory and not a
    // pointer to a literal.
    char name[] = "/tmp/message_test_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    FILE* f = fopen(name, "rb");  // writes fail
    ASSERT_NE(f, nullptr);
    msg.SetBody(std::string(100000, 'x'));
    // No fclose may follow, since closing a stream twice is undefined behaviour.
    EXPECT_FALSE(SaveStoredText(msg, run_.station, f));  // f is closed now
    std::remove(name);
}

// Absent and empty values both write the bare name without a blank. An empty name gives a line
// starting with a blank, which AddLine splits the same way again. AppendTo and Save must agree
// byte for byte.
TEST_F(MessageTest, KludgeSaveWritesLine) {
    struct Case {
        Kludge k;
        std::string bytes;
    } cases[] = {
        {Kludge("\x01MSGID:", std::string("1:2/3 1")), "\x01MSGID: 1:2/3 1\r"},
        {Kludge("", std::string("* Origin: x")), " * Origin: x\r"},
        {Kludge("---", std::nullopt), "---\r"},
        {Kludge("---", std::string()), "---\r"},
    };
    for (const Case& c : cases) {
        std::string appended;
        c.k.AppendTo(appended);
        EXPECT_EQ(appended, c.bytes);
        FILE* f = tmpfile();
        ASSERT_TRUE(c.k.Save(f));
        std::string written(64, '\0');
        rewind(f);
        written.resize(fread(written.data(), 1, written.size(), f));
        fclose(f);
        EXPECT_EQ(written, c.bytes);
    }
}

TEST_F(MessageTest, RecodeMapsBodyAndNamesOnly) {
    unsigned char table[256];
    // An identity table with two changes makes each mapped byte visible, and entry 0 maps to 0 so
    // that terminators survive.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
    table['a'] = 'A';
    table[0x80] = 0xE1;
    msg.SetBody("abc\x80");
    msg.SetSubject("a subject");
    msg.SetFromName("alice");
    msg.SetToName("bob a");
    Message::AddLine(msg.kludges, T("^AMSGID: a"));
    Message::AddLine(msg.vias, "--- a");
    msg.Recode(table);
    EXPECT_EQ(*msg.body, "Abc\xE1");
    EXPECT_STREQ(msg.subject, "A subject");
    EXPECT_STREQ(msg.fromName, "Alice");
    EXPECT_STREQ(msg.toName, "bob A");
    // Control lines keep their "a": names and addresses in them must not change with the character
    // set.
    EXPECT_EQ(*msg.kludges[0].value, "a");
    EXPECT_EQ(*msg.vias[0].value, "a");

    // With this entry the zero bytes of the fields would become 'z'. The last byte of each field
    // must still be zero, or reading it as a C string would run past the array.
    table[0] = 'z';  // a broken table still leaves the fields terminated
    msg.Recode(table);
    EXPECT_EQ(msg.subject[Message::kSubjectSize - 1], '\0');
    EXPECT_EQ(msg.toName[Message::kNameSize - 1], '\0');
}


// ------------------------------------------------------------ hostile text

TEST_F(MessageTest, StopsAtZeroByte) {
    std::string text = T("^AMSGID: 1:2/3 1|body|");
    text += '\0';
    text += T("^AVia hidden|");
    msg.ParseText(text);
    EXPECT_EQ(*msg.body, "body\r");
    EXPECT_TRUE(msg.vias.empty());
    Message m;
    // The given length is the limit even though more bytes follow: three bytes are the control
    // byte and "MS", a name without a value.
    m.ParseText(text.c_str(), 3);  // cut inside the first kludge
    EXPECT_EQ(Lines(m.kludges), std::vector<std::string>{"\x01MS(absent)"});
}

TEST_F(MessageTest, HugeBinaryBodyAndLongKludge) {
    std::string longValue(300000, 'k');
    std::string text = T("^AMSGID: 1:2/3 1|^ALONG ") + longValue + "\r";
    std::string body;
    // The formula yields 1 to 255 and no zero, which would end the parse early: i = 0 gives 1, i =
    // 1 gives 15.
    for (size_t i = 0; i < 5 * 1024 * 1024; ++i) body += static_cast<char>(1 + (i * 7919) % 255);
    text += "Body text\r" + body;  // ends without CR and without terminator
    msg.ParseText(text);
    ASSERT_EQ(msg.kludges.size(), 2u);
    EXPECT_EQ(msg.kludges[1].value->size(), longValue.size());
    ASSERT_TRUE(msg.body.has_value());
    // The noise holds CRs and control bytes at places nobody chose, so the exact size of the body
    // is not fixed here.
    EXPECT_GT(msg.MsgSize(), 0u);

    msg.fromAddr = FtnAddress(1, 2, 3, 0);
    std::string out;
    AppendStoredText(msg, run_.station, out);
    EXPECT_NE(out.find(T("^ALONG ") + longValue + "\r"), std::string::npos);
    EXPECT_EQ(out.back(), '\0');
}

TEST_F(MessageTest, ManyTailLinesAndOddBytes) {
    std::string text = T("^AMSGID: 1:2/3 1|body|");
    for (int i = 0; i < 20000; ++i) text += T("^AVia x|");
    text += std::string("\x01\xff\xfe ( ) ) (((\r\r\r");
    msg.ParseText(text);
    EXPECT_EQ(*msg.body, "body\r");
    // 20000 Via lines and the odd control line make 20001; the empty lines after it add no entry.
    EXPECT_EQ(msg.vias.size(), 20001u);
    for (const std::string& odd : {std::string("\r\r\r"), std::string("\n"), std::string(" "), std::string("\x01"),
                                  std::string("AREA:"), std::string("AREA:\r\x01"), T(" * Origin: ("),
                                  T("x|\n\n^A\n|")}) {
        Message m;
        m.ParseText(odd);
        std::string out;
        AppendStoredText(m, run_.station, out);
        EXPECT_EQ(out.back(), '\0');
    }
}

TEST_F(MessageTest, ParseKludgeLineAtCursor) {
    // A kludge line ends at a CR, not at the next control byte, so this whole string is one MSGID
    // entry. Together with the FMPT line below it makes the two kludges counted at the end.
    std::string control = T("^AMSGID: 1:2/3 1^AFMPT 2");  // library control info has no CRs
    const char* cursor = control.c_str();
    msg.ParseKludgeLine(cursor, control.c_str() + control.size());
    EXPECT_EQ(cursor, control.c_str() + control.size());
    std::string lines = T("^AFMPT 2|\n|^AVia 1:1/1|");
    cursor = lines.c_str();
    const char* end = lines.c_str() + lines.size();
    // The call takes one line and then skips the CR and LF bytes after it, which leaves the cursor
    // on the control byte of the Via line.
    msg.ParseKludgeLine(cursor, end);
    EXPECT_EQ(*cursor, '\x01');
    msg.ParseKludgeLine(cursor, end);
    EXPECT_EQ(cursor, end);
    msg.ParseKludgeLine(cursor, end);  // at the end: nothing
    EXPECT_EQ(msg.kludges.size(), 2u);
    EXPECT_EQ(msg.vias.size(), 1u);
    EXPECT_EQ(msg.fromAddr.point, 2);
}

// ------------------------------------------------------------ real files

TEST_F(MessageTest, RealFilesParseWithoutSurprises) {
    const char* files[] = {
        "pointmaster-trunk/1.msg",   "pointmaster-trunk/2.msg",  "pointmaster-trunk/3.msg",
        "pointmaster-trunk/4.msg",   "pointmaster-trunk/5.msg",  "pointmaster-trunk/6.msg",
        "pointmaster-trunk/7.msg",   "pointmaster-trunk/8.msg",  "pointmaster-trunk/9.msg",
        "pointmaster-trunk/10.msg",  "pointmaster-trunk/11.msg", "pointmaster-trunk/12.msg",
        "pointmaster-trunk/13.msg",  "pointmaster-trunk/14.msg", "pointmaster-trunk/15.msg",
        "pointmaster-trunk/16.msg",  "pointmaster-trunk/17.msg", "pointmaster-trunk/18.msg",
        "pointmaster-trunk/71.msg",  "pointmaster-trunk/255.msg", "pointmaster-msg/1.msg",
        "pointmaster-msg/2.msg",     "pointmaster-msg/3.msg",    "crashmail-toss/2.msg",
        "crashmail-toss/3.msg",      "crashmail-toss/4.msg",
    };
    for (const char* file : files) {
        std::string text = MsgFileText(file);
        ASSERT_FALSE(text.empty()) << file;
        Message m;
        m.ParseText(text);
        EXPECT_FALSE(m.kludges.empty()) << file;
        EXPECT_TRUE(m.fromAddr.IsDefined()) << file;
        EXPECT_TRUE(m.body.has_value()) << file;
    }
}

TEST_F(MessageTest, RealFile13ViaLinesAndRoundTrip) {
    std::string text = MsgFileText("pointmaster-trunk/13.msg");
    msg.ParseText(text);
    EXPECT_EQ(msg.toAddr.Text(), "777:1998/1");
    EXPECT_EQ(msg.fromAddr.Text(), "777:1998/17");
    EXPECT_EQ(Lines(msg.vias), (std::vector<std::string>{
                                   "\x01Via=777:1998/17 @19990816.010708 FMail/Win32 1.48",
                                   "\x01Via=777:1998/19@ultranet @19990815.012413.UTC+10 T-Mail 2606.NT",
                               }));
    // The address is found although "@ultranet" follows it directly, and the other line, from node
    // 17, does not match.
    EXPECT_EQ(msg.CountLoops("777:1998/19"), 1);
    EXPECT_EQ(msg.MsgLines(), 8u);

    // Written again it is the same text, less one trailing blank, plus the zero.
    std::string out;
    AppendStoredText(msg, run_.station, out);
    std::string expected = text;
    // The last Via line ends in a blank and a CR. Trailing blanks are dropped on reading, so these
    // two bytes become one.
    expected.replace(expected.size() - 2, 2, "\r");
    expected += '\0';
    EXPECT_EQ(out, expected);
}

TEST_F(MessageTest, RealFile3ForwardedLineIsTail) {
    msg.ParseText(MsgFileText("pointmaster-trunk/3.msg"));
    ASSERT_EQ(msg.vias.size(), 3u);
    EXPECT_EQ(msg.vias[0].name, "---");
    EXPECT_TRUE(msg.vias[1].ValueStartsWith("* Origin:"));
    EXPECT_EQ(msg.vias[2].name, "\x01" "Forwarded");
    EXPECT_EQ(*msg.vias[2].value, "by T-Mail 2606.NT 777:1998/1@UltraNet, 10 Nov 98  22:34:23");
    EXPECT_EQ(msg.fromAddr.Text(), "777:1998/1");  // from the Origin line
    EXPECT_EQ(msg.kludges.size(), 4u);
}

TEST_F(MessageTest, RealFile71GatedMail) {
    msg.ParseText(MsgFileText("pointmaster-trunk/71.msg"));
    EXPECT_EQ(msg.toAddr.Text(), "2:5045/52.11");
    EXPECT_EQ(msg.fromAddr.Text(), "2:5020/128");
    // The missing point is kept as kNotGiven, which Text prints the same way as no point.
    EXPECT_EQ(msg.fromAddr.point, FtnAddress::kNotGiven);  // MSGID "Zmitry ..." names no address
    ASSERT_GE(msg.kludges.size(), 3u);
    EXPECT_EQ(msg.kludges[2].name, "\x01MSGID:");
    EXPECT_EQ(*msg.kludges[2].value, "Zmitry 72ec373a");
    // The header ends at the continuation line " +0300"; the rest is body.
    EXPECT_EQ(msg.kludges.size(), 7u);
    // rfind with start 0 can match at position 0 alone, so this asks whether the body begins with
    // the given text.
    EXPECT_EQ(msg.body->rfind(" +0300\r", 0), 0u);
    EXPECT_EQ(msg.vias.size(), 9u);
    // Control lines other than Via also belong to the tail once the body has ended.
    EXPECT_EQ(msg.vias[6].name, "\x01Recd");
    EXPECT_EQ(msg.CountLoops("2:5045/52"), 3);
}

TEST_F(MessageTest, RealFile1CrLfText) {
    msg.ParseText(MsgFileText("pointmaster-trunk/1.msg"));
    EXPECT_EQ(msg.toAddr.Text(), "777:1998/1");
    EXPECT_EQ(msg.fromAddr.Text(), "777:1998/34");
    // "FMPT 234" without ^A ends the header: the kludges after it are body.
    EXPECT_EQ(msg.kludges.size(), 1u);
    EXPECT_EQ(msg.body->rfind("\nFMPT 234\r", 0), 0u);
    // The MSGID line stays in the body as plain text, so its point 234 does not reach the sender's
    // address above.
    EXPECT_NE(msg.body->find("\n\x01MSGID: 777:1998/34.234@UltraNet"), std::string::npos);
}

}  // namespace
