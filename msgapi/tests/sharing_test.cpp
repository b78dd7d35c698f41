// Sharing an area with other programs: the one-byte lock is honoured (by
// other processes and other handles), nothing is changed without it, and a
// message another program adds, deletes or rewrites meanwhile is neither lost
// nor confused with another.
#include <gtest/gtest.h>

#include <chrono>

#include "check.h"
#include "support.h"

using namespace msgapi;
using namespace mt;

namespace {

// Each test runs once per Kind. The low four bits of type choose the file list and the checker,
// and lockExt names the area file whose first byte ForeignLock holds.
struct Kind {
    const char* name;
    uint16_t type;
    const char* lockExt;
};
// GoogleTest prints a test's parameter through this operator; without it, a failure would show the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& o, const Kind& k) { return o << k.name; }

class Sharing : public ::testing::TestWithParam<Kind> {
protected:
    // With 300 ms, a call that meets a held lock gives up quickly. The wait is one setting for the
    // whole process, so TearDown must put the old value back for later tests.
    void SetUp() override { oldWait = MsgSetLockWait(300); }
    void TearDown() override { MsgSetLockWait(oldWait); }
    // Only the low four bits tell the format: 0x102 gives 2 and 0x108 gives 8, so the higher bit
    // does not disturb the comparison.
    bool IsJam() const { return (GetParam().type & 0x0F) == MSGTYPE_JAM; }
    uint16_t Type() const { return GetParam().type; }
    const std::vector<std::string>& Exts() const { return IsJam() ? JamExts() : SquishExts(); }
    std::string Check(const std::string& base) const { return IsJam() ? CheckJam(base) : CheckSquish(base); }
    // The check is an EXPECT because ASSERT macros need a function returning void; a failed open
    // is reported here and still hands null to the caller.
    HAREA Open(const std::string& base) {
        HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, Type());
        EXPECT_NE(a, nullptr) << msgapierr;
        return a;
    }
    // With number 0 the message is appended; any other number replaces that message. The subject
    // also goes into the MSGID line, and the text is len letters plus a CR, so len sets how much
    // room the message needs.
    int Add(HAREA a, const std::string& subj, size_t len = 20, uint32_t number = 0) {
        XMSG h = MakeHeader("A", "B", subj, A(2, 5020, 1), A(2, 5020, 2));
        return WriteNew(a, h, std::string(len, 'b') + "\r", "\x01MSGID: 2:5020/1 " + subj, number);
    }
    // A failing ASSERT leaves only this helper, not the test that called it.
    void Fill(HAREA a, int n, const std::string& prefix = "S") {
        for (int i = 1; i <= n; ++i) ASSERT_EQ(Add(a, prefix + std::to_string(i)), 0) << msgapierr;
    }
    // Opens a new handle, so the result shows the numbering as it is on disk now and not the one
    // an older handle still keeps.
    std::vector<std::string> AllSubjects(const std::string& base) {
        HAREA a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, Type());
        std::vector<std::string> s = Subjects(a);
        MsgCloseArea(a);
        return s;
    }
    unsigned oldWait = 0;
    TempDir tmp;
};

TEST_P(Sharing, LockHeldByAnotherProcessStopsEveryChange) {
    std::string base = tmp / "area";
    HAREA a = Open(base);
    Fill(a, 3);
    std::string before = AreaBytes(base, Exts());
    {
        // ForeignLock opens the file without creating it, so the area must exist by now. The inner
        // block ends the lock's life before the calls below that have to succeed.
        ForeignLock lock(base + "." + GetParam().lockExt);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(Add(a, "blocked"), -1);
        EXPECT_EQ(msgapierr, MERR_SHARE);
        // The refusal must come after waiting, not at once. 250 leaves some slack below the 300 ms
        // set in SetUp.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
        EXPECT_EQ(MsgKillMsg(a, 2), -1);  // smapi's Squish says 0 here and deletes nothing
        EXPECT_EQ(msgapierr, MERR_SHARE);
        EXPECT_EQ(Add(a, "replace", 20, 1), -1);
        EXPECT_EQ(msgapierr, MERR_SHARE);
        EXPECT_EQ(MsgLock(a), -1);
        EXPECT_EQ(msgapierr, MERR_SHARE);
        // Taken after all four refused calls, so a single byte changed by any of them shows up
        // here.
        EXPECT_EQ(AreaBytes(base, Exts()), before);
        // Reading needs no lock.
        EXPECT_EQ(Subjects(a), (std::vector<std::string>{"S1", "S2", "S3"}));
        HAREA b = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, Type());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(Subjects(b), (std::vector<std::string>{"S1", "S2", "S3"}));
        MsgCloseArea(b);
    }
    EXPECT_EQ(MsgKillMsg(a, 2), 0) << msgapierr;
    EXPECT_EQ(Add(a, "S4"), 0);
    MsgCloseArea(a);
    EXPECT_EQ(AllSubjects(base), (std::vector<std::string>{"S1", "S3", "S4"}));
    EXPECT_EQ(Check(base), "");
}

