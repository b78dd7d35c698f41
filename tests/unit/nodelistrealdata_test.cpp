// The real nodelists, segments and pointlists of the shared data: each line
// is taken or refused as the line format says, and the answers agree with
// what a plain reading of the text gives.
#include "nodelist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "logcapture.h"
#include "testutil.h"

namespace {

constexpr time_t kNow = 1710331200;

std::string Data(const std::string& name) { return std::string(SHARED_DIR) + "/data/" + name; }

FtnAddress At(uint32_t zone, uint32_t net, uint32_t node, uint32_t point = 0) {
    return FtnAddress(static_cast<int32_t>(zone), static_cast<int32_t>(net), static_cast<int32_t>(node),
                      static_cast<int32_t>(point));
}

// One node record as the text says it: where it is and what holds it.
struct Entry {
    uint32_t zone, net, node;
    NodeKind kind;
    uint32_t hub;     // the hub it follows, 0 when it is the host's
    uint32_t region;  // the region its net follows, 0 when none
};

// A plain reading of a nodelist: records by their keyword, no index involved.
std::vector<Entry> ReadEntries(const std::string& text, uint32_t zone = 0) {
    std::vector<Entry> out;
    uint32_t net = zone, hub = 0, region = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        line = line.substr(0, line.find_first_of("\r\x1a"));
        if (line.empty() || line[0] == ';') continue;
        const std::string word = line.substr(0, line.find(','));
        const uint32_t n = static_cast<uint32_t>(atoi(line.c_str() + word.size() + 1));
        if (word == "Zone") {
            zone = net = n;
            hub = region = 0;
        } else if (word == "Region") {
            net = region = n;
            hub = 0;
        } else if (word == "Host") {
            net = n;
            hub = 0;
        } else {
            static const std::map<std::string, NodeKind> kinds = {{"", NodeKind::Plain},   {"Hub", NodeKind::Hub},
                                                                  {"Pvt", NodeKind::Pvt},  {"Hold", NodeKind::Hold},
                                                                  {"Down", NodeKind::Down}};
            const NodeKind kind = kinds.at(word);
            if (kind == NodeKind::Hub) hub = n;
            out.push_back(Entry{zone, net, n, kind, kind == NodeKind::Hub ? 0 : hub, region});
        }
    }
    return out;
}

class RealData : public ::testing::Test {
protected:
    struct List {
        std::string file;
        int32_t zone = 0;
    };
    bool Load(const std::vector<List>& lists, NodelistChecks checks = {}) {
        std::vector<NodelistInfo> infos;
        for (const List& l : lists) infos.push_back(NodelistInfo{Data(l.file), 1, l.zone});
        lists_ = NodeLists(infos, dir_ / "pondel.ndl", checks);
        bool ok = false;
        out_ = Logged(1, [&] { ok = lists_.LoadIndex(kNow); });
        return ok;
    }
    // Every record is listed with its kind, under its hub or host and region;
    // the next free number of each net is not listed. Over an older list a
    // hub that became a node is still found as the old hub first, and a net
    // keeps the place (so the region) it had there.
    void ExpectAgrees(const std::vector<Entry>& entries, bool overOlder = false) const {
        std::map<std::tuple<uint32_t, uint32_t>, uint32_t> highest;
        for (const Entry& e : entries) {
            const FtnAddress a = At(e.zone, e.net, e.node);
            SCOPED_TRACE(a.Text());
            if (overOlder) {
                ASSERT_NE(lists_.LookupAddress(a), kNotListed);
            } else {
                ASSERT_EQ(lists_.LookupAddress(a), MakeKey(e.node, e.kind));
            }
            // on a region's own net the mask with node 0 names the region
            const bool hostNode = e.net == e.region || (e.hub == 0 && e.kind != NodeKind::Hub);
            EXPECT_EQ(lists_.IsUnder(a, At(e.zone, e.net, 0, FtnAddress::kBelow)), hostNode);
            if (e.hub) {
                EXPECT_TRUE(lists_.IsUnder(a, At(e.zone, e.net, e.hub, FtnAddress::kBelow)));
            }
            if (e.region && !overOlder) {
                EXPECT_TRUE(lists_.IsUnder(a, At(e.zone, e.region, 0, FtnAddress::kBelow)));
            }
            uint32_t& top = highest[{e.zone, e.net}];
            top = std::max(top, e.node);
        }
        for (const auto& [net, top] : highest) {
            if (top == 65535 || overOlder) continue;
            const FtnAddress free = At(std::get<0>(net), std::get<1>(net), top + 1);
            EXPECT_EQ(lists_.LookupAddress(free), kNotListed) << free.Text();
            EXPECT_FALSE(lists_.IsUnder(free, At(std::get<0>(net), std::get<1>(net), 0, FtnAddress::kBelow)));
        }
    }

