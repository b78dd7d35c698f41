// The two nodelist questions on a loaded index: is an address listed ("#")
// and does it lie under a node, hub, host or region ("&"), with the soft,
// point and age settings.
#include "nodelist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftndata.h"
#include "logcapture.h"
#include "testutil.h"

namespace {

constexpr time_t kNow = 1710331200;  // 2024-03-13 12:00:00 UTC

struct List {
    std::string text;
    int32_t zone = 0;
    time_t time = kNow - 3600;
};

class LookupTest : public ::testing::Test {
protected:
    // Compiles the lists into an index in the test's directory and loads it.
    void Load(const std::vector<List>& lists, NodelistChecks checks = {}) {
        std::vector<NodelistInfo> infos;
        for (size_t i = 0; i < lists.size(); ++i) {
            const std::string name = dir_ / ("list." + std::to_string(i));
            WriteFile(name, lists[i].text);
            infos.push_back(NodelistInfo{name, lists[i].time, lists[i].zone});
        }
        lists_ = NodeLists(infos, dir_ / "pondel.ndl", checks);
        bool ok = false;
        out_ = Logged(2, [&] { ok = lists_.LoadIndex(kNow); });
        ASSERT_TRUE(ok) << out_;
    }
    int32_t Lookup(const char* address) const { return lists_.LookupAddress(Addr(address)); }
    bool Listed(const char* address) const { return Lookup(address) != kNotListed; }
    bool Under(const char* address, const char* mask) const { return lists_.IsUnder(Addr(address), Addr(mask)); }

    TempDir dir_;
    NodeLists lists_;
    std::string out_;
};

// Zone 2: nodes under the zone line, region 46 with its nets 461 and 462
// (host nodes, two hubs), region 47 with net 471.
const char kRegions[] =
    "Zone,2\r\n,5\r\n"
    "Region,46\r\n,1\r\n"
    "Host,461\r\n,1\r\n"
    "Host,462\r\n,1\r\nPvt,2\r\nHub,100\r\n,101\r\nDown,102\r\nHub,200\r\n,201\r\n"
    "Region,47\r\nHost,471\r\n,1\r\n"
    "Zone,1\r\nHost,100\r\n,1\r\n";

}  // namespace

// ---- LookupAddress ----

TEST_F(LookupTest, KeyOfTheListedNode) {
    Load({{kRegions}});
    EXPECT_EQ(Lookup("2:462/101"), MakeKey(101, NodeKind::Plain));
    EXPECT_EQ(Lookup("2:462/100"), MakeKey(100, NodeKind::Hub));
    EXPECT_EQ(Lookup("2:462/2"), MakeKey(2, NodeKind::Pvt));
    EXPECT_EQ(Lookup("2:462/102"), MakeKey(102, NodeKind::Down));
    EXPECT_EQ(Lookup("2:46/1"), MakeKey(1, NodeKind::Plain));
    EXPECT_EQ(Lookup("2:2/5"), MakeKey(5, NodeKind::Plain));
    EXPECT_EQ(Lookup("1:100/1"), MakeKey(1, NodeKind::Plain));
}

struct ListedCase {
    const char* address;
    bool strict;  // listed without SoftCheckInNodelists
    bool soft;    // listed with it
};

TEST_F(LookupTest, ListedWithAndWithoutSoftCheck) {
    const ListedCase cases[] = {
        {"2:462/101", true, true},   {"2:462/0", true, true},    // the host of a listed net
        {"2:462/7", false, false},   {"2:463/1", false, true},   // net missing
        {"3:1/1", false, true},      {"2:46/0", true, true},     // zone missing; a region's net
        {"2:462/101.3", true, true}, {"2:462/7.3", false, false},
    };
    Load({{kRegions}});
    for (const ListedCase& c : cases) EXPECT_EQ(Listed(c.address), c.strict) << c.address;
    NodelistChecks soft;
    soft.softCheck = true;
    Load({{kRegions}}, soft);
    for (const ListedCase& c : cases) EXPECT_EQ(Listed(c.address), c.soft) << c.address;
    EXPECT_EQ(Lookup("2:462/0"), ListedAnyway);
    EXPECT_EQ(Lookup("3:1/1"), ListedAnyway);
}

