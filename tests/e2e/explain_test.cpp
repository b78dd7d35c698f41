// --explain as a dry run: it names what a run would do with sample messages
// and changes nothing; then the real run on the same messages does just that.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ftndata.h"
#include "run_pondel.h"

namespace fs = std::filesystem;

namespace {

struct Net {
    unsigned net, node;
};

// Bytes of a message from 2:5020/1. The header fields carry net and node, while the INTL line in
// the text adds zone 2, destination first. The node is appended to the MSGID serial so that the
// samples differ: node 7 gives 12345677, node 3 gives 12345673.
std::string Stored(const std::string& toName, Net to, const std::string& subject, const std::string& body) {
    MsgFile m = {.fromName = "Sysop One",
                 .toName = toName,
                 .subject = subject,
                 .date = "13 Mar 24  11:00:00",
                 .origNet = 5020,
                 .origNode = 1,
                 .destNet = to.net,
                 .destNode = to.node,
                 .attr = 0x1 | 0x100,
                 .text = "\x01INTL 2:" + std::to_string(to.net) + "/" + std::to_string(to.node) +
                         " 2:5020/1\r\x01MSGID: 2:5020/1 1234567" + std::to_string(to.node) + "\r" + body + "\r"};
    return MsgFileBytes(m);
}

// Order matters: a plain Mask group that matches ends the search, so the catch-all has to stay
// last or it would take every message. With % the route goes via the addressee itself: mail for
// 2:5040/3 goes via 2:5040/3.
const std::string kConfig =
    "Address: 2:5020/1\n"
    "LogLevel: 2\n"
    "Outbound: \"out\"\n"
    "ScanDir: \"net\"\n"
    "Mask: * * * 2:5030/* * *\n"
    "Action: Route Crash 2:5030/1\n"
    "Mask: * * \"Archive\" * * *\n"
    "Action: Move \"arc\"\n"
    "*Mask: * * * * \"report*\" *\n"
    "Action: WriteFile \"r.tpl\" \"report.txt\"\n"
    "Mask: * * * * * *\n"
    "Action: Route Hold %\n";

// Every file below dir with its size: what a dry run must leave as it was.
std::map<std::string, uintmax_t> Snapshot(const std::string& dir) {
    std::map<std::string, uintmax_t> files;
    // Directories are entered with size 0, so one that appears or vanishes changes the map too.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        files[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
    return files;
}

// The "would ..." lines of each message's explanation.
std::map<std::string, std::vector<std::string>> Verdicts(const std::string& out) {
    std::map<std::string, std::vector<std::string>> by;
    std::istringstream in(out);
    std::string line, current;
    while (std::getline(in, line)) {
        // 8 is the length of "Message ". In "Message net/1.msg: ..." the colon is at 17, so 17 - 8
        // = 9 characters give the key "net/1.msg".
        if (line.rfind("Message ", 0) == 0) current = line.substr(8, line.find(':') - 8);
        const size_t at = line.find("would ");
        // Lines before the first header are dropped, and a message without a verdict gets no key,
        // so the size of the map counts only messages with verdicts.
        if (!current.empty() && at != std::string::npos) by[current].push_back(line.substr(at));
    }
    return by;
}

// "would route via A, flavour F, into PATH": PATH.
std::string RouteTarget(const std::string& verdict) {
    // ", into " is 7 characters long. A verdict without it gives "", which the caller must reject
    // before it looks for the file.
    const size_t into = verdict.find(", into ");
    return into == std::string::npos ? "" : verdict.substr(into + 7);
}

// GoogleTest builds a new fixture for each test, so no test sees files left by another.
class Explain : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "net");
        fs::create_directories(dir_ / "arc");
        WriteFile(dir_ / "pondel.cfg", kConfig);
        WriteFile(dir_ / "r.tpl", "Report for @ToName\n");
        WriteFile(dir_ / "net/1.msg", Stored("Node", {5030, 7}, "hello", "Routed by the net rule."));
        WriteFile(dir_ / "net/2.msg", Stored("Archive", {5020, 1}, "keep", "Kept for later."));
        WriteFile(dir_ / "net/3.msg", Stored("Other", {5040, 3}, "report 1", "A report."));
    }
    TempDir dir_;
};

