// The calls in both formats: opening and creating, errors, round trips,
// numbering after kills, replacing, buffered writes.
#include <gtest/gtest.h>

#include "check.h"
#include "support.h"

using namespace msgapi;
using namespace mt;

namespace {

// One message base format to run the tests against. The name ends up in test names and failure
// output, and the type is handed unchanged to MsgOpenArea and MsgValidate.
struct Kind {
    const char* name;
    uint16_t type;
};
// GoogleTest picks this operator up when it prints a parameter, so a failure shows the format's
// name and not the raw bytes of the struct.
std::ostream& operator<<(std::ostream& o, const Kind& k) { return o << k.name; }

// Fixture for tests that must hold in both formats; each TEST_P body runs once per Kind. Where the
// formats differ on purpose, the test branches on IsJam().
class Api : public ::testing::TestWithParam<Kind> {
protected:
    // Only the low four bits select the format: 0x108 & 0x0F is 8, while 0x102 & 0x0F is 2.
    // Comparing the whole type would miss because of the higher bit.
    bool IsJam() const { return (GetParam().type & 0x0F) == MSGTYPE_JAM; }
    uint16_t Type() const { return GetParam().type; }
    // Runs the checker that fits the format on the files of the base. An empty string means it
    // found nothing to complain about, and any other text appears in the failed EXPECT_EQ. The
    // tests close their areas before calling it.
    std::string Check(const std::string& base) const { return IsJam() ? CheckJam(base) : CheckSquish(base); }
    // Uses EXPECT_NE because ASSERT macros need a function returning void. A failed open is
    // therefore reported, but the null handle still goes back to the caller.
    HAREA Create(const std::string& base) {
        HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, Type());
        EXPECT_NE(a, nullptr) << msgapierr;
        return a;
    }
    /// Message i: subject "S<i>", text "Body <i>".
    void Fill(HAREA a, int count, int first = 1) {
        // Numbers run from first, so Fill(a, 1, 8) writes only S8. The MSGID serial is seven zeros
        // plus i, which gives eight digits only while i is a single digit. A failed ASSERT leaves
        // Fill but not the calling test.
        for (int i = first; i < first + count; ++i) {
            XMSG h = MakeHeader("Alice", "Bob", "S" + std::to_string(i), A(2, 5020, 1), A(2, 5020, 2));
            ASSERT_EQ(WriteNew(a, h, "Body " + std::to_string(i) + "\r", "\x01MSGID: 2:5020/1 0000000" +
                                                                            std::to_string(i)),
                      0)
                << msgapierr;
        }
    }
    // GoogleTest builds a new fixture object for each test and parameter, so no two tests share
    // this directory object.
    TempDir tmp;
};

TEST_P(Api, OpenModesAndValidate) {
    std::string base = tmp / "sub/dir/area";
    EXPECT_EQ(MsgValidate(Type(), base.c_str()), 0);
    EXPECT_EQ(MsgOpenArea(base.c_str(), MSGAREA_NORMAL, Type()), nullptr);
    EXPECT_EQ(msgapierr, MERR_NOENT);
    // A marker value that no call here is expected to set. Finding 0 afterwards proves that a
    // successful open resets the code and does not merely leave it alone.
    msgapierr = 77;
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, Type());  // makes the directories too
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(msgapierr, 0);
    EXPECT_EQ(MsgGetHighMsg(a), 0u);
    EXPECT_EQ(MsgCloseArea(a), 0);
    EXPECT_EQ(MsgValidate(Type(), base.c_str()), 1);
    EXPECT_EQ(MsgOpenArea(base.c_str(), MSGAREA_CREATE, Type()), nullptr);  // exists: never truncated
    EXPECT_EQ(msgapierr, MERR_NOENT);
    a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, Type());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(MsgCloseArea(a), 0);
    a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, Type());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(MsgCloseArea(a), 0);
}

