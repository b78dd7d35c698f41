// Whole runs of the program against the real peers: crashmail tosses the
// bundles a routing run leaves, binkd carries them with their files, and a
// link that binkd holds is skipped while the others are routed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "ftndata.h"
#include "peers.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// The real program in dir with the configuration text; its console output.
std::string RunPondelIn(const std::string& dir, const std::string& config, int* rc) {
    // The shell changes into dir before the program starts, so relative names in the
    // configuration, such as ScanDir "net", are looked up there.
    WriteFile(dir + "/pondel.cfg", config);
    return Shell("cd " + Quote(dir) + " && " + Quote(PONDEL_BIN) + " -c pondel.cfg", rc);
}

// One stored message written by the peers' own tool.
struct Spec {
    std::string file, from, to, orig, dest, subject, attr, body;
    std::vector<std::string> kludges;
};

// A failing ASSERT_EQ here ends only this function. The failure is recorded, but the calling test
// goes on with its next statement.
void MakeMsg(const Spec& s) {
    // The date is fixed so that it can be compared after tossing. Its 19 characters and a NUL fill
    // the 20-byte date field.
    std::vector<std::string> args = {"mkmsg", s.file, "--from", s.from, "--to", s.to, "--orig", s.orig,
                                     "--dest", s.dest, "--subj", s.subject, "--attr", s.attr, "--body", s.body,
                                     "--date", "13 Mar 24  11:00:00"};
    for (const std::string& k : s.kludges) args.insert(args.end(), {"--kludge", k});
    int rc = -1;
    std::string out = FtnFile(args, &rc);
    ASSERT_EQ(rc, 0) << out;
}

}  // namespace