    TempDir dir_;
    NodeLists lists_;
    std::string out_;
};

size_t Count(const std::vector<Entry>& entries, NodeKind kind) {
    size_t n = 0;
    for (const Entry& e : entries) n += e.kind == kind;
    return n;
}

}  // namespace

struct WorldCase {
    const char* file;
    size_t nodes, hubs, pvt, hold, down;
};

class WorldList : public RealData, public ::testing::WithParamInterface<WorldCase> {};

TEST_P(WorldList, EveryRecordIsListedWhereTheTextPutsIt) {
    const WorldCase& c = GetParam();
    ASSERT_TRUE(Load({{std::string("nodelist/") + c.file}})) << out_;
    const std::vector<Entry> entries = ReadEntries(ReadFile(Data(std::string("nodelist/") + c.file)));
    // the counts of the data's description, so the plain reading is right too
    EXPECT_EQ(Count(entries, NodeKind::Plain), c.nodes);
    EXPECT_EQ(Count(entries, NodeKind::Hub), c.hubs);
    EXPECT_EQ(Count(entries, NodeKind::Pvt), c.pvt);
    EXPECT_EQ(Count(entries, NodeKind::Hold), c.hold);
    EXPECT_EQ(Count(entries, NodeKind::Down), c.down);
    ExpectAgrees(entries);
    EXPECT_EQ(lists_.LookupAddress(At(5, 1, 1)), kNotListed);  // no zone 5
}

INSTANTIATE_TEST_SUITE_P(Lists, WorldList,
                         ::testing::Values(WorldCase{"NODELIST.122", 1832, 171, 215, 115, 106},
                                           WorldCase{"NODELIST.299", 823, 61, 94, 24, 23},
                                           WorldCase{"Z2DAILY.067", 815, 59, 84, 38, 11}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             name.erase(name.find('.'), 1);
                             return name;
                         });

TEST_F(RealData, KnownNodesOfTheLists) {
    ASSERT_TRUE(Load({{"nodelist/NODELIST.299"}})) << out_;
    // the peers' description: 2:5020/620 is in region 50 under hub 101
    EXPECT_NE(lists_.LookupAddress(At(2, 5020, 620)), kNotListed);
    EXPECT_TRUE(lists_.IsUnder(At(2, 5020, 620), At(2, 5020, 101, FtnAddress::kBelow)));
    EXPECT_TRUE(lists_.IsUnder(At(2, 5020, 620), At(2, 50, 0, FtnAddress::kBelow)));
    EXPECT_FALSE(lists_.IsUnder(At(2, 5020, 620), At(2, 46, 0, FtnAddress::kBelow)));
}

TEST_F(RealData, SegmentsCompileWithADefaultZoneOnly) {
    for (const char* file : {"nodelist/segments/REGION50.299", "nodelist/segments/NET5020.299"}) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(Load({{file}}));
        EXPECT_EQ(out_, "Error: You must define default Zone for Regional and Network verisons of nodelist.\n");
        ASSERT_TRUE(Load({{file, 2}})) << out_;
        ExpectAgrees(ReadEntries(ReadFile(Data(file)), 2));
    }
}

TEST_F(RealData, SegmentOverTheWorldListKeepsEveryNodeInItsPlace) {
    ASSERT_TRUE(Load({{"nodelist/NODELIST.299"},
                      {"nodelist/segments/REGION50.299", 2},
                      {"nodelist/segments/NET5020.299", 2}}))
        << out_;
    ExpectAgrees(ReadEntries(ReadFile(Data("nodelist/NODELIST.299"))));
}