TEST_F(Explain, VerdictMatchesTheRealRun) {
    const auto before = Snapshot(dir_.path());
    RunResult explained = RunPondel(dir_.path(), {"--explain", "net", "-c", "pondel.cfg"}, kFixedClock);
    ASSERT_EQ(explained.exitCode, 0) << explained.out;
    EXPECT_EQ(Snapshot(dir_.path()), before) << "the dry run changed files";

    const auto verdicts = Verdicts(explained.out);
    // ASSERT rather than EXPECT on the sizes: the at() and [] below need these entries to exist.
    ASSERT_EQ(verdicts.size(), 3u) << explained.out;
    // The net rule: Crash via the hub; the mask verdicts name the field that failed elsewhere.
    ASSERT_EQ(verdicts.at("net/1.msg").size(), 2u) << explained.out;
    // rfind(..., 0) == 0 tests the start only; the path after "into" is checked against the real
    // run below.
    EXPECT_EQ(verdicts.at("net/1.msg")[0].rfind("would route via 2:5030/1, flavour Crash, into ", 0), 0u);
    EXPECT_EQ(verdicts.at("net/1.msg")[1], "would leave its base");
    // Comes from net/2.msg, the one sample addressed to 2:5020/1.
    EXPECT_NE(explained.out.find("no match: to address is '2:5020/1', the mask wants '2:5030/*"),
              std::string::npos) << explained.out;
    ASSERT_EQ(verdicts.at("net/2.msg").size(), 1u) << explained.out;
    EXPECT_EQ(verdicts.at("net/2.msg")[0], "would move the message to base 'arc/'");
    // A "*" group goes on: the report is written, then the catch-all routes it Hold.
    ASSERT_EQ(verdicts.at("net/3.msg").size(), 3u) << explained.out;
    EXPECT_EQ(verdicts.at("net/3.msg")[2], "would leave its base");
    EXPECT_EQ(verdicts.at("net/3.msg")[0], "would write file 'report.txt':");
    EXPECT_NE(explained.out.find("| Report for Other\n"), std::string::npos) << explained.out;
    EXPECT_EQ(verdicts.at("net/3.msg")[1].rfind("would route via 2:5040/3, flavour Hold, into ", 0), 0u);

    // Starts from the same files, since the snapshot was equal, and with the same clock, so a name
    // made from the time would agree with the explained one.
    RunResult run = RunPondel(dir_.path(), {"-c", "pondel.cfg"}, kFixedClock);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    for (const char* message : {"net/1.msg", "net/3.msg"}) {
        // The route verdict is [0] for net/1.msg but [1] for net/3.msg, where the report comes
        // first. The std::string makes this compare text, not pointers.
        const std::string bundle = RouteTarget(verdicts.at(message)[message == std::string("net/1.msg") ? 0 : 1]);
        ASSERT_FALSE(bundle.empty());
        EXPECT_TRUE(PathExists(dir_ / bundle)) << message << " not in " << bundle;
    }
    EXPECT_EQ(ReadMsgDir(dir_ / "arc").size(), 1u);
    EXPECT_TRUE(PathExists(dir_ / "report.txt"));
    // Empty because two messages were routed and one was moved to arc.
    EXPECT_TRUE(FilesIn(dir_ / "net", ".msg").empty());
}

TEST_F(Explain, OneFileAndMissingPath) {
    RunResult one = RunPondel(dir_.path(), {"--explain", "net/2.msg"}, kFixedClock);
    EXPECT_EQ(one.exitCode, 0) << one.out;
    EXPECT_EQ(Verdicts(one.out).size(), 1u) << one.out;
    // A path that does not exist and a missing argument both have to end with exit code 2.
    RunResult none = RunPondel(dir_.path(), {"--explain", "nothing"}, kFixedClock);
    EXPECT_EQ(none.exitCode, 2) << none.out;
    RunResult usage = RunPondel(dir_.path(), {"--explain"});
    EXPECT_EQ(usage.exitCode, 2);
}

}  // namespace
