/*
 * Checks how the program picks which of its own addresses to show to a destination, and how it
 * recognises an address as its own. The fixture sets 2:5020/1 as the main address; tests then add
 * pairs of own address and destination mask and compare the answer as text. Pairs are tried in the
 * order they were added, and the main address is the fallback.
 */
#include "ownaddr.h"

#include <gtest/gtest.h>

#include "testrun.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "log.h"

namespace {

FtnAddress A(const char* text) {
    FtnAddress a;
    a.Parse(text);
    return a;
}

class OwnAddrTest : public ::testing::Test {
protected:
    void SetUp() override {
        run_.setup.addresses.SetMain(A("2:5020/1"));
    }
    TestRun run_;
};

TEST_F(OwnAddrTest, NoAkasGivesMainAddress) {
    EXPECT_EQ(run_.setup.addresses.For(A("1:2/3")).Text(), "2:5020/1");
    EXPECT_EQ(run_.setup.addresses.For(A("2:5020/1")).Text(), "2:5020/1");
}

struct AkaCase {
    const char* to;
    const char* own;
};

TEST_F(OwnAddrTest, FirstMatchingPairWins) {
    run_.setup.addresses.AddAka(A("2:463/68.1"), A("2:*/*.*"));
    run_.setup.addresses.AddAka(A("1:1/1"), A("1:*/*.*"));
    // 3:1/1 fits neither mask, so the main address comes back for it.
    const AkaCase cases[] = {
        {"1:100/200", "1:1/1"}, {"2:5030/1.4", "2:463/68.1"}, {"3:1/1", "2:5020/1"}};
    for (const AkaCase& c : cases) {
        SCOPED_TRACE(c.to);
        EXPECT_EQ(run_.setup.addresses.For(A(c.to)).Text(), c.own);
    }
}

TEST_F(OwnAddrTest, OtherOrderAndCatchAll) {
    run_.setup.addresses.AddAka(A("1:1/1"), A("1:*/*.*"));
    run_.setup.addresses.AddAka(A("2:463/68.1"), A("2:*/*.*"));
    EXPECT_EQ(run_.setup.addresses.For(A("2:1/1")).Text(), "2:463/68.1");
    EXPECT_EQ(run_.setup.addresses.For(A("1:1/2")).Text(), "1:1/1");

    // With the catch-all pair added first, 1:1/2 fits both masks and gets 3:3/3; the narrower pair
    // behind it is not reached.
    OwnAddresses reordered;
    reordered.SetMain(A("2:5020/1"));
    reordered.AddAka(A("3:3/3"), A("*:*/*.*"));
    reordered.AddAka(A("1:1/1"), A("1:*/*.*"));
    EXPECT_EQ(reordered.For(A("1:1/2")).Text(), "3:3/3");
}

TEST_F(OwnAddrTest, NegatedMaskCoversEverythingElse) {
    // The leading "!" inverts the mask: zones 1 and 3 fit it, while 2:5/6 does not and falls back
    // to the main address.
    run_.setup.addresses.AddAka(A("1:1/1"), A("!2:*/*.*"));
    EXPECT_EQ(run_.setup.addresses.For(A("1:5/6")).Text(), "1:1/1");
    EXPECT_EQ(run_.setup.addresses.For(A("3:5/6.7")).Text(), "1:1/1");
    EXPECT_EQ(run_.setup.addresses.For(A("2:5/6")).Text(), "2:5020/1");
}

TEST_F(OwnAddrTest, IsOwnAddress) {
    run_.setup.addresses.AddAka(A("2:463/68.1"), A("2:*/*.*"));
    EXPECT_TRUE(run_.setup.addresses.Contains(A("2:5020/1")));
    // Point 0 equals no point, but 2:463/68 is not the aka 2:463/68.1.
    EXPECT_TRUE(run_.setup.addresses.Contains(A("2:5020/1.0")));
    EXPECT_TRUE(run_.setup.addresses.Contains(A("2:463/68.1")));
    EXPECT_FALSE(run_.setup.addresses.Contains(A("2:463/68")));
    EXPECT_FALSE(run_.setup.addresses.Contains(A("1:2/3")));
}

TEST_F(OwnAddrTest, AddAkaLogsBothAddressesAtDetailLevel) {
    char path[] = "/tmp/ownaddr_logXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // gLog is shared by the whole test program, so its level is put back afterwards.
    unsigned oldLevel = gLog.Level();
    gLog.Open(path);
    gLog.SetLevel(5);
    run_.setup.addresses.AddAka(A("2:463/68.1"), A("!2:*/*.*"));
    gLog.Close();
    gLog.SetLevel(oldLevel);
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    unlink(path);
    EXPECT_NE(all.str().find("AddAka: 2:463/68.1 !2:*/*.*\n"), std::string::npos) << all.str();
}

}  // namespace
