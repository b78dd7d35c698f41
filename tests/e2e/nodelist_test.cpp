// The nodelist index seen from outside: the real program creates it on the
// first run, reuses it, rebuilds it when a nodelist changes, refuses a
// damaged one, and answers "#" and "&" masks from the real nodelists.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ftndata.h"
#include "logcapture.h"
#include "run_pondel.h"

namespace fs = std::filesystem;

namespace {

struct To {
    // Point 0 stands for a node address and is left out by Text: {2, 5020, 620, 0} gives
    // 2:5020/620, {2, 5045, 17, 1} gives 2:5045/17.1.
    unsigned zone, net, node, point;
    std::string Text() const {
        std::string t = std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
        return point ? t + "." + std::to_string(point) : t;
    }
};

// A netmail from 2:5020/1 to the address, with INTL and TOPT.
std::string StoredMsg(const To& to) {
    // The header takes net and node. The zone travels in INTL, built with point 0 because INTL
    // carries no point, and a point other than 0 goes into TOPT.
    MsgFile m = {.fromName = "Sysop One",
                 .toName = "Somebody",
                 .subject = "to " + to.Text(),
                 .date = "13 Mar 24  11:00:00",
                 .origNet = 5020,
                 .origNode = 1,
                 .destNet = to.net,
                 .destNode = to.node,
                 .attr = 0x101,
                 .text = "\x01INTL " + To{to.zone, to.net, to.node, 0}.Text() + " 2:5020/1\r"};
    if (to.point) m.text += "\x01TOPT " + std::to_string(to.point) + "\r";
    m.text += "Hello.\r";
    return MsgFileBytes(m);
}

void SetTime(const std::string& path, time_t t) {
    struct utimbuf times = {t, t};
    ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

// The fixed clock, but the files' own times: the index depends on them.
std::map<std::string, std::string> Clock() {
    std::map<std::string, std::string> env = kFixedClock;
    env["NO_FAKE_STAT"] = "1";
    return env;
}

class NodelistRun : public PondelRunTest {
protected:
    NodelistRun() : PondelRunTest("") {}
    // Hides the inherited Run, so that the program gets Clock() and sees the files' own times.
    // pondel.cfg is written anew on each call while the log and the index stay, which lets a test
    // run the program several times over the same state.
    RunResult Run(const std::string& config, int exitCode = 0) {
        Put("pondel.cfg", "Address: 2:5020/1\nLogFile: \"pondel.log\"\n" + config);
        RunResult r = RunPondel(dir_.path(), {}, Clock());
        EXPECT_EQ(r.exitCode, exitCode) << r.out;
        return r;
    }
    void SetUp() override {
        fs::create_directories(dir_ / "nl");
        fs::create_directories(dir_ / "net");
    }
    // A copy of a shared data file in nl/, under its own name.
    std::string Shared(const std::string& relative) {
        // Some tests change the file's time, and they do that on this copy, not on the shared
        // data. The returned path includes the run's directory, as SetTime needs.
        const std::string name = "nl/" + fs::path(relative).filename().string();
        Put(name, ReadFile(std::string(SHARED_DIR) + "/" + relative));
        return dir_ / name;
    }
    std::string Log() const { return WithoutDates(File("pondel.log")); }
    // Each message's address, then a Display line per mask group it matched.
    std::string Answers(const std::vector<To>& addresses, const std::string& settings, const std::string& masks) {
        for (size_t i = 0; i < addresses.size(); ++i)
            Put("net/" + std::to_string(i + 1) + ".msg", StoredMsg(addresses[i]));
        RunResult r = Run("LogLevel: 2\n" + settings + "ScanDir: \"net\"\n" + masks);
        std::string out;
        // Lines are gathered by their first word, not in the order of the output: the "listed"
        // ones come first, then "under", then "region", each group in the order printed. Expected
        // strings have to follow that. find also matches inside a line, so these words must not
        // turn up elsewhere in the output at this log level.
        for (const std::string& line : {std::string("listed "), std::string("under "), std::string("region ")})
            for (size_t pos = r.out.find(line); pos != std::string::npos; pos = r.out.find(line, pos + 1))
                out += r.out.substr(pos, r.out.find('\n', pos) - pos + 1);
        return out;
    }
};

// # matches an address found in the nodelists, and .& one that belongs to the given node. One
// message can match several groups: 2:5020/620 is listed, under hub 101 and in region 50.
const char kMasks[] =
    "*Mask: * * * # * *\nAction: Display \"listed @ToAddr\"\n"
    "*Mask: * * * 2:5020/101.& * *\nAction: Display \"under 2:5020/101 @ToAddr\"\n"
    "*Mask: * * * 2:50/0.& * *\nAction: Display \"region 50 @ToAddr\"\n";

}  // namespace

TEST_F(NodelistRun, IndexIsCreatedThenReusedThenRebuiltWhenTheNodelistChanges) {
    const std::string nodelist = Shared("data/nodelist/NODELIST.299");
    SetTime(nodelist, 1710000000);
    const std::string config = "LogLevel: 5\nNodelistPath: \"nl\"\nNodelist: \"nodelist.*\"\n";

    Run(config);
    EXPECT_TRUE(Contains(Log(), "Index file not found. Create new index file.\n"
                                "Compile nodelist 'nl/NODELIST.299'...\nDone\n"))
        << Log();
    ASSERT_TRUE(Exists("pondel.ndl"));
    const std::string index = File("pondel.ndl");
    EXPECT_EQ(index.substr(0, 8), std::string("\x54\x20\xDA\xFE\x01\0\0\0", 8));
    EXPECT_EQ(index.substr(8, 16), std::string("nl/NODELIST.299\0", 16));
    struct stat first {};
    ASSERT_EQ(stat((dir_ / "pondel.ndl").c_str(), &first), 0);

    fs::remove(dir_ / "pondel.log");
    Run(config);
    EXPECT_FALSE(Contains(Log(), "Compile nodelist")) << Log();
    EXPECT_FALSE(Contains(Log(), "Recompile")) << Log();
    struct stat second {};
    ASSERT_EQ(stat((dir_ / "pondel.ndl").c_str(), &second), 0);
    // A rebuilt index is renamed into place and so is a different file. The same inode number
    // shows that the first one was kept, not replaced by one with equal content.
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(File("pondel.ndl"), index);

    fs::remove(dir_ / "pondel.log");
    SetTime(nodelist, 1710000100);
    Run(config);
    EXPECT_TRUE(Contains(Log(), "NodeLists::CompileNeed. memcmp failed. Nodelist changed.\n"
                                "--Information should be:\n"
                                "NName : nl/NODELIST.299\nNTime : 1710000100\nZone  : 0\n"
                                "--Information in index file:\n"
                                "NName : nl/NODELIST.299\nNTime : 1710000000\nZone  : 0\n"
                                "Some nodelists is changed. Recompile need.\n"
                                "Compile nodelist 'nl/NODELIST.299'...\nDone\n"))
        << Log();
    const std::string rebuilt = File("pondel.ndl");
    // The name field takes 512 bytes after the 8-byte start, so the time is at offset 520, low
    // byte first: e4 87 ec 65 is 0x65ec87e4, which is 1710000100.
    EXPECT_EQ(rebuilt.substr(8 + 512, 4), std::string("\xe4\x87\xec\x65", 4));  // 1710000100
    // From offset 528 on nothing may differ, since the nodelist got a new time but kept its
    // content.
    EXPECT_EQ(rebuilt.substr(8 + 520), index.substr(8 + 520));                 // the same tree
    EXPECT_TRUE(FilesIn(dir_.path(), ".tmp").empty());
}

TEST_F(NodelistRun, ListedAndUnderMasksAnswerFromTheRealNodelist) {
    Shared("data/nodelist/NODELIST.299");
    const std::string answers = Answers({{2, 5020, 620, 0},    // node of hub 101, region 50
                                         {2, 5020, 65000, 0},  // not listed
                                         {2, 5020, 101, 0},    // the hub itself
                                         {2, 5030, 0, 0},      // a host in region 50
                                         {2, 463, 0, 0},       // a host elsewhere
                                         {9, 1, 1, 0}},        // no such zone
                                        "Nodelist: \"nl/NODELIST.299\"\n", kMasks);
    EXPECT_EQ(answers,
              "listed 2:5020/620\nlisted 2:5020/101\nlisted 2:5030/0\nlisted 2:463/0\n"
              "under 2:5020/101 2:5020/620\nunder 2:5020/101 2:5020/101\n"
              "region 50 2:5020/620\nregion 50 2:5020/101\nregion 50 2:5030/0\n");
}

TEST_F(NodelistRun, SoftCheckListsWhatNoNodelistKnows) {
    Shared("data/nodelist/NODELIST.299");
    const std::string answers = Answers({{2, 5020, 65000, 0}, {9, 1, 1, 0}},
                                        "Nodelist: \"nl/NODELIST.299\"\nSoftCheckInNodelists\n", kMasks);
    // The soft check lets an address pass when the nodelists do not cover its part of the network.
    // Net 2:5020 is in NODELIST.299, so 2:5020/65000 still counts as missing; zone 9 is not, so
    // 9:1/1 passes.
    EXPECT_EQ(answers, "listed 9:1/1\n");
}

TEST_F(NodelistRun, HardAndSoftPointChecksWithARealPointlist) {
    Shared("data/nodelist/NODELIST.122");
    Shared("data/pointlist/PNT5045.PVT");
    const std::vector<To> points = {{2, 5045, 17, 1},    // in the pointlist
                                    {2, 5045, 17, 99},   // not in it
                                    {2, 5020, 245, 7}};  // no pointlist names 2:5020/245
    const std::string lists = "Nodelist: \"nl/NODELIST.122\"\nNodelist: \"nl/pnt5045.pvt\"\n";
    const std::string masks = "*Mask: * * * # * *\nAction: Display \"listed @ToAddr\"\n";
    // Never lists all three points unchecked. Hard lists just the one in the pointlist. Soft
    // refuses 2:5045/17.99, whose node has a pointlist without that point, and accepts
    // 2:5020/245.7, whose node none names.
    EXPECT_EQ(Answers(points, lists + "CheckPoints: Never\n", masks),
              "listed 2:5045/17.1\nlisted 2:5045/17.99\nlisted 2:5020/245.7\n");
    fs::remove_all(dir_ / "net");
    EXPECT_EQ(Answers(points, lists + "CheckPoints: Hard\n", masks), "listed 2:5045/17.1\n");
    fs::remove_all(dir_ / "net");
    EXPECT_EQ(Answers(points, lists + "CheckPoints: Soft\n", masks), "listed 2:5045/17.1\nlisted 2:5020/245.7\n");
}

TEST_F(NodelistRun, TooOldNodelistListsEverything) {
    const std::string nodelist = Shared("data/nodelist/NODELIST.299");
    // 31 days before the run's clock is 1707652800, one day past the limit of 30 set below.
    SetTime(nodelist, 1710331200 - 31 * 86400);  // the run's clock is 2024-03-13 12:00 UTC
    const std::string answers = Answers({{2, 5020, 65000, 0}, {9, 1, 1, 0}},
                                        "Nodelist: \"nl/NODELIST.299\"\nMaxNodelistAge: 30\n", kMasks);
    EXPECT_EQ(answers, "listed 2:5020/65000\nlisted 9:1/1\n");
    EXPECT_TRUE(Contains(Log(), "Nodelist 'nl/NODELIST.299' too old.\n"
                                "Checking existance in nodelists turned off.\n"))
        << Log();
}

TEST_F(NodelistRun, DamagedIndexStopsTheRun) {
    Shared("data/nodelist/NODELIST.299");
    const std::string config = "Nodelist: \"nl/NODELIST.299\"\n";
    Run(config);
    const std::string index = File("pondel.ndl");
    // The start of the file stays intact, so the name and time of the nodelist still match and the
    // damage is at the end. The run must stop with 255 rather than rebuild the index or use it.
    Put("pondel.ndl", index.substr(0, index.size() - 100));
    RunResult r = Run(config, 255);
    EXPECT_TRUE(Contains(r.out, "Unable to load index file.\n")) << r.out;
}

TEST_F(NodelistRun, BadNodelistLineStopsTheRun) {
    // The first three lines are accepted; 70000 in the fourth does not fit 16 bits. No index may
    // be left behind that a later run would load.
    Put("nl/NODELIST.001", "Zone,2\r\nHost,5020\r\n,1\r\nHost,70000\r\n");
    RunResult r = Run("Nodelist: \"nl/NODELIST.001\"\n", 255);
    EXPECT_TRUE(Contains(r.out, "Error in line 4, Incorrect nodelist format.\nUnknown format!\n")) << r.out;
    EXPECT_FALSE(Exists("pondel.ndl"));
}

// Several runs start at once while the index is out of date: each compiles
// and renames its own file into place, so none of them sees half an index.
TEST_F(NodelistRun, RunsStartingTogetherNeverLoadHalfAnIndex) {
    const std::string nodelist = Shared("data/nodelist/NODELIST.122");
    const int kRuns = 4;
    // Each run has its own directory, so configurations and stdout.txt do not collide, while
    // IndexFile makes them share a single index.
    for (int i = 0; i < kRuns; ++i)
        Put("run" + std::to_string(i) + "/pondel.cfg",
            "Address: 2:5020/1\nIndexFile: \"" + dir_ / "pondel.ndl" + "\"\nNodelist: \"" + nodelist + "\"\n");
    for (int round = 0; round < 10; ++round) {
        // A new time in each round makes the index out of date again; without it the later rounds
        // would just reuse the first one's index.
        SetTime(nodelist, 1710000000 + round);
        std::vector<int> pids;
        // All runs are started before the first is waited for, else they would follow one another
        // and not meet at the index.
        for (int i = 0; i < kRuns; ++i) pids.push_back(StartPondel(dir_ / ("run" + std::to_string(i)), {}, Clock()));
        for (int i = 0; i < kRuns; ++i) {
            EXPECT_EQ(WaitPondel(pids[i]), 0) << "round " << round << " run " << i;
            const std::string out = File("run" + std::to_string(i) + "/stdout.txt");
            EXPECT_FALSE(Contains(out, "Unable")) << out;
        }
    }
    EXPECT_TRUE(FilesIn(dir_.path(), ".tmp").empty());
}