// Four messages are written and parsed, then routed into bundles, tossed by crashmail into a
// second node's netmail and parsed again. The parsed copies from before and after are compared
// field by field.
TEST(RoutePeers, CrashmailTossesARoutingRunWithEveryField) {
    if (!HaveCrashmail() || !HavePython()) GTEST_SKIP() << "crashmail or python3 is missing";
    TempDir tmp;
    const std::string net = tmp / "net";
    fs::create_directories(net);
    // Subjects must stay distinct, because the comparison below finds the original by subject. The
    // 71 letters S and a NUL fill the 72-byte subject field exactly.
    const std::vector<Spec> specs = {
        {net + "/2.msg", "Sysop One", "Node Two", "2:5020/1", "2:5020/2", "to a node", "PVT,LOCAL,KILL",
         "First line.\\nSecond line.", {"REPLY: 2:5020/2 87654321"}},
        {net + "/3.msg", "Point Seven", "Point Five", "2:5020/1.7", "2:5020/2.5", "point to point",
         "PVT,LOCAL,CRASH", "From a point.", {}},
        {net + "/4.msg", "Sysop One", "Far Away", "2:5020/1", "3:633/280", "other zone", "LOCAL,HOLD",
         "Across zones.", {}},
        {net + "/5.msg", "Sysop One", "", "2:5020/1", "2:5020/2", std::string(71, 'S'), "PVT,LOCAL,RRQ",
         "Empty recipient name and the longest subject.", {}},
    };
    for (const Spec& s : specs) MakeMsg(s);
    std::vector<MsgFile> sent;
    // The messages are read before the run, because a successful run removes them from net.
    for (const Spec& s : specs) sent.push_back(ReadMsgFile(s.file));

    int rc = -1;
    std::string out = RunPondelIn(tmp.path(),
                                  "Address: 2:5020/1\nLogLevel: 2\nOutbound: \"out\"\n"
                                  "ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal %\n",
                                  &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_TRUE(FilesIn(net, ".msg").empty()) << out;

    const std::string toss = tmp / "toss";
    fs::create_directories(toss);
    // 2.msg and 5.msg go to the same node and share one bundle, so four messages leave three.
    EXPECT_EQ(CollectBundles(tmp.path(), toss), 3);  // 2:5020/2, 2:5020/2.5, 3:633/280
    const std::string node = tmp / "node";
    CrashmailNode(node, "2:5020/2");
    std::string tossed = CrashmailToss(node, toss);
    std::vector<std::string> stored = FilesIn(node + "/netmail", ".msg");
    // The loop below walks only what was stored, so the count is what catches a lost message.
    ASSERT_EQ(stored.size(), specs.size()) << tossed;

    for (const std::string& name : stored) {
        MsgFile got = ReadMsgFile(node + "/netmail/" + name);
        // File names given by crashmail need not match the original numbers, so the subject is the
        // key.
        auto it = std::find_if(sent.begin(), sent.end(), [&](const MsgFile& s) { return s.subject == got.subject; });
        ASSERT_NE(it, sent.end()) << got.subject;
        const MsgFile& want = *it;
        SCOPED_TRACE(want.subject);
        EXPECT_EQ(got.fromName, want.fromName);
        EXPECT_EQ(got.toName, want.toName);
        EXPECT_EQ(got.date, want.date);
        EXPECT_EQ(got.origNet, want.origNet);
        EXPECT_EQ(got.origNode, want.origNode);
        EXPECT_EQ(got.destNet, want.destNet);
        EXPECT_EQ(got.destNode, want.destNode);
        // crashmail drops Local and marks what it tossed Sent
        EXPECT_EQ(got.attr, (want.attr & ~0x0100u) | 0x0008u);
        // the body, every kludge (zones and points travel in them) and our Via line
        const std::string body = want.text.substr(want.text.rfind('\x01'));
        // body starts at the last kludge, and what follows that line's CR is the plain text. The
        // message needs at least one 0x01 byte: without it rfind gives npos and substr throws.
        EXPECT_NE(got.text.find(body.substr(body.find('\r') + 1)), std::string::npos) << got.text;
        // The CR is part of the search, so a longer line that merely starts with the same kludge
        // does not count.
        for (const std::string& k : KludgeLines(want.text))
            EXPECT_NE(got.text.find(k + "\r"), std::string::npos) << k << "\n" << got.text;
        EXPECT_NE(got.text.find("\x01Via 2:5020/1 Pondel"), std::string::npos) << got.text;
    }
}

// The program writes straight into node A's outbound, so binkd finds the bundle and the file list
// where it looks for them. After the session node B's inbound is tossed by crashmail to count the
// messages.
TEST(RoutePeers, BinkdCarriesWhatARoutingRunLeft) {
    if (!HaveBinkd() || !HaveCrashmail() || !HavePython()) GTEST_SKIP() << "binkd, crashmail or python3 is missing";
    TempDir tmp;
    const std::string pair = tmp / "pair";
    ASSERT_EQ(BinkdPair("setup", pair), 0);
    const std::string files = tmp / "files";
    fs::create_directories(files);
    WriteFile(files + "/keep.txt", "kept after sending\n");
    WriteFile(files + "/kill.txt", "deleted after sending\n");
    WriteFile(files + "/trunc.txt", "truncated after sending\n");
    const std::string net = tmp / "net";
    fs::create_directories(net);
    struct Attach {
        const char* name;
        const char* flags;  // FLAGS kludge, "" for none
    } attaches[] = {{"keep.txt", ""}, {"kill.txt", "FLAGS KFS"}, {"trunc.txt", "FLAGS TFS"}};
    int n = 2;
    for (const Attach& a : attaches) {
        // The subject carries the full path of the attached file. n gives 2.msg to 4.msg here,
        // which leaves 5.msg free for the plain message.
        Spec s{net + "/" + std::to_string(n++) + ".msg", "Sysop One", "Sysop Two", "2:5020/1", "2:5020/2",
               files + "/" + a.name, "PVT,LOCAL,FILE", "File attached.", {}};
        if (*a.flags) s.kludges.push_back(a.flags);
        MakeMsg(s);
    }
    MakeMsg({net + "/5.msg", "Sysop One", "Sysop Two", "2:5020/1", "2:5020/2", "plain", "PVT,LOCAL", "No file.", {}});

    int rc = -1;
    std::string out = RunPondelIn(tmp.path(),
                                  "Address: 2:5020/1\nLogLevel: 2\nOutbound: \"" + pair + "/a/outbound\"\n"
                                  "ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Crash 2:5020/2\n",
                                  &rc);
    ASSERT_EQ(rc, 0) << out;
    // The name is net and node in hexadecimal: 5020 is 139c and node 2 is 0002. The c in .cut and
    // .clo is the crash flavour asked for by the Action line; .cut holds the messages and .clo
    // lists the files.
    EXPECT_TRUE(PathExists(pair + "/a/outbound/139c0002.cut")) << out;
    EXPECT_TRUE(PathExists(pair + "/a/outbound/139c0002.clo")) << out;

    std::string log;
    EXPECT_EQ(BinkdPair("run", pair, "2:5020/2", &log), 0) << log;
    const std::string in = pair + "/b/inbound";
    EXPECT_EQ(ReadFile(in + "/keep.txt"), "kept after sending\n");
    EXPECT_EQ(ReadFile(in + "/kill.txt"), "deleted after sending\n");
    EXPECT_EQ(ReadFile(in + "/trunc.txt"), "truncated after sending\n");
    // The sender's copies show what each flag did: no flag keeps the file, KFS deletes it, and TFS
    // leaves the name with no bytes.
    EXPECT_EQ(ReadFile(files + "/keep.txt"), "kept after sending\n");
    EXPECT_FALSE(PathExists(files + "/kill.txt"));
    ASSERT_TRUE(PathExists(files + "/trunc.txt"));
    EXPECT_EQ(ReadFile(files + "/trunc.txt"), "");

    const std::string node = tmp / "cm";
    CrashmailNode(node, "2:5020/2");
    std::string tossed = CrashmailToss(node, in);
    // Three attaches and the plain message make four.
    EXPECT_EQ(FilesIn(node + "/netmail", ".msg").size(), 4u) << tossed;
}

// The program and binkd share node B's outbound. A client that logs in and then falls silent keeps
// binkd's session open, and with it the busy flag, while the program runs. Mail for that link must
// wait and mail for node 3 must go.
TEST(RoutePeers, LinkHeldByBinkdIsBusyAndTheNextLinkIsRouted) {
    if (!HaveBinkd() || !HavePython()) GTEST_SKIP() << "binkd or python3 is missing";
    TempDir tmp;
    const std::string pair = tmp / "pair";
    ASSERT_EQ(BinkdPair("setup", pair), 0);
    const int port = std::stoi(ReadFile(pair + "/port"));
    // We are node B (2:5020/2); binkd answers A's call and holds 139c0001.bsy.
    const std::string out = pair + "/b/outbound";
    const std::string net = tmp / "net";
    fs::create_directories(net);
    MakeMsg({net + "/2.msg", "Sysop Two", "Sysop One", "2:5020/2", "2:5020/1", "to the held link", "PVT,LOCAL",
             "Waits.", {}});
    MakeMsg({net + "/3.msg", "Sysop Two", "Sysop Three", "2:5020/2", "2:5020/3", "to another link", "PVT,LOCAL",
             "Goes.", {}});
    // The bytes are kept to show later that the skipped message was not touched at all.
    const std::string waiting = ReadFile(net + "/2.msg");

    pid_t binkd = StartBinkd({"-s", pair + "/b/binkd.cfg"}, pair + "/b/stdout");
    // A connection made before binkd listens would be refused, so its output is polled for about
    // five seconds.
    WaitFor([&] { return ReadFile(pair + "/b/stdout").find("listen on") != std::string::npos; }, 50);
    int fd = StalledClient(port, "2:5020/1@fidonet", "pairpw");
    const bool held = WaitFor([&] { return PathExists(out + "/139c0001.bsy"); }, 100);
    std::string console;
    // Without the flag the run would prove nothing, so it is left out and the ASSERT_TRUE below
    // reports the failure.
    if (held) {
        int rc = -1;
        console = RunPondelIn(tmp.path(),
                              "Address: 2:5020/2\nLogLevel: 2\nOutbound: \"pair/b/outbound\"\n"
                              "ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal %\n",
                              &rc);
        EXPECT_EQ(rc, 0) << console;
        EXPECT_TRUE(PathExists(out + "/139c0001.bsy"));  // binkd's flag stays binkd's
    }
    // Clean-up comes before the fatal check on held, since a failing ASSERT returns from the test
    // and would leave the process and the socket behind.
    StopBinkd(binkd);
    if (fd >= 0) close(fd);
    ASSERT_TRUE(held) << ReadFile(pair + "/b/stdout");

    EXPECT_NE(console.find("2:5020/1 is Busy now.\n"), std::string::npos) << console;
    EXPECT_EQ(ReadFile(net + "/2.msg"), waiting);
    // No bundle may appear for the held link, while node 3 gets its .out file and its own busy
    // flag is gone after the run.
    EXPECT_FALSE(PathExists(out + "/139c0001.out"));
    EXPECT_FALSE(PathExists(net + "/3.msg"));
    EXPECT_TRUE(PathExists(out + "/139c0003.out"));
    EXPECT_FALSE(PathExists(out + "/139c0003.bsy"));
}