struct PointCase {
    const char* address;
    bool never, hard, soft;
};

TEST_F(LookupTest, PointsByCheckPoints) {
    const List nodelist{"Zone,2\r\nHost,463\r\n,68\r\n,69\r\n"};
    const List pointlist{";pointlist\r\nBoss,2:463/68\r\nPoint,1\r\n,5\r\n"};
    const PointCase cases[] = {
        {"2:463/68.5", true, true, true},  {"2:463/68.1", true, true, true},
        {"2:463/68.2", true, false, false}, {"2:463/69.3", true, false, true},  // no pointlist mentions 69
        {"2:463/68", true, true, true},    {"2:463/70.1", false, false, false},
    };
    const CheckPointsMode modes[] = {CheckPointsMode::Never, CheckPointsMode::Hard, CheckPointsMode::Soft};
    for (CheckPointsMode mode : modes) {
        NodelistChecks checks;
        checks.checkPoints = mode;
        Load({nodelist, pointlist}, checks);
        for (const PointCase& c : cases) {
            const bool want = mode == CheckPointsMode::Never  ? c.never
                              : mode == CheckPointsMode::Hard ? c.hard
                                                              : c.soft;
            EXPECT_EQ(Listed(c.address), want) << c.address << " mode " << static_cast<int>(mode);
        }
    }
}

TEST_F(LookupTest, NothingLoadedNothingListed) {
    EXPECT_EQ(Lookup("2:5020/1"), kNotListed);
    EXPECT_FALSE(Under("2:5020/1", "2:5020/0.&"));
    EXPECT_TRUE(lists_.LoadIndex(kNow));  // no nodelists: nothing to do
    EXPECT_EQ(lists_.Root(), nullptr);
    EXPECT_FALSE(PathExists(dir_ / "pondel.ndl"));
    EXPECT_TRUE(Under("2:5020/1", "2:5020/1.&"));  // the node itself, point 0
}

// ---- Age of the nodelists ----

TEST_F(LookupTest, TooOldNodelistTurnsTheChecksOff) {
    NodelistChecks checks;
    checks.maxAge = 86400;
    Load({{kRegions, 0, kNow - 86400}}, checks);  // exactly the maximum: still young enough
    EXPECT_FALSE(lists_.ChecksOff());
    EXPECT_FALSE(Listed("3:1/1"));

    const std::string name = dir_ / "old.001";
    WriteFile(name, kRegions);
    NodeLists old({NodelistInfo{name, kNow - 86401, 0}}, dir_ / "old.ndl", checks);
    const std::string out = LoggedToFile(5, [&] { EXPECT_TRUE(old.LoadIndex(kNow)); });
    EXPECT_TRUE(old.ChecksOff());
    EXPECT_TRUE(HasLine(out, "Nodelist '" + name + "' too old.")) << out;
    EXPECT_TRUE(HasLine(out, "Checking existance in nodelists turned off.")) << out;
    EXPECT_TRUE(HasLine(out, "Age   : 86401")) << out;
    EXPECT_TRUE(HasLine(out, "MaxAge: 86400")) << out;
    for (const char* a : {"3:1/1", "2:462/7", "2:462/101.9", "2:462/0"})
        EXPECT_EQ(old.LookupAddress(Addr(a)), ListedAnyway) << a;
    // the tree still answers "&"
    EXPECT_TRUE(old.IsUnder(Addr("2:462/101"), Addr("2:462/100.&")));
    EXPECT_FALSE(old.IsUnder(Addr("2:462/201"), Addr("2:462/100.&")));
}

TEST_F(LookupTest, AgeIsCheckedOnlyWhenMaxNodelistAgeIsSet) {
    Load({{kRegions, 0, 0}});
    EXPECT_FALSE(lists_.ChecksOff());
    EXPECT_FALSE(Listed("3:1/1"));
}

// ---- IsUnder ----

