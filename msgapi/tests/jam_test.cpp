// JAM: headers and kludges as subfields and back (msgapi.md section 5), and
// netmail through the project's type 0x108 keeping its addresses.
#include <gtest/gtest.h>

#include "check.h"
#include "support.h"

using namespace msgapi;
using namespace mt;

namespace {

using Subs = std::vector<std::pair<uint16_t, std::string>>;

/// The subfields and Attribute of the header the index's record `slot` points at.
std::pair<uint32_t, Subs> StoredHeader(const std::string& base, size_t slot) {
    std::string jhr = ReadFile(base + ".jhr"), jdx = ReadFile(base + ".jdx");
    uint32_t ofs = Le32(jdx, slot * 8 + 4);
    return {Le32(jhr, ofs + 52), JamSubfields(jhr, ofs)};
}

TEST(Jam, NetmailThroughType108KeepsAddressesAndTypeNet) {
    TempDir tmp;
    std::string base = tmp / "netmail";
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, 0x108);
    ASSERT_NE(a, nullptr);
    // Header without zones and points (as from a *.MSG): they come from the kludges.
    XMSG h = MakeHeader("Alice Point", "Bob Point", "netmail", A(0, 5020, 1042), A(0, 234, 56));
    ASSERT_EQ(WriteNew(a, h, "Hi.\r", "\x01INTL 1:234/56 2:5020/1042\x01" "FMPT 7\x01TOPT 3\x01MSGID: x 1"), 0);
    auto [attr, subs] = StoredHeader(base, 0);
    EXPECT_EQ(attr, 0x02000005u);  // TypeNet + Private + Local, as a tosser writes it
    EXPECT_EQ(subs, (Subs{{2, "Alice Point"}, {3, "Bob Point"}, {6, "netmail"}, {0, "2:5020/1042.7"},
                          {1, "1:234/56.3"}, {4, "x 1"}}));
    ReadBack r = ReadMessage(a, 1);
    EXPECT_EQ(Addr(r.hdr.orig), "2:5020/1042.7");
    EXPECT_EQ(Addr(r.hdr.dest), "1:234/56.3");
    EXPECT_EQ(r.ctrl, "\x01MSGID: x 1");  // no INTL rebuilt under 0x100