// Classic fcntl locks never conflict within one process, so this passes only if the lock belongs
// to the open file and not to the process.
TEST_P(Sharing, LockOfAnotherHandleInThisProcessIsHonoured) {
    std::string base = tmp / "area";
    HAREA a = Open(base);
    Fill(a, 2);
    HAREA b = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, Type());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(MsgLock(b), 0);
    EXPECT_EQ(Add(a, "blocked"), -1);
    EXPECT_EQ(msgapierr, MERR_SHARE);
    EXPECT_EQ(MsgKillMsg(a, 1), -1);
    EXPECT_EQ(msgapierr, MERR_SHARE);
    // The holder itself goes on working.
    EXPECT_EQ(Add(b, "by b"), 0) << msgapierr;
    EXPECT_EQ(MsgKillMsg(b, 1), 0) << msgapierr;
    ASSERT_EQ(MsgUnlock(b), 0);
    EXPECT_EQ(Add(a, "by a"), 0) << msgapierr;
    MsgCloseArea(b);
    MsgCloseArea(a);
    // b deleted S1 and appended first; a could append only after MsgUnlock, hence this order.
    EXPECT_EQ(AllSubjects(base), (std::vector<std::string>{"S2", "by b", "by a"}));
    EXPECT_EQ(Check(base), "");
}

TEST_P(Sharing, ChangesByAnotherProgramDuringAScan) {
    std::string base = tmp / "area";
    HAREA a = Open(base);
    Fill(a, 5);
    MsgCloseArea(a);
    a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, Type());
    ASSERT_EQ(MsgGetHighMsg(a), 5u);  // the scan's numbering is made now
    ASSERT_TRUE(ReadMessage(a, 1).ok);

    // Another process deletes S2, rewrites S4 (longer) and appends N1.
    ASSERT_EQ(InChild([&] {
                  // Assertions made in the child would not reach the parent's test result, so each
                  // step that fails returns its own exit code.
                  HAREA b = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, Type());
                  if (!b || MsgKillMsg(b, 2) != 0) return 1;
                  // After S2 is gone, b counts S1, S3, S4, so S4 is number 3 here while it is
                  // still number 4 for handle a.
                  if (Add(b, "S4 rewritten", 500, 3) != 0) return 2;
                  if (Add(b, "N1") != 0) return 3;
                  return MsgCloseArea(b) == 0 ? 0 : 4;
              }),
              0);

    EXPECT_EQ(ReadMessage(a, 2).err, MERR_NOENT);  // deleted meanwhile: skipped by a scan
    ReadBack r = ReadMessage(a, 3);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(Field(r.hdr.subj, 72), "S3");
    r = ReadMessage(a, 4);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(Field(r.hdr.subj, 72), "S4 rewritten");  // followed to its new place
    // Add makes 500 letters plus a CR, 501 bytes, and WriteNew counts one more for the NUL. Squish
    // gives back all 502, Jam 501.
    EXPECT_EQ(r.text.size(), IsJam() ? 501u : 502u);
    EXPECT_EQ(MsgKillMsg(a, 2), -1);  // already gone: nothing else is deleted
    EXPECT_EQ(msgapierr, MERR_NOENT);
    // This handle's number 3 is still S3: the kill takes S3, not what moved there on disk.
    ASSERT_EQ(MsgKillMsg(a, 3), 0) << msgapierr;
    // A kill through the handle itself closes the gap in its numbering, so S4 moves from 4 to 3. A
    // deletion by the other process left number 2 in place.
    ReadBack s4 = ReadMessage(a, 3);
    ASSERT_TRUE(s4.ok);
    EXPECT_EQ(Field(s4.hdr.subj, 72), "S4 rewritten");
    // The message the other program appended joined this handle's numbering at the end.
    std::vector<std::string> seen = Subjects(a);
    EXPECT_EQ(seen, (std::vector<std::string>{"S1", "S4 rewritten", "S5", "N1"}));
    MsgCloseArea(a);
    EXPECT_EQ(AllSubjects(base), (std::vector<std::string>{"S1", "S4 rewritten", "S5", "N1"}));
    EXPECT_EQ(Check(base), "");
}