TEST_P(Api, BadArgumentsAndHandles) {
    EXPECT_EQ(MsgCloseArea(nullptr), -1);
    EXPECT_EQ(msgapierr, MERR_BADH);
    EXPECT_EQ(MsgOpenMsg(nullptr, MOPEN_READ, 1), nullptr);
    EXPECT_EQ(msgapierr, MERR_BADH);
    EXPECT_EQ(MsgCloseMsg(nullptr), -1);
    EXPECT_EQ(MsgReadMsg(nullptr, nullptr, 0, 0, nullptr, 0, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(msgapierr, MERR_BADH);
    EXPECT_EQ(MsgKillMsg(nullptr, 1), -1);
    // The low four bits of 0x0010 are zero, so the type names no format and the call is refused as
    // a bad argument.
    EXPECT_EQ(MsgOpenArea((tmp / "x").c_str(), 0, 0x0010), nullptr);
    EXPECT_EQ(msgapierr, MERR_BADA);
    EXPECT_EQ(MsgOpenArea((tmp / "x").c_str(), 0, MSGTYPE_SDM), nullptr);
    EXPECT_EQ(msgapierr, MERR_BADA);
    msgapierr = 77;
    // Passthrough has no area to open, yet this is not an error: the result is null with msgapierr
    // 0. A caller has to look at the code as well as the pointer.
    EXPECT_EQ(MsgOpenArea((tmp / "x").c_str(), 0, MSGTYPE_PASSTHROUGH), nullptr);
    EXPECT_EQ(msgapierr, 0);
    EXPECT_EQ(MsgOpenArea("", 0, Type()), nullptr);
    EXPECT_EQ(msgapierr, IsJam() ? MERR_BADNAME : MERR_BADA);
    EXPECT_EQ(MsgValidate(MSGTYPE_SDM, "whatever"), 1);

    HAREA a = Create(tmp / "area");
    Fill(a, 1);
    EXPECT_EQ(MsgOpenMsg(a, 7, 1), nullptr);
    EXPECT_EQ(msgapierr, MERR_BADA);
    // A create handle has no stored message behind it, so both reading and asking for the text
    // length fail with 0xFFFFFFFF, the failure value of the calls that return a length.
    HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
    ASSERT_NE(m, nullptr);
    char buf[16];
    EXPECT_EQ(MsgReadMsg(m, nullptr, 0, sizeof buf, buf, 0, nullptr), 0xFFFFFFFFu);  // smapi JAM crashes here
    EXPECT_EQ(msgapierr, MERR_EACCES);
    EXPECT_EQ(MsgGetTextLen(m), 0xFFFFFFFFu);
    // The first write of a message, with 0 as the second argument, must bring a header. Later
    // pieces pass 1 and may leave it out, as WriteInPiecesStoresOneMessage does.
    EXPECT_EQ(MsgWriteMsg(m, 0, nullptr, "x", 1, 1, 0, nullptr), -1);  // no header
    EXPECT_EQ(msgapierr, MERR_BADA);
    EXPECT_EQ(MsgCloseMsg(m), 0);
    EXPECT_EQ(MsgCloseMsg(m), -1);  // already closed
    EXPECT_EQ(msgapierr, MERR_BADH);
    m = MsgOpenMsg(a, MOPEN_READ, 1);
    ASSERT_NE(m, nullptr);
    XMSG h;
    EXPECT_EQ(MsgWriteMsg(m, 0, &h, "x", 1, 1, 0, nullptr), -1);
    EXPECT_EQ(msgapierr, MERR_EACCES);
    // Jam refuses to close an area while one of its messages is open, and the area handle stays
    // usable after the refusal. Under Squish m is left open here on purpose and must not be used
    // once the area is closed.
    if (IsJam()) {
        EXPECT_EQ(MsgCloseArea(a), -1);
        EXPECT_EQ(msgapierr, MERR_EOPEN);
        EXPECT_EQ(MsgCloseMsg(m), 0);
    }
    EXPECT_EQ(MsgUnlock(a), -1);
    EXPECT_EQ(msgapierr, MERR_NOLOCK);
    EXPECT_EQ(MsgCloseArea(a), 0);  // Squish closes the message itself
    EXPECT_EQ(MsgCloseArea(a), -1);
    EXPECT_EQ(msgapierr, MERR_BADH);
}

TEST_P(Api, ErrorCodeTellsTheLastCall) {
    HAREA a = Create(tmp / "area");
    Fill(a, 2);
    EXPECT_EQ(MsgOpenMsg(a, MOPEN_READ, 3), nullptr);
    EXPECT_EQ(msgapierr, MERR_NOENT);
    HMSG m = MsgOpenMsg(a, MOPEN_READ, 1);  // succeeds: the old 5 is gone
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(msgapierr, 0);
    EXPECT_EQ(MsgCloseMsg(m), 0);
    EXPECT_EQ(MsgKillMsg(a, 0), -1);
    EXPECT_EQ(msgapierr, MERR_NOENT);
    EXPECT_EQ(MsgKillMsg(a, 3), -1);
    EXPECT_EQ(msgapierr, MERR_NOENT);
    EXPECT_EQ(MsgKillMsg(a, 2), 0);
    EXPECT_EQ(msgapierr, 0);
    msgapierr = 77;
    // Message 2 was just killed. Squish lowers the highest number at once, while Jam keeps
    // reporting 2 until the area is reopened.
    EXPECT_EQ(MsgGetHighMsg(a), IsJam() ? 2u : 1u);
    EXPECT_EQ(msgapierr, 0);
    MsgCloseArea(a);
}

TEST_P(Api, RoundTripKeepsHeaderAndTexts) {
    std::string base = tmp / "area";
    HAREA a = Create(base);
    XMSG h = MakeHeader("Alice Point", "Bob Point", "Round trip", A(2, 5020, 1042, 7), A(1, 234, 56, 3),
                        MSGPRIVATE | MSGLOCAL | MSGKILL | MSGLOCKED);
    h.replyto = 5;
    // The literal is split before FMPT, and below before CHRS, because F and C are hex digits:
    // written in one piece, \x01F would be read as a single longer escape.
    std::string ctrl = "\x01INTL 1:234/56 2:5020/1042\x01" "FMPT 7\x01TOPT 3\x01MSGID: 2:5020/1042.7 abcdef01\x01"
                       "CHRS: CP866 2";
    std::string text = "Line one.\rLine two.\r--- \r * Origin: here (2:5020/1042.7)\r\x01Via 2:5020/1 @20240305 X\r";
    ASSERT_EQ(WriteNew(a, h, text, ctrl), 0) << msgapierr;
    ASSERT_EQ(MsgCloseArea(a), 0);
    // The area is closed first, so the checker sees the files as a later process would find them.
    EXPECT_EQ(Check(base), "");

    a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, Type());
    ASSERT_NE(a, nullptr);
    ReadBack r = ReadMessage(a, 1);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(Field(r.hdr.from, 36), "Alice Point");
    EXPECT_EQ(Field(r.hdr.to, 36), "Bob Point");
    EXPECT_EQ(Field(r.hdr.subj, 72), "Round trip");
    EXPECT_EQ(Addr(r.hdr.orig), "2:5020/1042.7");
    EXPECT_EQ(Addr(r.hdr.dest), "1:234/56.3");
    EXPECT_EQ(Date(r.hdr.date_written), "2024-03-05 13:14:14");
    EXPECT_EQ(r.hdr.replyto, 5u);
    // Jam gives back only MSGID and CHRS as control text; INTL, FMPT and TOPT do not return,
    // though the addresses above still carry their zones and points. Squish returns the control
    // text whole and adds MSGUID to the attributes. Its trailing NUL does not come from
    // MsgWriteMsg, since ReadWriteHandleKeepsControlInfo reads back exactly the 9 bytes it wrote.
    if (IsJam()) {
        EXPECT_EQ(r.hdr.attr, MSGPRIVATE | MSGLOCAL | MSGKILL | MSGLOCKED);
        EXPECT_EQ(r.ctrl, "\x01MSGID: 2:5020/1042.7 abcdef01\x01" "CHRS: CP866 2");
        EXPECT_EQ(r.text, text);
    } else {
        EXPECT_EQ(r.hdr.attr, MSGPRIVATE | MSGLOCAL | MSGKILL | MSGLOCKED | MSGUID);
        EXPECT_EQ(r.ctrl, ctrl + '\0');
        EXPECT_EQ(r.text, text + '\0');
    }
    // Partial reads: an offset, a short buffer, no terminator beyond the length given.
    HMSG m = MsgOpenMsg(a, MOPEN_READ, 1);
    ASSERT_NE(m, nullptr);
    char buf[8];
    memset(buf, 'Z', sizeof buf);
    // Offset 5 in "Line one." is the o, so three bytes give "one". The fourth byte must still be
    // Z, which shows that no terminator is written past the requested length.
    EXPECT_EQ(MsgReadMsg(m, nullptr, 5, 3, buf, 0, nullptr), 3u);
    EXPECT_EQ(std::string(buf, 4), "oneZ");
    // An offset beyond the end of the text is a normal read of 0 bytes, not a failure.
    EXPECT_EQ(MsgReadMsg(m, nullptr, 100000, 3, buf, 0, nullptr), 0u);
    MsgCloseMsg(m);
    MsgCloseArea(a);
}

TEST_P(Api, NumbersMoveDownAfterAKill) {
    // msgapi.md section 7: a scan that stays on the number after a delete and
    // skips numbers failing with 5 meets every message once.
    HAREA a = Create(tmp / "area");
    Fill(a, 5);
    std::vector<std::string> seen;
    std::vector<uint32_t> highs;
    uint32_t cur = 1;
    // The high number is asked for again on every pass because kills may lower it. The guard stops
    // the loop after 20 passes if a number never advances.
    for (int guard = 0; guard < 20 && cur <= MsgGetHighMsg(a); ++guard) {
        ReadBack r = ReadMessage(a, cur);
        if (!r.ok) {
            ASSERT_EQ(r.err, MERR_NOENT);
            ++cur;
            continue;
        }
        std::string s = Field(r.hdr.subj, 72);
        seen.push_back(s);
        // Sampled before the kill, so each entry shows the effect of earlier kills only. In Squish
        // S2 sees 5, S3 sees 4 after S2 is gone, and S4 sees 3.
        highs.push_back(MsgGetHighMsg(a));
        // After a kill cur stays put, because the next message has moved down into that number.
        // Advancing here would skip S3 after S2 was killed.
        if (s == "S2" || s == "S3" || s == "S5") {
            ASSERT_EQ(MsgKillMsg(a, cur), 0);
        } else {
            ++cur;
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"S1", "S2", "S3", "S4", "S5"}));
    // Jam also moves the messages down but keeps its high number at 5. The scan therefore ends by
    // failing on 3, 4 and 5 with MERR_NOENT, while in Squish it stops as soon as cur passes 2.
    if (IsJam())
        EXPECT_EQ(highs, (std::vector<uint32_t>{5, 5, 5, 5, 5}));
    else
        EXPECT_EQ(highs, (std::vector<uint32_t>{5, 5, 4, 3, 3}));
    // The message count is exact in both formats, even while Jam's high number is stale.
    EXPECT_EQ(MsgGetNumMsg(a), 2u);
    EXPECT_EQ(Subjects(a), (std::vector<std::string>{"S1", "S4"}));
    MsgCloseArea(a);
}

