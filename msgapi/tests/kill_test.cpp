// A process killed in the middle of an update: cut after every single write
// of a rewrite, an append and a kill (and half-way into the next write), the
// next program to open the area finds every message readable exactly once,
// in its old or new version, and can change the area again.
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <set>

#include "check.h"
#include "support.h"

using namespace msgapi;
using namespace mt;

namespace {
// Armed in a child only: the child dies at write number gCutAt.
long gCutAt = -1;
bool gCutHalf = false;
long gWrites = 0;
constexpr int kCut = 77;
}  // namespace

// Every write of the library goes through pwrite; this one, linked into the
// test program only, stands in for the kill.
extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
    if (gCutAt >= 0 && gWrites++ == gCutAt) {
        if (gCutHalf && n > 1) syscall(SYS_pwrite64, fd, buf, n / 2, off);
        _exit(kCut);
    }
    return syscall(SYS_pwrite64, fd, buf, n, off);
}

namespace {

enum class Op { Rewrite, Append, Kill };

struct Cut {
    const char* name;
    Op op;
    uint32_t number;  // message rewritten or killed
    size_t textLen;   // of the new version
};

constexpr uint32_t kMessages = 5;

std::string Subject(uint32_t i) { return "S" + std::to_string(i); }

/// Five messages and one free frame (a sixth was killed), so that a new
/// version may go into the free frame or to the end.
void MakeArea(const std::string& base) {
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, 0x102);
    ASSERT_NE(a, nullptr);
    for (uint32_t i = 1; i <= kMessages + 1; ++i) {
        XMSG h = MakeHeader("Alice", "Bob", i == 3 ? "gone" : Subject(i > 3 ? i - 1 : i), A(2, 5020, 1),
                            A(2, 5020, 2));
        ASSERT_EQ(WriteNew(a, h, std::string(200, 'a') + "\r", "\x01MSGID: 2:5020/1 1"), 0);
    }
    ASSERT_EQ(MsgKillMsg(a, 3), 0);
    MsgCloseArea(a);
}

/// The operation, as the child does it: 0 done.
int Apply(const std::string& base, const Cut& c, const std::string& subj) {
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, 0x102);
    if (!a) return 10;
    gWrites = 0;
    int rc = 0;
    XMSG h = MakeHeader("Alice", "Bob", subj, A(2, 5020, 1), A(2, 5020, 2));
    if (c.op == Op::Kill)
        rc = MsgKillMsg(a, c.number);
    else
        rc = WriteNew(a, h, std::string(c.textLen, 'n') + "\r", "\x01MSGID: 2:5020/1 2",
                      c.op == Op::Rewrite ? c.number : 0);
    MsgCloseArea(a);
    return rc == 0 ? 0 : 11;
}

class KilledUpdate : public ::testing::TestWithParam<Cut> {};

TEST_P(KilledUpdate, LeavesEveryMessageReadableOnceAndTheAreaWritable) {
    const Cut& c = GetParam();
    TempDir tmp;
    std::string good = tmp / "good";
    MakeArea(good);
    std::vector<std::string> was;
    for (uint32_t i = 1; i <= kMessages; ++i) was.push_back(Subject(i));
    int cuts = 0;
    for (long at = 0;; ++at) {
        bool done = false;
        for (bool half : {false, true}) {
            SCOPED_TRACE("cut at write " + std::to_string(at) + (half ? " half-way" : ""));
            std::string base = tmp / ("a" + std::to_string(at) + (half ? "h" : ""));
            CopyArea(good, base, SquishExts());
            int rc = InChild([&] {
                gCutAt = at;
                gCutHalf = half;
                return Apply(base, c, "new");
            });
            ASSERT_TRUE(rc == kCut || rc == 0) << rc;
            done = rc == 0;
            if (!done) ++cuts;

            // The next program to open it.
            HAREA a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, 0x102);
            ASSERT_NE(a, nullptr) << msgapierr;
            EXPECT_FALSE(fs::exists(base + ".sqj"));
            EXPECT_EQ(CheckSquish(base), "");
            std::vector<std::string> now;
            std::set<uint32_t> uids;
            uint32_t high = MsgGetHighMsg(a);
            for (uint32_t n = 1; n <= high; ++n) {
                ReadBack r = ReadMessage(a, n);
                ASSERT_TRUE(r.ok) << "message " << n << " error " << r.err;
                EXPECT_TRUE(uids.insert(r.hdr.umsgid).second) << "message " << n << " twice";
                now.push_back(Field(r.hdr.subj, 72));
            }
            std::vector<std::string> after = was;
            if (c.op == Op::Rewrite) after[c.number - 1] = "new";
            if (c.op == Op::Append) after.push_back("new");
            if (c.op == Op::Kill) after.erase(after.begin() + (c.number - 1));
            if (done)
                EXPECT_EQ(now, after);
            else
                EXPECT_TRUE(now == was || now == after) << testing::PrintToString(now);

            // And it can be changed again: a rewrite, an append, a kill.
            uint32_t n = c.number <= high ? c.number : high;
            XMSG h = MakeHeader("Alice", "Bob", "again", A(2, 5020, 1), A(2, 5020, 2));
            EXPECT_EQ(WriteNew(a, h, std::string(500, 'x') + "\r", "", n), 0) << msgapierr;
            EXPECT_EQ(WriteNew(a, h, "more\r", ""), 0) << msgapierr;
            EXPECT_EQ(MsgKillMsg(a, 1), 0) << msgapierr;
            MsgCloseArea(a);
            EXPECT_EQ(CheckSquish(base), "");
            if (HasFatalFailure()) return;
        }
        if (done) break;
        ASSERT_LT(at, 100) << "no end to the writes";
    }
    EXPECT_GT(cuts, 6);  // the update took several writes, each one cut
}

INSTANTIATE_TEST_SUITE_P(
    Squish, KilledUpdate,
    ::testing::Values(Cut{"rewrite_into_free_frame", Op::Rewrite, 3, 10},
                      Cut{"rewrite_to_end", Op::Rewrite, 3, 2000},
                      Cut{"rewrite_first", Op::Rewrite, 1, 2000},
                      Cut{"rewrite_last_into_free_frame", Op::Rewrite, kMessages, 10},
                      Cut{"append", Op::Append, 0, 100}, Cut{"kill_middle", Op::Kill, 2, 0},
                      Cut{"kill_last", Op::Kill, kMessages, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
