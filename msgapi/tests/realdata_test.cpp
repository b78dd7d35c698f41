// Real bases written by other software read correctly: the 1,834-message
// Squish echo area written by hpt, and the JAM netmail base crashmail tossed.
#include <gtest/gtest.h>

#include "support.h"

using namespace msgapi;
using namespace mt;

namespace {

// The length test comes first because the unsigned subtraction after it would wrap for an s
// shorter than tail; such an s gives false.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Reads a little-endian 32-bit value at byte offset o, so 2A 07 00 00 gives 0x72A = 1834. The
// bytes go through uint8_t because a signed char of 0x80 or more would spread its sign over the
// higher bits. The caller must see to it that o + 4 bytes exist.
uint32_t G32(const std::string& s, size_t o) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + o);
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// Each test works on its own copy of the area, so the one that appends and kills cannot disturb
// the counts the others expect. A failed ASSERT in SetUp skips the test body but still runs
// TearDown, hence the null check there.
class RealSquish : public ::testing::Test {
protected:
    void SetUp() override {
        base = tmp / "chainik";
        CopyArea(SharedDir() + "/data/squish/ru.linux.chainik", base, SquishExts());
        area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, 0x102);
        ASSERT_NE(area, nullptr) << msgapierr;
    }
    void TearDown() override {
        if (area) MsgCloseArea(area);
    }
    TempDir tmp;
    std::string base;
    HAREA area = nullptr;
};

TEST_F(RealSquish, HasAllMessagesNumberedWithoutHoles) {
    EXPECT_EQ(MsgGetHighMsg(area), 1834u);
    EXPECT_EQ(MsgGetNumMsg(area), 1834u);
    // In this area UIDs and message numbers coincide, which the frame-by-frame test below relies
    // on too.
    for (uint32_t n = 1; n <= 1834; ++n) EXPECT_EQ(MsgMsgnToUid(area, n), n);
    EXPECT_EQ(ReadMessage(area, 1835).err, MERR_NOENT);
}

TEST_F(RealSquish, FirstAndLastMessageHaveTheirFields) {
    ReadBack r = ReadMessage(area, 1);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.hdr.attr, 0x20000u);
    EXPECT_EQ(Field(r.hdr.from, 36), "Denis Chernayev");
    EXPECT_EQ(Field(r.hdr.to, 36), "Kostya Pakhomov");
    EXPECT_EQ(Addr(r.hdr.orig), "2:5030/830.57");
    EXPECT_EQ(Addr(r.hdr.dest), "2:5020/9696.0");
    EXPECT_EQ(Field(r.hdr.ftsc_date, 20), "19 Apr 12  19:51:02");
    EXPECT_EQ(r.hdr.umsgid, 1u);
    // The literal is split before CHRS because C is a hex digit and would be taken into the \x01
    // escape.
    EXPECT_EQ(r.ctrl, "\x01REPLY: 2:4625/46 4f8dc814\x01MSGID: 2:5030/830.57@fidonet 4f903477\x01" "CHRS: CP866 "
                      "2\x01TID: hpt/w32-mvcdll 1.4.0-sta 16-02-06");
    EXPECT_EQ(r.text.substr(0, 12), "Hi, Kostya!\r");
    EXPECT_NE(r.text.find("\rSEEN-BY: 6070/109 6090/1\r"), std::string::npos);
    EXPECT_TRUE(EndsWith(r.text, "\r\x01PATH: 5030/830 5020/1042 4441 12000\r"));

    r = ReadMessage(area, 1834);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(Field(r.hdr.from, 36), "Maxim Gribanov");
    EXPECT_EQ(Field(r.hdr.to, 36), "All");
    EXPECT_EQ(Addr(r.hdr.orig), "2:5064/56.0");
    EXPECT_EQ(Field(r.hdr.ftsc_date, 20), "07 May 14  11:47:42");
    // 35 characters reach just past the TID kludge (32) into the next one, showing that only \x01
    // separates them.
    EXPECT_EQ(r.ctrl.substr(0, 35), "\x01TID: hpt/lnx 1.4.0-sta 16-02-06\x01MS");
    EXPECT_TRUE(EndsWith(r.text, "\r\x01PATH: 5064/56 5020/1042 4441 12000\r"));
}

TEST_F(RealSquish, EveryMessageReadsAsItsFrameHoldsIt) {
    // An independent plain parse of the files, message by message.
    std::string sqd = ReadFile(base + ".sqd"), sqi = ReadFile(base + ".sqi");
    for (uint32_t n = 1; n <= 1834; ++n) {
        // Index records are 12 bytes and begin with the frame offset: message 3 has its record at
        // byte 24.
        uint32_t ofs = G32(sqi, (n - 1) * 12);
        // mlen covers the 238-byte XMSG, the control info and the text together; clen covers the
        // control info alone.
        uint32_t mlen = G32(sqd, ofs + 16), clen = G32(sqd, ofs + 20);
        std::string xmsg = sqd.substr(ofs + 28, 238);
        std::string ctrl = sqd.substr(ofs + 28 + 238, clen);
        // With mlen 1000 and clen 100 the text starts at ofs + 366 and is 662 bytes long.
        std::string text = sqd.substr(ofs + 28 + 238 + clen, mlen - 238 - clen);
        ReadBack r = ReadMessage(area, n);
        ASSERT_TRUE(r.ok) << n << " " << r.err;
        ASSERT_EQ(r.ctrl, ctrl) << n;
        ASSERT_EQ(r.text, text) << n;
        ASSERT_EQ(Field(r.hdr.from, 36), Field(xmsg.data() + 4, 36)) << n;
        ASSERT_EQ(Field(r.hdr.subj, 72), Field(xmsg.data() + 76, 72)) << n;
        ASSERT_EQ(r.hdr.umsgid, n);
        ASSERT_EQ(r.ctrl.find('\r'), std::string::npos) << n;  // control info holds no CR
    }
}