TEST_P(Api, AppendAfterKillInTheSameHandle) {
    std::string base = tmp / "area";
    HAREA a = Create(base);
    Fill(a, 7);
    ASSERT_EQ(MsgKillMsg(a, 1), 0);
    EXPECT_EQ(MsgGetNumMsg(a), 6u);
    EXPECT_EQ(MsgGetHighMsg(a), IsJam() ? 7u : 6u);
    // S7 is now message 6 in both formats, so 7 fails even in Jam, where the high number still
    // says 7.
    EXPECT_EQ(ReadMessage(a, 7).err, MERR_NOENT);
    Fill(a, 1, 8);
    // Jam counts on from its stale high number and reports 8, yet S8 is readable as message 7.
    // Reopening below brings the high number down to 7.
    EXPECT_EQ(MsgGetHighMsg(a), IsJam() ? 8u : 7u);
    ReadBack r = ReadMessage(a, 7);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Field(r.hdr.subj, 72), "S8");
    MsgCloseArea(a);
    EXPECT_EQ(Check(base), "");
    a = MsgOpenArea(base.c_str(), 0, Type());
    EXPECT_EQ(MsgGetHighMsg(a), 7u);
    EXPECT_EQ(Subjects(a), (std::vector<std::string>{"S2", "S3", "S4", "S5", "S6", "S7", "S8"}));
    MsgCloseArea(a);
}

