// The nodelist compiler: every record of nodelists, segments and Boss-format
// pointlists, the errors of the line format, and the order of the tree.
#include "nodelistcompile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logcapture.h"
#include "testutil.h"

namespace {

// Turns the kind packed into a key beside its number into one letter. A plain node or an ordinary
// host net matches no test and gives an empty string, so Dump prints just its number.
std::string KindText(NodelistKey key) {
    if (KeyIs(key, NodeKind::Down)) return "d";
    if (KeyIs(key, NodeKind::Hold)) return "o";
    if (KeyIs(key, NodeKind::Hub)) return "h";
    if (KeyIs(key, NodeKind::Pvt)) return "p";
    if (KeyIs(key, NodeKind::Region)) return "r";
    return "";
}

// "Z2 N2() N463(1 100h 101[1 2])": zones, nets, nodes with their kind, points.
std::string Dump(const std::vector<NodelistElem>& zones) {
    std::string out;
    // Every level is printed in stored order and nothing is sorted, so a test that compares the
    // dump also checks the order of the tree.
    for (const NodelistElem& zone : zones) {
        if (!out.empty()) out += "; ";
        out += "Z" + std::to_string(KeyNumber(zone.key));
        for (const NodelistElem& net : zone.children) {
            out += " N" + std::to_string(KeyNumber(net.key)) + KindText(net.key) + "(";
            for (size_t i = 0; i < net.children.size(); ++i) {
                const NodelistElem& node = net.children[i];
                if (i) out += ' ';
                out += std::to_string(KeyNumber(node.key)) + KindText(node.key);
                // A node without points gets no brackets, which is why a plain node reads "101"
                // and not "101[]". A net prints its parentheses even when empty.
                if (node.children.empty()) continue;
                out += '[';
                for (size_t p = 0; p < node.children.size(); ++p)
                    out += (p ? " " : "") + std::to_string(KeyNumber(node.children[p].key));
                out += ']';
            }
            out += ")";
        }
    }
    return out;
}

// One nodelist for Compile: its text and its default zone. Zone 0 means that no default is given,
// so the text has to name its zone itself.
struct Input {
    std::string text;
    int32_t zone = 0;
};

// Each test gets a new fixture and so an empty tree. Within a test compiler_ stays the same, so a
// second Compile call adds to the tree left by the first.
class CompileTest : public ::testing::Test {
protected:
    // Compiles the files in order into one tree; the console lines in out_.
    bool Compile(const std::vector<Input>& files) {
        bool ok = true;
        out_ = Logged(1, [&] {
            // Stops at the first file that fails, so out_ ends with the output of that file and
            // later files are not even written.
            for (size_t i = 0; i < files.size() && ok; ++i) {
                const std::string name = dir_ / ("list." + std::to_string(i));
                // The names start again at list.0 on every call, so a second Compile in the same
                // test overwrites the files of the first. The tree in compiler_ is not affected by
                // that.
                WriteFile(name, files[i].text);
                ok = compiler_.CompileNodelist(NodelistInfo{name, 0, files[i].zone});
            }
        });
        return ok;
    }
    // Shorthand for a single file; it wraps the text in a one-element list and goes through the
    // overload above.
    bool Compile(const std::string& text, int32_t zone = 0) { return Compile({{text, zone}}); }
    std::string Tree() const { return Dump(compiler_.Zones()); }

    TempDir dir_;
    NodelistCompiler compiler_;
    std::string out_;
};

// The two lines logged for a bad record: the line number, counted from 1, and then the reason.
// Both end in a line feed, so the result can be compared byte for byte.
std::string LineError(int line, const std::string& message) {
    return "Error in line " + std::to_string(line) + ", Incorrect nodelist format.\n" + message + "\n";
}

}  // namespace

// ---- Records and the tree they make ----

struct TreeCase {
    // Also becomes part of the test's name through the lambda at the end of the suite, so it may
    // hold only letters, digits and underscores and must be unique there.
    const char* name;
    const char* text;
    const char* tree;
};

class CompileTree : public CompileTest, public ::testing::WithParamInterface<TreeCase> {};

// The text is compiled as a single file without a default zone. It passes through a C string, so a
// case with a NUL byte cannot be put in this table and has a test of its own further down.
TEST_P(CompileTree, BuildsTheTree) {
    ASSERT_TRUE(Compile(GetParam().text)) << out_;
    EXPECT_EQ(Tree(), GetParam().tree);
}