TEST_F(RealData, NewerListOverAnOlderOneAnswersAsTheNewerOne) {
    ASSERT_TRUE(Load({{"nodelist/NODELIST.122"}, {"nodelist/NODELIST.299"}})) << out_;
    ExpectAgrees(ReadEntries(ReadFile(Data("nodelist/NODELIST.299"))), true);
    // what only the old list has stays listed
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> newer;
    for (const Entry& e : ReadEntries(ReadFile(Data("nodelist/NODELIST.299")))) newer.insert({e.zone, e.net, e.node});
    for (const Entry& e : ReadEntries(ReadFile(Data("nodelist/NODELIST.122"))))
        if (!newer.count({e.zone, e.net, e.node})) {
            EXPECT_NE(lists_.LookupAddress(At(e.zone, e.net, e.node)), kNotListed);
        }
}

TEST_F(RealData, PointlistUnderTheWorldList) {
    NodelistChecks hard;
    hard.checkPoints = CheckPointsMode::Hard;
    ASSERT_TRUE(Load({{"nodelist/NODELIST.122"}, {"pointlist/PNT5045.PVT"}}, hard)) << out_;
    // Boss and Point lines read plainly: 10 of the 40 bosses are in the nodelist
    const std::string text = ReadFile(Data("pointlist/PNT5045.PVT"));
    uint32_t boss = 0;
    size_t bosses = 0, listedBosses = 0, points = 0, listedPoints = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("Boss,2:5045/", 0) == 0) {
            boss = static_cast<uint32_t>(atoi(line.c_str() + 12));
            ++bosses;
            listedBosses += lists_.LookupAddress(At(2, 5045, boss)) != kNotListed;
        } else if (line.rfind("Point,", 0) == 0) {
            const uint32_t point = static_cast<uint32_t>(atoi(line.c_str() + 6));
            ++points;
            const bool listed = lists_.LookupAddress(At(2, 5045, boss, point)) != kNotListed;
            listedPoints += listed;
            EXPECT_EQ(listed, lists_.LookupAddress(At(2, 5045, boss)) != kNotListed) << boss << "." << point;
        }
    }
    EXPECT_EQ(bosses, 40u);
    EXPECT_EQ(points, 685u);
    EXPECT_EQ(listedBosses, 10u);
    EXPECT_EQ(listedPoints, 258u);
    EXPECT_EQ(lists_.LookupAddress(At(2, 5045, 17, 999)), kNotListed);
}

TEST_F(RealData, PointlistOfAnotherNetworkAddsNothing) {
    ASSERT_TRUE(Load({{"nodelist/NODELIST.299"}})) << out_;
    const std::string plain = ReadFile(dir_ / "pondel.ndl");
    ASSERT_TRUE(Load({{"nodelist/NODELIST.299"}, {"pointlist/PNT1998.PVT"}})) << out_;
    const std::string withPoints = ReadFile(dir_ / "pondel.ndl");
    EXPECT_EQ(withPoints.substr(8 + 2 * 520), plain.substr(8 + 520));  // the same tree
}

struct RefusedCase {
    const char* file;
    const char* error;  // the two lines of the refused line
};

class RefusedList : public RealData, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedList, StopsTheCompileAtTheBadLine) {
    EXPECT_FALSE(Load({{"nodelist/NODELIST.122"}, {GetParam().file}}));
    EXPECT_EQ(out_, GetParam().error);
    EXPECT_FALSE(PathExists(dir_ / "pondel.ndl"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedList,
    ::testing::Values(
        // a comment glued onto the Boss address
        RefusedCase{"pointlist/PNT273.PVT", "Error in line 257, Incorrect nodelist format.\nBad BOSS record\n"},
        // a point written as a Pvt record
        RefusedCase{"pointlist/R48PNT", "Error in line 2, Incorrect nodelist format.\nPVT record in pointlist!\n"},
        // a ZIP-packed nodelist
        RefusedCase{"nodelist/nodelist.z99", "Error in line 1, Incorrect nodelist format.\nUnknown format!\n"}),
    [](const auto& info) {
        std::string name = info.param.file;
        name = name.substr(name.find('/') + 1);
        name.erase(name.find('.') == std::string::npos ? name.size() : name.find('.'), 1);
        return name;
    });