TEST_P(Api, ReplaceKeepsNumberAndIdentity) {
    std::string base = tmp / "area";
    HAREA a = Create(base);
    Fill(a, 3);
    // The UID is the message's lasting identity. It must survive both rewrites and the reopening
    // at the end.
    uint32_t uid = MsgMsgnToUid(a, 2);
    XMSG h = MakeHeader("Alice", "Bob", "S2 rewritten, now with a longer subject", A(2, 5020, 1), A(2, 5020, 2),
                        MSGPRIVATE | MSGLOCAL | MSGSENT);
    std::string longText(3000, 'x');
    // The last argument makes WriteNew replace message 2 instead of appending. The text is far
    // longer than the old one, so the new version cannot simply fit in the old space.
    ASSERT_EQ(WriteNew(a, h, longText + "\r", "\x01MSGID: 2:5020/1 00000002", 2), 0) << msgapierr;
    EXPECT_EQ(MsgGetHighMsg(a), 3u);
    EXPECT_EQ(MsgMsgnToUid(a, 2), uid);
    ReadBack r = ReadMessage(a, 2);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Field(r.hdr.subj, 72), "S2 rewritten, now with a longer subject");
    EXPECT_NE(r.hdr.attr & MSGSENT, 0u);
    EXPECT_EQ(r.text.substr(0, 3000), longText);
    EXPECT_EQ(Subjects(a), (std::vector<std::string>{"S1", "S2 rewritten, now with a longer subject", "S3"}));
    // A shorter replacement: Squish takes the frame freed by the first rewrite.
    h = MakeHeader("Alice", "Bob", "S2 short", A(2, 5020, 1), A(2, 5020, 2));
    ASSERT_EQ(WriteNew(a, h, "short\r", "", 2), 0);
    EXPECT_EQ(Subjects(a), (std::vector<std::string>{"S1", "S2 short", "S3"}));
    // Replacing a number that does not exist.
    EXPECT_EQ(MsgOpenMsg(a, MOPEN_READ, 4), nullptr);
    MsgCloseArea(a);
    EXPECT_EQ(Check(base), "");
    a = MsgOpenArea(base.c_str(), 0, Type());
    EXPECT_EQ(Subjects(a), (std::vector<std::string>{"S1", "S2 short", "S3"}));
    EXPECT_EQ(MsgMsgnToUid(a, 2), uid);
    MsgCloseArea(a);
}