struct UnderCase {
    const char* address;
    const char* mask;
    bool under;
};

TEST_F(LookupTest, UnderRegionHostHubAndNode) {
    Load({{kRegions}});
    const UnderCase cases[] = {
        // the region example: nets after the region element up to the next region
        {"2:462/1", "2:46/0.&", true},
        {"2:471/1", "2:46/0.&", false},
        {"2:471/1", "2:47/0.&", true},
        {"2:46/1", "2:46/0.&", true},      // the region's own net
        {"2:461/0", "2:46/0.&", true},     // a host in the region
        {"2:462/101", "2:46/0.&", true},
        {"2:462/7", "2:46/0.&", false},    // not listed
        {"2:46/1", "2:47/0.&", false},
        {"2:2/5", "2:46/0.&", false},
        // a host covers its nodes before the first hub
        {"2:462/1", "2:462/0.&", true},
        {"2:462/2", "2:462/0.&", true},
        {"2:462/101", "2:462/0.&", false},
        {"2:462/100", "2:462/0.&", false},
        {"2:461/1", "2:462/0.&", false},
        {"2:461/1", "2:461/0.&", true},
        // a hub covers its nodes up to the next hub
        {"2:462/101", "2:462/100.&", true},
        {"2:462/102", "2:462/100.&", true},
        {"2:462/201", "2:462/100.&", false},
        {"2:462/201", "2:462/200.&", true},
        {"2:462/1", "2:462/100.&", false},
        // any other node covers only itself and its points
        {"2:462/100", "2:462/100.&", true},
        {"2:462/101", "2:462/1.&", false},
        {"2:462/1", "2:462/1.&", true},
        {"2:462/1.4", "2:462/1.&", true},  // listed: points are not checked
        {"2:462/7", "2:462/7.&", true},    // the node itself, point 0
        {"2:462/7.4", "2:462/7.&", false},
        // a mask on a net that is not a region needs the same net
        {"2:462/1", "2:461/0.&", false},
        {"1:462/1", "2:46/0.&", false},    // other zone
        {"2:462/101", "2:463/0.&", false}, // net of the mask missing
        {"2:462/101", "3:462/0.&", false},
        {"2:462/101", "2:462/101.&", true},
    };
    for (const UnderCase& c : cases) EXPECT_EQ(Under(c.address, c.mask), c.under) << c.address << " " << c.mask;
}

TEST_F(LookupTest, UnderWithPointChecks) {
    NodelistChecks checks;
    checks.checkPoints = CheckPointsMode::Hard;
    Load({{"Zone,2\r\nHost,463\r\nHub,100\r\n,68\r\n"}, {"Boss,2:463/68\r\nPoint,1\r\n"}}, checks);
    EXPECT_TRUE(Under("2:463/68.1", "2:463/100.&"));
    EXPECT_FALSE(Under("2:463/68.2", "2:463/100.&"));
    EXPECT_FALSE(Under("2:463/68.2", "2:463/68.&"));  // the node itself, an unlisted point
    EXPECT_TRUE(Under("2:463/68.1", "2:463/68.&"));
}

TEST_F(LookupTest, SecondListKeepsTheHostsNodesTheHosts) {
    Load({{"Zone,2\r\nHost,5020\r\n,1\r\nHub,100\r\n,101\r\n"},
          {"Host,5020\r\n,1\r\n,2\r\nHub,100\r\n,102\r\nHub,300\r\n,301\r\n", 2}});
    const UnderCase cases[] = {
        {"2:5020/1", "2:5020/0.&", true},    {"2:5020/2", "2:5020/0.&", true},
        {"2:5020/101", "2:5020/100.&", true}, {"2:5020/102", "2:5020/100.&", true},
        {"2:5020/301", "2:5020/300.&", true}, {"2:5020/301", "2:5020/100.&", false},
        {"2:5020/1", "2:5020/100.&", false},
    };
    for (const UnderCase& c : cases) EXPECT_EQ(Under(c.address, c.mask), c.under) << c.address << " " << c.mask;
}