// Killing message 1 moves every later number down by one while UIDs stay: the appended message
// becomes number 1834 but keeps UID 1835, and number 1 is now UID 2.
TEST_F(RealSquish, AppendAndKillKeepTheAreaReadable) {
    XMSG h = MakeHeader("Pondel", "All", "appended", A(2, 5020, 1), A(2, 5020, 2));
    ASSERT_EQ(WriteNew(area, h, "Hello.\r", "\x01MSGID: 2:5020/1 12345678"), 0) << msgapierr;
    EXPECT_EQ(MsgGetHighMsg(area), 1835u);
    EXPECT_EQ(MsgMsgnToUid(area, 1835), 1835u);
    ASSERT_EQ(MsgKillMsg(area, 1), 0);
    EXPECT_EQ(MsgGetHighMsg(area), 1834u);
    MsgCloseArea(area);
    // Reopening proves that the changes reached the files. The handle goes back into the member so
    // that TearDown closes the new one, not the closed one.
    area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, 0x102);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(MsgGetHighMsg(area), 1834u);
    ReadBack r = ReadMessage(area, 1834);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Field(r.hdr.subj, 72), "appended");
    EXPECT_EQ(r.hdr.umsgid, 1835u);
    r = ReadMessage(area, 1);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.hdr.umsgid, 2u);
    // The next message reuses the killed frame (first fit).
    ASSERT_EQ(WriteNew(area, h, "Short.\r", ""), 0);
    std::string sqd = ReadFile(base + ".sqd");
    // Had the message gone to the end of the file, the killed frame's offset would still stand
    // here. The area is still open, so WriteNew itself must have put the header on disk.
    EXPECT_EQ(G32(sqd, 112), 0u);  // free chain empty again
}

TEST(RealJam, CrashmailTossedBaseReads) {
    TempDir tmp;
    std::string base = tmp / "netmail";
    CopyArea(SharedDir() + "/data/jam/crashmail-toss/netmail", base, JamExts());
    ASSERT_EQ(MsgValidate(0x108, base.c_str()), 1);
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, 0x108);
    ASSERT_NE(a, nullptr) << msgapierr;
    EXPECT_EQ(MsgGetHighMsg(a), 3u);
    struct Want {
        const char* from;
        const char* subj;
        const char* orig;
        const char* msgid;
    } want[] = {
        {"Alice Sender", "crashwrite netmail", "2:5020/2.0", "2:5020/2.0 223a5800"},
        {"Alice Sender", "from a point", "2:5020/2.3", "2:5020/2.3 223a5900"},
        {"Carl Zone3", "other zone", "3:633/280.0", "3:633/280.0 223a5a00"},
    };
    for (uint32_t n = 1; n <= 3; ++n) {
        ReadBack r = ReadMessage(a, n);
        ASSERT_TRUE(r.ok) << r.err;
        // Messages count from 1, the table from 0.
        const Want& w = want[n - 1];
        EXPECT_EQ(Field(r.hdr.from, 36), w.from);
        EXPECT_EQ(Field(r.hdr.to, 36), "Bob Receiver");
        EXPECT_EQ(Field(r.hdr.subj, 72), w.subj);
        EXPECT_EQ(Addr(r.hdr.orig), w.orig);
        EXPECT_EQ(Addr(r.hdr.dest), "2:5020/1.0");
        EXPECT_EQ(r.hdr.attr, MSGPRIVATE | MSGSENT);
        // Comparing the whole control info also shows that no INTL, FMPT or TOPT is added under
        // type 0x108, even for the sender with a point or in another zone.
        EXPECT_EQ(r.ctrl, std::string("\x01MSGID: ") + w.msgid);
        EXPECT_EQ(r.text, "Netmail written by crashwrite for the test data.\rSecond line.\r");
        EXPECT_EQ(MsgMsgnToUid(a, n), n);
        // DateWritten 1797405272 + n - 1 = 07:14:32.. (UTC fields), seconds rounded down to even.
        EXPECT_EQ(Date(r.hdr.date_written), n == 3 ? "2026-12-16 07:14:34" : "2026-12-16 07:14:32");
        EXPECT_EQ(Date(r.hdr.date_arrived), "2026-12-16 07:14:34");
    }
    EXPECT_EQ(MsgCloseArea(a), 0);
}

}  // namespace