TEST_P(Api, WriteInPiecesStoresOneMessage) {
    std::string base = tmp / "area";
    HAREA a = Create(base);
    HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
    ASSERT_NE(m, nullptr);
    XMSG h = MakeHeader("Alice", "Bob", "pieces", A(2, 5020, 1), A(2, 5020, 2));
    // 18 is the total text length, repeated with every piece: 6 + 7 + 5. The message is stored
    // once that total is reached, before the handle is closed.
    ASSERT_EQ(MsgWriteMsg(m, 0, &h, "first ", 6, 18, 0, nullptr), 0);
    EXPECT_EQ(MsgGetHighMsg(a), 0u);  // nothing stored yet
    ASSERT_EQ(MsgWriteMsg(m, 1, nullptr, "second ", 7, 18, 0, nullptr), 0);
    // 13 bytes are already in, and 8 more would make 21 of 18. The refused piece must leave the
    // buffer untouched, or the 5-byte piece after it would not complete the text exactly.
    EXPECT_EQ(MsgWriteMsg(m, 1, nullptr, "too long", 8, 18, 0, nullptr), -1);
    EXPECT_EQ(msgapierr, MERR_TOOBIG);
    ASSERT_EQ(MsgWriteMsg(m, 1, nullptr, "last\r", 5, 18, 0, nullptr), 0);
    EXPECT_EQ(MsgGetHighMsg(a), 1u);
    EXPECT_EQ(MsgCloseMsg(m), 0);
    // An unfinished write is stored, padded, when the handle closes.
    m = MsgOpenMsg(a, MOPEN_CREATE, 0);
    ASSERT_EQ(MsgWriteMsg(m, 0, &h, "part\r", 5, 10, 0, nullptr), 0);
    EXPECT_EQ(MsgCloseMsg(m), 0);
    EXPECT_EQ(MsgGetHighMsg(a), 2u);
    ReadBack r = ReadMessage(a, 1);
    // Only the written part is compared, so anything a format returns beyond it, such as the
    // padding of the second message, does not matter.
    EXPECT_EQ(r.text.substr(0, 18), "first second last\r");
    r = ReadMessage(a, 2);
    EXPECT_EQ(r.text.substr(0, 5), "part\r");
    MsgCloseArea(a);
    EXPECT_EQ(Check(base), "");
}