TEST_P(Sharing, FrameReusedByAnotherProgramIsNotMistakenForTheMessage) {
    std::string base = tmp / "area";
    HAREA a = Open(base);
    Fill(a, 3);
    MsgCloseArea(a);
    a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, Type());
    ASSERT_EQ(MsgGetHighMsg(a), 3u);
    ASSERT_EQ(InChild([&] {
                  HAREA b = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, Type());
                  if (!b || MsgKillMsg(b, 2) != 0) return 1;
                  // Five letters need less room than the twenty of S2, so the new message fits
                  // into the space just freed.
                  if (Add(b, "X", 5) != 0) return 2;  // Squish: takes S2's free frame
                  return MsgCloseArea(b);
              }),
              0);
    EXPECT_EQ(ReadMessage(a, 2).err, MERR_NOENT);
    EXPECT_EQ(MsgKillMsg(a, 2), -1);
    EXPECT_EQ(msgapierr, MERR_NOENT);
    ReadBack r = ReadMessage(a, 3);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Field(r.hdr.subj, 72), "S3");
    MsgCloseArea(a);
    // X is listed last although it may lie in the middle of the file: the order follows the
    // numbering, not the position.
    EXPECT_EQ(AllSubjects(base), (std::vector<std::string>{"S1", "S3", "X"}));
    EXPECT_EQ(Check(base), "");
}

TEST_P(Sharing, ConcurrentTosserAndScannerLoseNothing) {
    // Both processes compete for the lock all the time, and 300 ms could run out by chance.
    // TearDown still restores the first value, as oldWait was saved before this call.
    MsgSetLockWait(5000);
    std::string base = tmp / "area";
    HAREA a = Open(base);
    Fill(a, 150, "K");
    MsgCloseArea(a);
    const int kTossed = 150;
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {  // the "tosser": one message per open, as tossers do
        for (int i = 1; i <= kTossed; ++i) {
            HAREA b = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, Type());
            // Lengths go up and down, for example 7 for i = 1, 294 for i = 42 and 1 for i = 43, so
            // the 40-letter rewrite below is sometimes longer and sometimes shorter than what it
            // replaces.
            if (!b || Add(b, "C" + std::to_string(i), static_cast<size_t>(i * 7 % 300)) != 0) _exit(1);
            MsgCloseArea(b);
            usleep(300);
        }
        _exit(0);
    }
    // The "scanner": deletes every K, marks every C it meets by rewriting it.
    int rounds = 0;
    bool childDone = false;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (; std::chrono::steady_clock::now() < deadline; ++rounds) {
        HAREA s = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, Type());
        ASSERT_NE(s, nullptr) << msgapierr;
        bool work = false;
        uint32_t n = 1;

        // The high number is asked for on each pass because kills lower it and the other process's
        // messages can raise it.
        while (n <= MsgGetHighMsg(s)) {
            ReadBack r = ReadMessage(s, n);
            if (!r.ok) {
                ASSERT_EQ(r.err, MERR_NOENT);
                // A message that is gone keeps its number in this handle, so the scan has to step
                // over it or it would never end.
                ++n;
                continue;
            }
            std::string subj = Field(r.hdr.subj, 72);
            if (subj[0] == 'K') {
                ASSERT_EQ(MsgKillMsg(s, n), 0) << msgapierr;
                work = true;
                // No step forward here: the kill moved the next message down to n.
                continue;
            }
            // The plus sign marks a message as done, so each one is rewritten once and a later
            // scan finds no work in it.
            if (subj.find('+') == std::string::npos) {
                ASSERT_EQ(Add(s, subj + "+", 40, n), 0) << msgapierr;
                work = true;
            }
            ++n;
        }
        MsgCloseArea(s);
        // childDone was set after an earlier scan, so this scan began after the last write. If it
        // found nothing to do, nothing is left.
        if (childDone && !work) break;
        int status = 0;
        // WNOHANG only polls, so scanning goes on while the child writes. Once the child is
        // reaped, waitpid must not be asked for it again, hence the childDone test.
        if (!childDone && waitpid(child, &status, WNOHANG) == child) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            childDone = true;
        }
    }
    ASSERT_TRUE(childDone);
    EXPECT_GT(rounds, 2);  // the scans really ran while the tosser was writing
    std::vector<std::string> want;
    // Replacing keeps a message's place, so the marked subjects must come out in the order they
    // were written.
    for (int i = 1; i <= kTossed; ++i) want.push_back("C" + std::to_string(i) + "+");
    EXPECT_EQ(AllSubjects(base), want);
    EXPECT_EQ(Check(base), "");
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must differ for each Kind.
INSTANTIATE_TEST_SUITE_P(Formats, Sharing,
                         ::testing::Values(Kind{"Squish", 0x102, "sqd"}, Kind{"Jam", 0x108, "jhr"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