// Most cases pin where a record lands. A repeated plain node moves to the end: 1, 2, 1 gives "2
// 1". A repeated hub keeps its place, and each node after it goes directly behind the hub: with
// 100h 101 stored, Hub,100 then 102 and 103 gives "100h 103 102 101". A Host line ends that
// insertion place. Numbers stop at the first character that is no digit, so ",00012abc" is 12, and
// "Hub," without digits is 0.
INSTANTIATE_TEST_SUITE_P(
    Records, CompileTree,
    ::testing::Values(
        TreeCase{"ZoneMakesItsOwnNet", "Zone,2,Europe\r\n,1,Node\r\n", "Z2 N2(1)"},
        TreeCase{"EveryNodeKind",
                 "Zone,2\r\nHost,463,Kiev\r\n,1\r\nDown,2\r\nHold,3\r\nHub,4\r\nPvt,5\r\n",
                 "Z2 N2() N463(1 2d 3o 4h 5p)"},
        TreeCase{"RegionMarksTheNetItCreates", "Zone,2\r\nRegion,46\r\n,1\r\nHost,461\r\n,2\r\n",
                 "Z2 N2() N46r(1) N461(2)"},
        TreeCase{"RepeatedNodeKeepsTheLastOne", "Zone,2\r\nHost,463\r\n,1,First\r\n,2\r\n,1,Second\r\n",
                 "Z2 N2() N463(2 1)"},
        TreeCase{"RepeatedNodeOfAnotherKind", "Zone,2\r\nHost,463\r\n,1\r\nHold,1\r\n", "Z2 N2() N463(1o)"},
        TreeCase{"RepeatedHubTakesTheNodesThatFollow",
                 "Zone,2\r\nHost,463\r\nHub,100\r\n,101\r\nHub,200\r\n,201\r\nHub,100\r\n,102\r\n",
                 "Z2 N2() N463(100h 102 101 200h 201)"},
        TreeCase{"NodeAfterARepeatedHubGoesRightAfterIt",
                 "Zone,2\r\nHost,463\r\nHub,100\r\n,101\r\nHub,100\r\n,102\r\n,103\r\n",
                 "Z2 N2() N463(100h 103 102 101)"},
        TreeCase{"HostLineEndsTheRepeatedHubsPlace",
                 "Zone,2\r\nHost,463\r\nHub,100\r\nHost,464\r\nHost,463\r\nHub,100\r\nZone,2\r\n,7\r\n",
                 "Z2 N2(7) N463(100h) N464()"},
        TreeCase{"NodeNumberedLikeAHubIsAddedBesideIt", "Zone,2\r\nHost,463\r\nHub,5\r\n,5\r\n",
                 "Z2 N2() N463(5h 5)"},
        TreeCase{"ZonesAndNetsKeepTheirFirstPlace",
                 "Zone,2\r\nHost,463\r\nZone,1\r\nHost,100\r\nZone,2\r\nHost,5020\r\nHost,463\r\n,9\r\n",
                 "Z2 N2() N463(9) N5020(); Z1 N1() N100()"},
        TreeCase{"NumberIsReadFromItsFixedPlace", "Zone,2x\r\nHost,463,,x\r\n,00012abc\r\nHub,\r\n",
                 "Z2 N2() N463(12 0h)"},
        TreeCase{"CommentsAndEmptyLinesAreSkipped", ";A header\r\n\r\nZone,2\r\n;S\r\n\r\n,1\r\n",
                 "Z2 N2(1)"},
        TreeCase{"LowerCaseBossAndPoint", "Zone,2\r\nHost,463\r\n,68\r\nboss,2:463/68\r\npoint,1\r\n",
                 "Z2 N2() N463(68[1])"},
        TreeCase{"CtrlZEndsTheLastLine", "Zone,2\r\n,1\r\n\x1a", "Z2 N2(1)"},
        TreeCase{"LineFeedOnlyAndNoFinalLineEnd", "Zone,2\n,1\n,2", "Z2 N2(1 2)"},
        TreeCase{"ZoneZeroIsNoZone", "Zone,0\r\n", "Z0 N0()"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Pointlists ----

TEST_F(CompileTest, PointlistAddsPointsUnderTheBoss) {
    // The second file names its zone in each Boss line, so it needs no default zone. Under Boss
    // 2:463/68 both "Point,1" and the short form ",2" add a point. Boss 2:463/70 is not in the
    // tree, yet it raises no error, and its Point,5 is skipped until the next Boss line.
    ASSERT_TRUE(Compile({{"Zone,2\r\nHost,463\r\n,68\r\n,69\r\n", 0},
                         {";pointlist\r\nBoss,2:463/68\r\nPoint,1,Alpha\r\n,2,Beta\r\nPoint,1\r\n"
                          "Boss,2:463/70\r\nPoint,5\r\nBoss,2:463/69\r\nPoint,3\r\n",
                          0}}))
        << out_;
    // repeated points stay; the points of an unlisted boss are dropped
    EXPECT_EQ(Tree(), "Z2 N2() N463(68[1 2 1] 69[3])");
}

TEST_F(CompileTest, PointlistModeOutlivesTheFileUntilAZoneHostOrRegion) {
    // The first file ends inside a pointlist at boss 68, so ",4" in the second file becomes point
    // 4 of that boss. The Host line of the third file leaves the pointlist, which makes ",5" an
    // ordinary node of net 463.
    ASSERT_TRUE(Compile({{"Zone,2\r\nHost,463\r\n,68\r\nBoss,2:463/68\r\n", 0},
                         {",4\r\n", 0},
                         {"Host,463\r\n,5\r\n", 2}}))
        << out_;
    EXPECT_EQ(Tree(), "Z2 N2() N463(68[4] 5)");
}

// ---- Default zones ----

TEST_F(CompileTest, SegmentsNeedADefaultZone) {
    // With default zone 2 the file needs no Zone line. The zone is created together with its own
    // net 2, which stays empty here because the first record opens region 46.
    ASSERT_TRUE(Compile("Region,46\r\n,1\r\nHost,463\r\n,68\r\n", 2)) << out_;
    EXPECT_EQ(Tree(), "Z2 N2() N46r(1) N463(68)");

    // compiler_ already holds zone 2 from the first half, so the failure is checked on a compiler
    // with an empty tree.
    NodelistCompiler other;
    const std::string name = dir_ / "segment";
    WriteFile(name, ";S\r\nHost,463\r\n,68\r\n");
    std::string out = Logged(1, [&] { EXPECT_FALSE(other.CompileNodelist(NodelistInfo{name, 0, 0})); });
    // This message has no line number, unlike the errors built by LineError, so the whole output
    // is compared as it stands.
    EXPECT_EQ(out, "Error: You must define default Zone for Regional and Network verisons of nodelist.\n");
}

TEST_F(CompileTest, DefaultZoneIsCreatedAndEachFileStartsInIt) {
    // Zone 2 is not in the tree when the second file starts, so its default zone creates it after
    // zone 1. The third file returns to zone 1, and net 101 is therefore added there and not to
    // zone 2, where the second file ended.
    ASSERT_TRUE(Compile({{"Zone,1\r\nHost,100\r\n,1\r\n", 0}, {"Host,463\r\n,68\r\n", 2}, {"Host,101\r\n", 1}}))
        << out_;
    EXPECT_EQ(Tree(), "Z1 N1() N100(1) N101(); Z2 N2() N463(68)");
}

TEST_F(CompileTest, NodeBeforeTheFirstNetOfASegmentIsAnError) {
    EXPECT_FALSE(Compile(";S\r\n,5\r\n", 2));
    EXPECT_EQ(out_, LineError(2, "Node record without HOST!"));
}

// ---- A second nodelist over the first ----

TEST_F(CompileTest, SecondListKeepsHostNodesBeforeTheFirstHub) {
    // The first list leaves net 5020 as 1 2 100h 101 200h 201. In the second, 1 is taken out and
    // put back before the first hub, followed by 3, giving 2 1 3. Hub 200 keeps its place and 202
    // goes right behind it. Hub 300 is new and opens a group at the end with 301, and 101 leaves
    // hub 100 to join that group.
    ASSERT_TRUE(Compile({{"Zone,2\r\nHost,5020\r\n,1\r\n,2\r\nHub,100\r\n,101\r\nHub,200\r\n,201\r\n", 0},
                         {"Host,5020\r\n,1\r\n,3\r\nHub,200\r\n,202\r\nHub,300\r\n,301\r\n,101\r\n", 2}}))
        << out_;
    // host nodes stay the host's; a new hub starts its own group at the end
    EXPECT_EQ(Tree(), "Z2 N2() N5020(2 1 3 100h 200h 202 201 300h 301 101)");
}

// ---- Line errors ----

struct ErrorCase {
    const char* name;
    const char* text;
    // Counted from 1, with comments and empty lines included.
    int line;
    const char* message;
};

class CompileError : public CompileTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CompileError, FailsWithTheLineAndTheReason) {
    const ErrorCase& c = GetParam();
    EXPECT_FALSE(Compile(c.text));
    const std::string tail = LineError(c.line, c.message);
    // Without this check a shorter output would make the subtraction below wrap around, and substr
    // would throw instead of showing what was logged.
    ASSERT_GE(out_.size(), tail.size()) << out_;
    // Only the end is compared, so output before the error does not matter, while anything logged
    // after it fails the test.
    EXPECT_EQ(out_.substr(out_.size() - tail.size()), tail);
    EXPECT_FALSE(Contains(out_, "Done"));
}

// The same keyword can fail with different reasons depending on state: Hold,1 complains about the
// missing zone at the start of a file, but about the flag after a Boss line. The limits are tested
// with 65536, one above the highest number, and with twenty nines, which do not fit in 64 bits, so
// that an overflow cannot wrap back into the valid range.
INSTANTIATE_TEST_SUITE_P(
    Lines, CompileError,
    ::testing::Values(
        ErrorCase{"NodeWithoutZone", ";A\r\n,1\r\n", 2, "Node record without HOST!"},
        ErrorCase{"DownWithoutZone", "Down,1\r\n", 1, "Node record without HOST!"},
        ErrorCase{"PvtWithoutZone", "Pvt,1\r\n", 1, "Node record without HOST!"},
        ErrorCase{"HubWithoutZone", "Hub,1\r\n", 1, "HUB record without Zone record!"},
        ErrorCase{"HoldWithoutZone", "Hold,1\r\n", 1, "HOLD record without Zone record!"},
        ErrorCase{"HoldAfterBoss", "Zone,2\r\nBoss,2:463/68\r\nHold,1\r\n", 3, "Node or point with HOLD flag!"},
        ErrorCase{"DownInPointlist", "Boss,2:2/1\r\nDown,1\r\n", 2, "DOWN record in pointlist!"},
        ErrorCase{"HubInPointlist", "Boss,2:2/1\r\nHub,1\r\n", 2, "HUB record in pointlist!"},
        ErrorCase{"PvtInPointlist", "Boss,2:2/1\r\nPvt,1,Point1\r\n", 2, "PVT record in pointlist!"},
        ErrorCase{"PointOutsidePointlist", "Zone,2\r\nPoint,1\r\n", 2, "POINT record not in pointlist!"},
        ErrorCase{"BossWithPoint", "Zone,2\r\nBoss,2:463/68.1\r\n", 2, "Bad BOSS record"},
        ErrorCase{"BossWithoutZone", "Boss,463/68\r\n", 1, "Bad BOSS record"},
        ErrorCase{"BossWithMask", "Boss,2:463/*\r\n", 1, "Bad BOSS record"},
        ErrorCase{"BossEmpty", "Boss\r\n", 1, "Bad BOSS record"},
        ErrorCase{"BossWithGluedComment", "Boss,100:273/666;\xb3 box\r\n", 1, "Bad BOSS record"},
        ErrorCase{"UnknownKeyword", "Zone,2\r\nUnknown,1\r\n", 2, "Unknown format!"},
        ErrorCase{"UpperCaseOnlyForHost", "Zone,2\r\nhost,1\r\n", 2, "Unknown format!"},
        ErrorCase{"OtherHKeyword", "Zone,2\r\nHigh,1\r\n", 2, "Unknown format!"},
        ErrorCase{"ShortH", "Zone,2\r\nH\r\n", 2, "Unknown format!"},
        ErrorCase{"OtherPKeyword", "Zone,2\r\nPrivate,1\r\n", 2, "Unknown format!"},
        ErrorCase{"GarbageBytes", "Zone,2\r\n\x80\xff\x01,1\r\n", 2, "Unknown format!"},
        ErrorCase{"LeadingBlank", "Zone,2\r\n ,1\r\n", 2, "Unknown format!"},
        ErrorCase{"NodeBeyond65535", "Zone,2\r\n,65536\r\n", 2, "Unknown format!"},
        ErrorCase{"NetBeyond65535", "Zone,2\r\nHost,99999999999999999999\r\n", 2, "Unknown format!"},
        ErrorCase{"ZoneBeyond65535", "Zone,70000\r\n", 1, "Unknown format!"},
        ErrorCase{"PointBeyond65535", "Zone,2\r\n,1\r\nBoss,2:2/1\r\nPoint,65536\r\n", 4, "Unknown format!"},
        ErrorCase{"CommentsAndEmptyLinesCount", ";A\r\n\r\n;S\r\n\r\nZone,2\r\nX\r\n", 6, "Unknown format!"}),
    [](const auto& info) { return std::string(info.param.name); });

// 65535 is the highest number accepted at each of the three levels. The zone's own net has the
// same number as the Host line, so the Host record selects that net again and the tree shows a
// single net.
TEST_F(CompileTest, NumbersUpTo65535AreKept) {
    ASSERT_TRUE(Compile("Zone,65535\r\nHost,65535\r\n,65535\r\n")) << out_;
    EXPECT_EQ(Tree(), "Z65535 N65535(65535)");
}

TEST_F(CompileTest, LongLineIsReadInPiecesThatCountAsLines) {
    // 509 characters, then the rest of the line as a second piece of its own
    const std::string longNode = ",1," + std::string(506, 'x');
    ASSERT_TRUE(Compile("Zone,2\r\n" + longNode + ",2\r\n,3\r\n")) << out_;
    EXPECT_EQ(Tree(), "Z2 N2(1 2 3)");

    EXPECT_FALSE(Compile("Zone,2\r\n" + longNode + "Garbage\r\n"));
    // Starts at the word "Error", so whatever is logged before it does not count, and everything
    // from there on must match.
    EXPECT_EQ(out_.substr(out_.find("Error")), LineError(3, "Unknown format!"));
}

TEST_F(CompileTest, LineOfExactly509CharactersLeavesAnEmptyPiece) {
    const std::string node = ",1," + std::string(506, 'x');
    EXPECT_FALSE(Compile("Zone,2\r\n" + node + "\nX\n"));
    EXPECT_EQ(out_.substr(out_.find("Error")), LineError(4, "Unknown format!"));
}

TEST_F(CompileTest, NulByteEndsTheLine) {
    // The explicit length of 23 keeps the NUL bytes, where a plain C string would end after ",1".
    // The text behind the first NUL is dropped, and the line that starts with a NUL counts as
    // empty.
    ASSERT_TRUE(Compile(std::string("Zone,2\r\n,1\0garbage\r\n\0\r\n", 23))) << out_;
    EXPECT_EQ(Tree(), "Z2 N2(1)");
}

TEST_F(CompileTest, ReportsEachFileAndDone) {
    const std::string name = dir_ / "NODELIST.001";
    WriteFile(name, "Zone,2\r\n");
    // Level 2 shows the progress lines. At level 1 a successful compile prints nothing, so the
    // second run, which reads the same file into the same tree, must leave the output empty.
    out_ = Logged(2, [&] { EXPECT_TRUE(compiler_.CompileNodelist(NodelistInfo{name, 0, 0})); });
    EXPECT_EQ(out_, "Compile nodelist '" + name + "'...\nDone\n");
    out_ = Logged(1, [&] { EXPECT_TRUE(compiler_.CompileNodelist(NodelistInfo{name, 0, 0})); });
    EXPECT_EQ(out_, "");
}

TEST_F(CompileTest, UnreadableFile) {
    const std::string missing = dir_ / "missing.001";
    out_ = Logged(1, [&] { EXPECT_FALSE(compiler_.CompileNodelist(NodelistInfo{missing, 0, 0})); });
    EXPECT_EQ(out_, "Unable to open nodelist '" + missing + "'\n");
    // A directory can be opened but not read as a file, so it reaches the read error and its
    // separate message. The missing name above already fails at opening.
    out_ = Logged(1, [&] { EXPECT_FALSE(compiler_.CompileNodelist(NodelistInfo{dir_.path(), 0, 0})); });
    EXPECT_EQ(out_, "Unable to read nodelist '" + dir_.path() + "'\n");
}

// The file on disk is in upper case and is asked for in lower case. Zone 3 in the tree shows that
// its content was read.
TEST_F(CompileTest, NameIsFoundInAnyCase) {
    WriteFile(dir_ / "NODELIST.123", "Zone,3\r\n");
    EXPECT_TRUE(compiler_.CompileNodelist(NodelistInfo{dir_ / "nodelist.123", 0, 0}));
    EXPECT_EQ(Tree(), "Z3 N3()");
}