TEST_P(Api, SecondWriteOnACreateHandleReplacesTheFirst) {
    std::string base = tmp / "area";
    HAREA a = Create(base);
    HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
    ASSERT_NE(m, nullptr);
    XMSG h = MakeHeader("Alice", "Bob", "first version", A(2, 5020, 1), A(2, 5020, 2));
    ASSERT_EQ(MsgWriteMsg(m, 0, &h, "one\r", 4, 4, 0, nullptr), 0);
    h = MakeHeader("Alice", "Bob", "second version", A(2, 5020, 1), A(2, 5020, 2));
    // Another write starting at 0 on the same handle goes to the message the first one stored.
    // Appending would leave two subjects in the list below.
    ASSERT_EQ(MsgWriteMsg(m, 0, &h, "two\r", 4, 4, 0, nullptr), 0) << msgapierr;
    EXPECT_EQ(MsgCloseMsg(m), 0);
    EXPECT_EQ(Subjects(a), (std::vector<std::string>{"second version"}));
    // The lock was given back: another handle can write.
    HAREA b = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, Type());
    // A short wait lets a lock still held by the first area show up quickly as a failed write. The
    // setting belongs to no area handle, so the old value is put back for later tests.
    unsigned old = MsgSetLockWait(100);
    EXPECT_EQ(WriteNew(b, h, "three\r", ""), 0) << msgapierr;
    MsgSetLockWait(old);
    MsgCloseArea(b);
    MsgCloseArea(a);
    EXPECT_EQ(Check(base), "");
}

TEST_P(Api, ReadWriteHandleKeepsControlInfo) {
    std::string base = tmp / "area";
    HAREA a = Create(base);
    Fill(a, 2);
    HMSG m = MsgOpenMsg(a, MOPEN_RW, 1);
    ASSERT_NE(m, nullptr);
    ReadBack before = ReadMessage(a, 1);
    XMSG h;
    // Zero lengths with null buffers fetch the header alone. It is then changed and written back,
    // so the other fields keep their stored values.
    ASSERT_NE(MsgReadMsg(m, &h, 0, 0, nullptr, 0, nullptr), 0xFFFFFFFFu);
    h.attr |= MSGSENT;
    // A control length of 0 with a null pointer means keep the stored control information, not
    // erase it. Only the header and the text are replaced.
    ASSERT_EQ(MsgWriteMsg(m, 0, &h, "New body\r", 9, 9, 0, nullptr), 0) << msgapierr;
    MsgCloseMsg(m);
    ReadBack after = ReadMessage(a, 1);
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(after.ctrl, before.ctrl);
    EXPECT_EQ(after.text, "New body\r");
    EXPECT_NE(after.hdr.attr & MSGSENT, 0u);
    MsgCloseArea(a);
    EXPECT_EQ(Check(base), "");
}