    // Rewritten through 0x108: still addressed (smapi drops both addresses here).
    h = MakeHeader("Alice Point", "Bob Point", "rewritten", A(2, 5020, 1042, 7), A(1, 234, 56, 3),
                   MSGPRIVATE | MSGLOCAL | MSGSENT);
    ASSERT_EQ(WriteNew(a, h, "Hi again.\r", "\x01MSGID: x 1", 1), 0);
    std::tie(attr, subs) = StoredHeader(base, 0);
    EXPECT_EQ(attr, 0x02000015u);
    EXPECT_EQ(subs[3], (std::pair<uint16_t, std::string>{0, "2:5020/1042.7"}));
    EXPECT_EQ(subs[4], (std::pair<uint16_t, std::string>{1, "1:234/56.3"}));
    r = ReadMessage(a, 1);
    EXPECT_EQ(Addr(r.hdr.orig), "2:5020/1042.7");
    EXPECT_EQ(Addr(r.hdr.dest), "1:234/56.3");
    EXPECT_EQ(Field(r.hdr.subj, 72), "rewritten");
    MsgCloseArea(a);
    EXPECT_EQ(CheckJam(base), "");
    struct stat st;
    ASSERT_EQ(stat((base + ".jhr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0006, 0u);  // a netmail base: no access for others
}

TEST(Jam, PlainTypeRebuildsIntlAndEchoStoresNoAddresses) {
    TempDir tmp;
    std::string base = tmp / "b";
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_JAM);
    XMSG h = MakeHeader("A", "B", "s", A(2, 5020, 1042, 7), A(1, 234, 56, 3));
    ASSERT_EQ(WriteNew(a, h, "x\r", "\x01MSGID: 2:5020/1042.7 1"), 0);
    ReadBack r = ReadMessage(a, 1);
    EXPECT_EQ(r.ctrl, "\x01INTL 1:234/56 2:5020/1042\x01" "FMPT 7\x01TOPT 3\x01MSGID: 2:5020/1042.7 1");
    MsgCloseArea(a);

    std::string echo = tmp / "echo";
    a = MsgOpenArea(echo.c_str(), MSGAREA_CRIFNEC, MSGTYPE_JAM | MSGTYPE_ECHO);
    ASSERT_EQ(WriteNew(a, h, "x\r", "\x01MSGID: 2:5020/1042.7 1"), 0);
    auto [attr, subs] = StoredHeader(echo, 0);
    EXPECT_EQ(attr, 0x01000005u);
    EXPECT_EQ(subs.size(), 4u);  // names, subject, MSGID: no addresses in echomail
    r = ReadMessage(a, 1);
    EXPECT_EQ(r.ctrl, "\x01MSGID: 2:5020/1042.7 1");
    EXPECT_EQ(Addr(r.hdr.orig), "2:5020/1042.7");  // from the MSGID (smapi: into dest)
    EXPECT_EQ(Addr(r.hdr.dest), "0:0/0.0");
    MsgCloseArea(a);
}

TEST(Jam, KludgesBecomeSubfieldsAndComeBack) {
    TempDir tmp;
    std::string base = tmp / "k";
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, 0x108);
    XMSG h = MakeHeader("A", "B", "kludges", A(2, 5020, 1), A(2, 5020, 2), MSGLOCAL | MSGSCANNED | 0x80000000u);
    h.replies[0] = 11;
    h.replies[6] = 66;
    h.replies[7] = 77;
    h.replies[8] = 88;
    std::string ctrl = "\x01PID: P 1\x01REPLY: 2:5020/9 1\x01" "FLAGS KFS\x01TZUTC: 0300\x01X-OTHER: y\r";
    std::string text = "A\r\x01SOMEKLUDGE: x\rB\rSEEN-BY: 5020/1\r\x01PATH: 5020/1\r\x01Recd 2:5020/1\rC";
    ASSERT_EQ(WriteNew(a, h, text, ctrl), 0);
    auto [attr, subs] = StoredHeader(base, 0);
    EXPECT_EQ(subs, (Subs{{2, "A"},
                          {3, "B"},
                          {6, "kludges"},
                          {0, "2:5020/1"},
                          {1, "2:5020/2"},
                          {7, "P 1"},
                          {5, "2:5020/9 1"},
                          {2003, "KFS"},
                          {2004, "0300"},
                          {2000, "X-OTHER: y"},
                          {2000, "SOMEKLUDGE: x"},
                          {2001, "5020/1"},
                          {2002, "5020/1"},
                          {2000, "Recd 2:5020/1"}}));
    EXPECT_EQ(ReadFile(base + ".jdt"), "A\rB\rC\r");  // no NUL, final CR added
    ReadBack r = ReadMessage(a, 1);
    EXPECT_EQ(r.ctrl, "\x01PID: P 1\x01REPLY: 2:5020/9 1\x01" "FLAGS KFS\x01TZUTC: 0300\x01X-OTHER: y\x01SOMEKLUDGE: x");
    EXPECT_EQ(r.text, "A\rB\rC\rSEEN-BY: 5020/1\r\x01PATH: 5020/1\r\x01Recd 2:5020/1\r");
    EXPECT_EQ(r.hdr.attr, MSGLOCAL | 0x80000000u);  // Scanned is not carried by JAM
    EXPECT_EQ(r.hdr.replies[0], 11u);
    EXPECT_EQ(r.hdr.replies[6], 66u);
    EXPECT_EQ(r.hdr.replies[7], 77u);
    EXPECT_EQ(r.hdr.replies[8], 88u);
    // An empty text is stored as nothing.
    ASSERT_EQ(WriteNew(a, h, "", ""), 0);
    r = ReadMessage(a, 2);
    EXPECT_EQ(r.textLen, 0u);
    EXPECT_EQ(r.ctrlLen, 0u);
    MsgCloseArea(a);
    EXPECT_EQ(CheckJam(base), "");
}

TEST(Jam, AttributeBitsMapBothWays) {
    TempDir tmp;
    std::string base = tmp / "attr";
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, 0x108);
    uint32_t all = 0x0000FFFF | MSGSCANNED | MSGUID | MSGIMM | MSGLOCKED | 0x80000000u;
    XMSG h = MakeHeader("A", "B", "s", A(2, 5020, 1), A(2, 5020, 2), all);
    ASSERT_EQ(WriteNew(a, h, "x\r", ""), 0);
    auto [attr, subs] = StoredHeader(base, 0);
    EXPECT_EQ(attr, 0x02000000u | 0x400737BFu);
    ReadBack r = ReadMessage(a, 1);
    EXPECT_EQ(r.hdr.attr, all & ~(MSGARQ | MSGURQ | MSGSCANNED | MSGUID));
    MsgCloseArea(a);
}

TEST(Jam, BaseGetsALastreadFileSoThatJamlibProgramsDoNotRecreateIt) {
    // crashmail (JAM reference library) takes a base without .jlr for missing
    // and creates it anew, empty: a smapi base loses all its messages that way.
    TempDir tmp;
    std::string base = tmp / "b";
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CREATE, 0x108);
    ASSERT_NE(a, nullptr);
    MsgCloseArea(a);
    EXPECT_TRUE(fs::exists(base + ".jlr"));
    std::string old = tmp / "smapi";
    CopyArea(FixtureDir() + "/jam/netmail", old, {"jhr", "jdt", "jdx"});
    ASSERT_FALSE(fs::exists(old + ".jlr"));
    a = MsgOpenArea(old.c_str(), MSGAREA_NORMAL, 0x108);
    ASSERT_NE(a, nullptr);
    MsgCloseArea(a);
    EXPECT_TRUE(fs::exists(old + ".jlr"));
    EXPECT_EQ(fs::file_size(old + ".jlr"), 0u);
}

}  // namespace