TEST_P(Api, ManyWritesAndKillsStayConsistent) {
    std::string base = tmp / "area";
    HAREA a = Create(base);
    // A fixed seed repeats the same sequence of operations on a given C library, so a failure can
    // be reproduced.
    srand(42);
    // Model of the area: expect[n] is the subject of message n + 1. Each operation is applied to
    // both, and they are compared at the end.
    std::vector<std::string> expect;
    for (int i = 0; i < 300; ++i) {
        int op = rand() % 4;
        // Half the draws append. An empty area forces an append too, which also keeps the modulo
        // by expect.size() below from dividing by zero.
        if (op < 2 || expect.empty()) {
            std::string subj = "M" + std::to_string(i);
            XMSG h = MakeHeader("A", "B", subj, A(2, 5020, 1), A(2, 5020, 2));
            ASSERT_EQ(WriteNew(a, h, std::string(static_cast<size_t>(rand() % 700), 'y') + "\r", ""), 0);
            expect.push_back(subj);
        } else if (op == 2) {
            uint32_t n = static_cast<uint32_t>(rand() % expect.size());
            ASSERT_EQ(MsgKillMsg(a, n + 1), 0);
            // Erasing shifts the later subjects down by one, just as the area renumbers the
            // messages after a kill.
            expect.erase(expect.begin() + n);
        } else {
            uint32_t n = static_cast<uint32_t>(rand() % expect.size());
            std::string subj = "R" + std::to_string(i);
            XMSG h = MakeHeader("A", "B", subj, A(2, 5020, 1), A(2, 5020, 2));
            ASSERT_EQ(WriteNew(a, h, std::string(static_cast<size_t>(rand() % 700), 'z') + "\r", "", n + 1), 0);
            expect[n] = subj;
        }
        // Reopens after passes 49, 99 and so on up to 299, so the kills and writes also run on
        // areas freshly loaded from disk.
        if (IsJam() && i % 50 == 49) {  // the stale high number only clears on reopening
            MsgCloseArea(a);
            a = MsgOpenArea(base.c_str(), 0, Type());
            ASSERT_NE(a, nullptr);
        }
    }
    MsgCloseArea(a);
    ASSERT_EQ(Check(base), "");
    a = MsgOpenArea(base.c_str(), 0, Type());
    EXPECT_EQ(Subjects(a), expect);
    MsgCloseArea(a);
}

// The last argument names each instance after its format instead of an index, so test names end in
// /Squish or /Jam.
INSTANTIATE_TEST_SUITE_P(Formats, Api, ::testing::Values(Kind{"Squish", 0x102}, Kind{"Jam", 0x108}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ConvertControlInfo ---------------------------------------------------------------

TEST(ConvertControlInfo, TakesZonesAndPointsFromTheKludges) {
    NETADDR o = A(0, 5020, 100), d = A(0, 5020, 1042);
    // INTL lists the destination first, then the origin. Both match the given net and node, so
    // zone 2 is filled in. TOPT 7 sets the destination point, and without FMPT the origin point
    // stays 0.
    ConvertControlInfo("\x01INTL 2:5020/1042 2:5020/100\x01TOPT 7\x01MSGID: 2:5020/100 0badcafe", &o, &d);
    EXPECT_EQ(Addr(o), "2:5020/100.0");
    EXPECT_EQ(Addr(d), "2:5020/1042.7");
    // INTL for another node: ignored entirely; FMPT/TOPT still apply.
    o = A(0, 5020, 1042);
    d = A(0, 234, 56);
    // The origin matches, but 234/57 is not the destination 234/56. One mismatch rejects the whole
    // INTL, so both zones stay 0.
    ConvertControlInfo("\x01INTL 1:234/57 2:5020/1042\x01" "FMPT 7\x01TOPT 3", &o, &d);
    EXPECT_EQ(Addr(o), "0:5020/1042.7");
    EXPECT_EQ(Addr(d), "0:234/56.3");
    // First occurrence only, value ends at CR; points and domains in INTL.
    o = A(0, 1, 2);
    d = A(0, 3, 4);
    // The first INTL supplies zones 9 and 8 and point 5, and its domain is dropped. The second,
    // with zone 7, must have no effect.
    ConvertControlInfo("\x01INTL 9:3/4.5@fidonet 8:1/2\r\x01INTL 7:3/4 7:1/2", &o, &d);
    EXPECT_EQ(Addr(o), "8:1/2.0");
    EXPECT_EQ(Addr(d), "9:3/4.5");
    // Nothing to do.
    o = A(1, 2, 3, 4);
    ConvertControlInfo("", &o, &d);
    EXPECT_EQ(Addr(o), "1:2/3.4");
    // No result is compared here; the call only has to return when given a null string.
    ConvertControlInfo(nullptr, &o, &d);
}

TEST(Stamps, PackAndUnpack) {
    Stamp s = MakeStamp(2024, 3, 5, 13, 14, 15);
    // DOS packing: 2024 - 1980 = 44 goes into bits 9 and up, month 3 into bits 5 to 8 and day 5
    // into the low bits, 0x5800 + 0x60 + 5.
    EXPECT_EQ(s.date, 0x5865);
    // Hours start at bit 11, minutes at bit 5, and seconds are stored halved: 0x6800 + 0x1C0 + 7.
    // Second 15 therefore comes back as 14.
    EXPECT_EQ(s.time, 0x69C7);
    EXPECT_EQ(Date(s), "2024-03-05 13:14:14");
    std::time_t t = StampToTime(s);
    EXPECT_EQ(Date(StampFromTime(t)), "2024-03-05 13:14:14");
    // An all-zero stamp means no date, and it converts to -1 instead of some real time.
    EXPECT_EQ(StampToTime(Stamp{}), -1);
    EXPECT_STREQ(MsgErrorText(MERR_SHARE), "in use by another process");
}

TEST(Squish, WriteSetsUidAndFillsTheTextDate) {
    TempDir tmp;
    HAREA a = MsgOpenArea((tmp / "a").c_str(), MSGAREA_CRIFNEC, 0x102);
    ASSERT_NE(a, nullptr);
    XMSG h = MakeHeader("A", "B", "s", A(2, 5020, 1), A(2, 5020, 2));
    memset(h.ftsc_date, 0, sizeof h.ftsc_date);
    HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
    // The write also updates the caller's header: MSGUID, the new UID and the text date made from
    // date_written are checked in h itself. The length of 2 takes in the terminating NUL of "x".
    ASSERT_EQ(MsgWriteMsg(m, 0, &h, "x", 2, 2, 0, nullptr), 0);
    MsgCloseMsg(m);
    EXPECT_EQ(h.attr & MSGUID, MSGUID);
    EXPECT_EQ(h.umsgid, 1u);
    EXPECT_STREQ(h.ftsc_date, "05 Mar 24  13:14:14");  // smapi prints 13:14:07
    ReadBack r = ReadMessage(a, 1);
    EXPECT_STREQ(r.hdr.ftsc_date, "05 Mar 24  13:14:14");
    // A zero binary date is taken from the text.
    h = MakeHeader("A", "B", "s", A(2, 5020, 1), A(2, 5020, 2));
    h.date_written = Stamp{};
    strcpy(h.ftsc_date, "07 Mar 05  14:05:09");
    ASSERT_EQ(WriteNew(a, h, "y", ""), 0);
    r = ReadMessage(a, 2);
    // The two-digit year 05 is read as 2005, and second 09 drops to 08 through the two-second
    // resolution of the stamp.
    EXPECT_EQ(Date(r.hdr.date_written), "2005-03-07 14:05:08");
    EXPECT_EQ(r.hdr.umsgid, 2u);
    MsgCloseArea(a);
}

}  // namespace
