// Route and Poll in whole runs: where mail goes, what is logged, what
// stays in the base, and which answers of the outbound stop the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ftndata.h"
#include "run_pondel.h"

namespace fs = std::filesystem;

namespace {

// The enum is unscoped so that its bits combine with | and pass straight into the unsigned
// attribute word: kPvt | kLocal gives 0x101, and kKill added to it gives 0x181.
enum Attr : unsigned { kPvt = 0x1, kFile = 0x10, kKill = 0x80, kLocal = 0x100 };

// Has to stay an aggregate, as the cases below fill it from brace lists such as {2, 345, 6, 7}.
// Point 0 stands for the node itself.
struct AddrParts {
    unsigned zone, net, node, point;
    std::string Text() const {
        std::string t = std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
        // Point 0 is left out: {2, 345, 6, 0} gives "2:345/6" and {2, 345, 6, 7} gives
        // "2:345/6.7", the forms expected in the log lines.
        return point ? t + "." + std::to_string(point) : t;
    }
};

// One FTS-0001 stored message from 2:5020/1 with INTL, point and MSGID kludges.
std::string StoredMsg(const AddrParts& to, const std::string& subject, unsigned attr = kPvt | kLocal,
                      const AddrParts& from = {2, 5020, 1, 0}) {
    // The header fields take only net and node, so zone and point travel in the text. INTL is
    // built with point 0 on both sides because the points have kludges of their own below. A
    // message to 2:345/6.7 starts with "INTL 2:345/6 2:5020/1" and then gets "TOPT 7".
    MsgFile m = {.fromName = "Sysop One",
                 .toName = "Node Two",
                 .subject = subject,
                 .date = "13 Mar 24  11:00:00",
                 .origNet = from.net,
                 .origNode = from.node,
                 .destNet = to.net,
                 .destNode = to.node,
                 .attr = attr,
                 .text = "\x01INTL " + AddrParts{to.zone, to.net, to.node, 0}.Text() + " " +
                         AddrParts{from.zone, from.net, from.node, 0}.Text() + "\r"};
    // The literal is split because F is a hex digit: in one piece, "\x01F" would be read as the
    // single character 0x1F. TOPT needs no split, as T is no hex digit.
    if (from.point) m.text += "\x01" "FMPT " + std::to_string(from.point) + "\r";
    if (to.point) m.text += "\x01TOPT " + std::to_string(to.point) + "\r";
    m.text += "\x01MSGID: " + from.Text() + " 12345678\r";
    // The body repeats the subject, so a test finds out which message went into a bundle by
    // looking for "Body of first." and the like.
    m.text += "Body of " + subject + ".\r";
    return MsgFileBytes(m);
}

// Busy flags anywhere below dir.
int BusyFlags(const std::string& dir) {
    // The search has to go below dir itself, because links of points and of other zones keep their
    // files in directories of their own. Only the lower-case extension is counted.
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".bsy") ++n;
    return n;
}

class RouteRun : public PondelRunTest {
protected:
    // Settings common to all tests here. Our own address is in zone 2, which decides when the
    // outbound directory gets a zone suffix.
    RouteRun() : PondelRunTest("Address: 2:5020/1\nLogLevel: 2\nOutbound: \"out\"\n") {}
    void SetUp() override {
        fs::create_directories(dir_ / "net");
        fs::create_directories(dir_ / "out");
    }
    // Takes finished bytes, so that a test can keep them and later compare the file in the base
    // with them byte for byte.
    void Msg(const std::string& name, const std::string& bytes) { Put("net/" + name, bytes); }
};

}  // namespace

// ---- The via address and the link's files ----

struct ViaCase {
    // Becomes part of the test name through the lambda at the instantiation, so it may hold only
    // letters and digits, and no two cases may share it.
    const char* name;
    AddrParts to;
    const char* action;  // after "Action: Route "
    const char* via;
    // Path below the test directory. It depends on the via address and on the flavour named in the
    // action, not on the destination of the message.
    const char* bundle;
};

class RouteVia : public RouteRun, public ::testing::WithParamInterface<ViaCase> {};

TEST_P(RouteVia, RoutesThroughTheWorkedOutAddress) {
    const ViaCase& c = GetParam();
    Msg("2.msg", StoredMsg(c.to, "routed"));
    RunResult r = Run(std::string("ScanDir: \"net\"\nMask: * * * * * *\nAction: Route ") + c.action + "\n");
    // The line end behind the via address is part of the check: without it an expected "2:345/6"
    // would also be found in "2:345/6.7".
    EXPECT_TRUE(Contains(r.out, "Route message from 2:5020/1 to " + c.to.Text() + " via " + c.via + "\n")) << r.out;
    ASSERT_TRUE(Exists(c.bundle)) << r.out;
    const std::string bundle = File(c.bundle);
    EXPECT_TRUE(Contains(bundle, "Body of routed.")) << c.bundle;
    // our Via line is added whatever SetViaAlways says
    EXPECT_TRUE(Contains(bundle, "\x01Via 2:5020/1 Pondel")) << c.bundle;
    EXPECT_FALSE(Exists("net/2.msg"));  // KillRoutedMessage: Always by default
    EXPECT_EQ(BusyFlags(dir_.path()), 0) << "busy flag left behind";
}

// The file names are net and node as four hex digits each: 345 is 0x159 and node 6 is 0x0006,
// hence 01590006. A point gets the directory 01590006.pnt with its number in eight digits. Zone 3
// is not our own, so its files go to out.003, where 633 and 280 give 02790118. The flavour sets
// the first letter of the extension: o, c, h or d.
INSTANTIATE_TEST_SUITE_P(
    Addresses, RouteVia,
    ::testing::Values(
        ViaCase{"PercentKeepsThePoint", {2, 345, 6, 7}, "Normal %", "2:345/6.7", "out/01590006.pnt/00000007.out"},
        ViaCase{"PercentZeroGoesToTheNode", {2, 345, 6, 7}, "Crash %.0", "2:345/6", "out/01590006.cut"},
        ViaCase{"PlainAddressWhateverTheDestination", {2, 345, 6, 7}, "Hold 2:345/0", "2:345/0", "out/01590000.hut"},
        ViaCase{"PercentToAnotherZone", {3, 633, 280, 0}, "Direct %", "3:633/280", "out.003/02790118.dut"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Poll ----

TEST_F(RouteRun, PollMakesAnEmptyFlowFileAndKeepsTheMessage) {
    // The destination is a point, so that %.0 and % lead to two different links in one run.
    Msg("2.msg", StoredMsg({2, 345, 6, 7}, "poll"));
    // Both polls are worked out from the same message, which must therefore outlive the first
    // action. The flavours show in the extension: Crash makes a .clo and Hold a .hlo.
    RunResult r = Run("ScanDir: \"net\"\nMask: * * * * * *\nAction: Poll Crash %.0\nAction: Poll Hold %\n");
    EXPECT_TRUE(Contains(r.out, "Poll 2:345/6\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Poll 2:345/6.7\n")) << r.out;
    ASSERT_TRUE(Exists("out/01590006.clo"));
    // The file has to exist and be empty. The assertion before it tells an empty file from a
    // missing one.
    EXPECT_EQ(File("out/01590006.clo"), "");
    EXPECT_TRUE(Exists("out/01590006.pnt/00000007.hlo"));
    EXPECT_TRUE(Exists("net/2.msg"));
    // The link is flagged only for the time of the poll; a flag that stayed would block the link
    // for later runs.
    EXPECT_FALSE(Exists("out/01590006.bsy"));
}

// Three links in a chain: a flow file with content, a busy link, and an action behind both that
// shows that neither ends the run.
TEST_F(RouteRun, PollLeavesAnExistingFlowFileAndSkipsABusyLink) {
    Msg("2.msg", StoredMsg({2, 345, 6, 0}, "poll"));
    Put("out/01590006.flo", "^/tmp/file.zip\r\n");
    // The content is not what a Pondel run writes into its flags, so the link counts as held by
    // another program.
    Put("out/01590007.bsy", "mailer");
    RunResult r = Run("ScanDir: \"net\"\nMask: * * * * * *\nAction: Poll Normal 2:345/6\n"
                      "Action: Poll Normal 2:345/7\nAction: Display \"next action\"\n");
    EXPECT_EQ(File("out/01590006.flo"), "^/tmp/file.zip\r\n");
    // One search string covers both lines, which proves that the next action follows the busy
    // answer directly.
    EXPECT_TRUE(Contains(r.out, "2:345/7 is Busy now.\nnext action\n")) << r.out;
    EXPECT_FALSE(Exists("out/01590007.flo"));
    // The flag belongs to the other program, so it must be neither removed nor rewritten.
    EXPECT_EQ(File("out/01590007.bsy"), "mailer");
}

// ---- Answers of the outbound that skip a message ----

struct SkipCase {
    const char* name;
    // Null and "" are different cases: null leaves the bundle out and puts a busy flag there,
    // while "" makes an existing bundle of zero bytes.
    const char* bundle;         // what lies in out/01590006.out before the run (null: a busy flag)
    const char* config;         // extra settings
    const char* line;           // the line about the first message, "" when it is routed
};

class RouteSkip : public RouteRun, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(RouteSkip, SkippedMessageStaysAndTheNextOneIsRouted) {
    const SkipCase& c = GetParam();
    // Kept for the byte comparison below, which would notice a changed attribute as well as a
    // missing file.
    const std::string first = StoredMsg({2, 345, 6, 0}, "first");
    Msg("2.msg", first);
    // Goes to another link, node 7, so that its way is free whatever blocks node 6.
    Msg("3.msg", StoredMsg({2, 345, 7, 0}, "second"));
    if (c.bundle == nullptr)
        Put("out/01590006.bsy", "held");
    else
        Put("out/01590006.out", c.bundle);
    // The extra setting stands before the first ScanDir, so it applies to the run as a whole and
    // not to one section.
    RunResult r = Run(std::string(c.config) + "ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal %\n");
    // An empty expected line marks the case in which the first message is routed after all; here
    // that is the one with AddToNullPkt.
    if (*c.line) {
        EXPECT_TRUE(Contains(r.out, c.line)) << r.out;
        EXPECT_EQ(File("net/2.msg"), first);  // neither deleted nor marked
        // The bundle must be left as it was found. With a busy link there was none, and the null
        // pointer has to be replaced before the comparison because a string cannot be compared
        // with it.
        EXPECT_EQ(File("out/01590006.out"), c.bundle ? c.bundle : "");
    } else {
        EXPECT_FALSE(Exists("net/2.msg"));
        EXPECT_TRUE(Contains(File("out/01590006.out"), "Body of first."));
    }
    // Checked in each case: a skipped message must not keep the next one in the base.
    EXPECT_FALSE(Exists("net/3.msg"));
    EXPECT_TRUE(Contains(File("out/01590007.out"), "Body of second."));
    if (c.bundle == nullptr) {
        EXPECT_EQ(File("out/01590006.bsy"), "held");
    }
}

// "not a packet" is shorter than the 58 bytes of a packet header. The digits are longer than that,
// so their length alone does not give them away and the content has to be looked at. The "?UT" is
// literal text of the log line.
INSTANTIATE_TEST_SUITE_P(
    Answers, RouteSkip,
    ::testing::Values(
        SkipCase{"BusyLink", nullptr, "", "2:345/6 is Busy now.\n"},
        SkipCase{"NullBundle", "", "", "?UT file for address 2:345/6 is null size. Message net/2.msg skipped.\n"},
        SkipCase{"NullBundleWithAddToNullPkt", "", "AddToNullPkt\n", ""},
        SkipCase{"ShortBundle", "not a packet", "",
                 "?UT file for address 2:345/6 is invalid. Message net/2.msg skipped.\n"},
        SkipCase{"GarbageBundle", "0123456789012345678901234567890123456789012345678901234567890123456789", "",
                 "?UT file for address 2:345/6 is invalid. Message net/2.msg skipped.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Answers that stop the run ----

struct StopCase {
    const char* name;
    const char* blocked;  // made a directory, so that it cannot be written
    unsigned attr;
    const char* action;
    const char* line;
};

class RouteStop : public RouteRun, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RouteStop, FailureStopsTheWholeRun) {
    const StopCase& c = GetParam();
    // The file really exists, so that the attachment case fails at the flow file and not at the
    // lookup of the attached file.
    Put("files/a.zip", "data");
    // With the file attribute the subject is the list of attached files, so it has to be a path
    // there. In the other cases it is plain text.
    const std::string subject = c.attr & kFile ? dir_ / "files/a.zip" : std::string("first");
    const std::string first = StoredMsg({2, 345, 6, 0}, subject, c.attr);
    Msg("2.msg", first);
    Msg("3.msg", StoredMsg({2, 345, 7, 0}, "second"));
    // A second section with a good message and a free link: it would be routed if only the first
    // section were given up.
    fs::create_directories(dir_ / "net2");
    Put("net2/2.msg", StoredMsg({2, 345, 8, 0}, "third"));
    // A directory in the place of the file makes writing fail for root too, whom missing write
    // permission would not stop.
    fs::create_directories(dir_ / c.blocked);
    RunResult r = Run(std::string("ScanDir: \"net\"\nMask: * * * * * *\nAction: ") + c.action +
                          "\nScanDir: \"net2\"\nMask: * * * * * *\nAction: Route Normal %\n",
                      1);
    EXPECT_TRUE(Contains(r.out, c.line)) << r.out;
    // The message that failed stays byte for byte, so a later run can send it.
    EXPECT_EQ(File("net/2.msg"), first);
    EXPECT_TRUE(Exists("net/3.msg"));  // the rest of the base is not read
    EXPECT_FALSE(Contains(r.out, "Scanning message base net2/")) << r.out;
    EXPECT_TRUE(Exists("net2/2.msg"));
    EXPECT_FALSE(Exists("out/01590007.out"));
    // The flag has to go on the way out of a failure as well, or the link would stay busy after
    // the run has ended.
    EXPECT_FALSE(Exists("out/01590006.bsy"));
    // a message whose files cannot be listed is not sent without them
    if (fs::is_regular_file(dir_ / "out/01590006.out")) {
        // Where the bundle path was made a directory the check above skips this. In the other two
        // cases a bundle may have been started, but it must hold no message.
        EXPECT_FALSE(Contains(File("out/01590006.out"), "Body of"));
    }
}

// Each case blocks one file that its action has to write: the bundle, the flow file for an
// attachment, and the flow file of a poll. The last two block the same path and differ in the
// action and its log line.
INSTANTIATE_TEST_SUITE_P(
    Answers, RouteStop,
    ::testing::Values(
        StopCase{"BundleCannotBeWritten", "out/01590006.out", kPvt | kLocal, "Route Normal %",
                 "Error routing message net/2.msg to 2:345/6\n"},
        StopCase{"FlowFileCannotBeWritten", "out/01590006.flo", kPvt | kLocal | kFile, "Route Normal %",
                 "Error routing files attached to message net/2.msg to 2:345/6\n"},
        StopCase{"PollFlowFileCannotBeMade", "out/01590006.flo", kPvt | kLocal, "Poll Normal %",
                 "Error generating poll to 2:345/6\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- KillRoutedMessage and the traffic log ----

struct KillCase {
    const char* name;
    const char* setting;
    unsigned attr;
    // False also means that the file is compared with what was stored, so a message that was kept
    // but altered fails.
    bool deleted;
};

class RouteKill : public RouteRun, public ::testing::WithParamInterface<KillCase> {};

TEST_P(RouteKill, DeletesAsConfiguredAfterTheTrafficRecord) {
    const KillCase& c = GetParam();
    const std::string stored = StoredMsg({2, 345, 6, 0}, "kill", c.attr);
    Msg("2.msg", stored);
    Run(std::string(c.setting) + "TrafficLog: \"traffic.log\"\nScanDir: \"net\"\nMask: * * * * * *\n"
        "Action: Route Normal %\n");
    EXPECT_TRUE(Contains(File("out/01590006.out"), "Body of kill."));
    EXPECT_EQ(Exists("net/2.msg"), !c.deleted);
    if (!c.deleted) {
        EXPECT_EQ(File("net/2.msg"), stored);  // kept as it was, no Via written back
    }
    // Read whether or not the message was deleted: the record belongs to the routing, not to the
    // deletion.
    const std::string traffic = File("traffic.log");
    // The 12:00:00 here is not the date of the message, which StoredMsg sets to 11:00:00.
    EXPECT_TRUE(Contains(traffic, "-------------------- Packed on 13 Mar 2024 12:00:00 --------------------\n"))
        << traffic;
    EXPECT_TRUE(Contains(traffic, "Subj : kill\n"));
    EXPECT_TRUE(Contains(traffic, "Via  : 2:345/6\n"));
}

// With Flag the message's own kKill bit decides: 0x181 is deleted and 0x101 is kept. Never keeps
// the message even with that bit set.
INSTANTIATE_TEST_SUITE_P(
    Settings, RouteKill,
    ::testing::Values(KillCase{"DefaultIsAlways", "", kPvt | kLocal, true},
                      KillCase{"Always", "KillRoutedMessage: Always\n", kPvt | kLocal, true},
                      KillCase{"FlagWithKillSent", "KillRoutedMessage: Flag\n", kPvt | kLocal | kKill, true},
                      KillCase{"FlagWithoutKillSent", "KillRoutedMessage: Flag\n", kPvt | kLocal, false},
                      KillCase{"Never", "KillRoutedMessage: Never\n", kPvt | kLocal | kKill, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- @BeforeRoute, @AfterRoute and the routed-via text ----

TEST_F(RouteRun, SectionsSeeTheViaAddressWhichIsEmptiedAfterThem) {
    // The destination is the point 2:345/6.7 while the route uses %.0, so the via text 2:345/6
    // cannot be mistaken for the destination.
    Msg("2.msg", StoredMsg({2, 345, 6, 7}, "hooks"));
    Put("before.tpl", "before=@MsgRoutedVia\n");
    Put("after.tpl", "after=@MsgRoutedVia @Subject\n");
    Put("group.tpl", "group=@MsgRoutedVia\n");
    // The two named sections run from inside the Route action and append to the same file as the
    // action after it, so the order of lines in seen.txt is the order in which things happened.
    RunResult r = Run("ScanDir: @BeforeRoute\nMask: * * * * * *\nAction: AppendToFile \"before.tpl\" \"seen.txt\"\n"
                      "ScanDir: @AfterRoute\nMask: * * * * * *\nAction: AppendToFile \"after.tpl\" \"seen.txt\"\n"
                      "ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal %.0\n"
                      "Action: AppendToFile \"group.tpl\" \"seen.txt\"\n");
    // the message was deleted from the base before @AfterRoute, but is still in memory
    EXPECT_EQ(File("seen.txt"), "before=2:345/6\nafter=2:345/6 hooks\ngroup=\n");
    const size_t before = r.out.find(" Execute 'BeforeRoute' ScanDir.\n");
    const size_t after = r.out.find(" Execute 'AfterRoute' ScanDir.\n");
    // npos is the largest size_t, so a missing second line would pass the order check below. Both
    // positions are therefore made sure of first.
    ASSERT_NE(before, std::string::npos) << r.out;
    ASSERT_NE(after, std::string::npos) << r.out;
    // Needs no such check: if the route line is missing, find returns npos, which is not less than
    // before.
    EXPECT_LT(r.out.find("Route message from 2:5020/1 to 2:345/6.7 via 2:345/6\n"), before);
    EXPECT_LT(before, after);
    EXPECT_FALSE(Exists("net/2.msg"));
}

TEST_F(RouteRun, WithoutSectionsTheViaTextStaysForLaterActions) {
    Msg("2.msg", StoredMsg({2, 345, 6, 7}, "nohooks"));
    Put("group.tpl", "group=@MsgRoutedVia\n");
    RunResult r = Run("ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal %\n"
                      "Action: AppendToFile \"group.tpl\" \"seen.txt\"\n");
    // The counterpart of the test above: there the text was empty by now, here nothing has emptied
    // it.
    EXPECT_EQ(File("seen.txt"), "group=2:345/6.7\n");
    EXPECT_FALSE(Contains(r.out, "Execute '")) << r.out;
}

// The via address is worked out and @BeforeRoute is run before the link is found busy; what
// follows a successful routing does not happen.
TEST_F(RouteRun, BusyLinkRunsBeforeRouteButNotAfterRoute) {
    Msg("2.msg", StoredMsg({2, 345, 6, 0}, "busy"));
    // An empty flag holds the link too, although it names no owner.
    Put("out/01590006.bsy", "");
    Put("before.tpl", "before=@MsgRoutedVia\n");
    Put("after.tpl", "after=@MsgRoutedVia\n");
    RunResult r = Run("TrafficLog: \"traffic.log\"\n"
                      "ScanDir: @BeforeRoute\nMask: * * * * * *\nAction: AppendToFile \"before.tpl\" \"seen.txt\"\n"
                      "ScanDir: @AfterRoute\nMask: * * * * * *\nAction: AppendToFile \"after.tpl\" \"seen.txt\"\n"
                      "ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal %\n");
    // The exact comparison also proves that the @AfterRoute template added nothing.
    EXPECT_EQ(File("seen.txt"), "before=2:345/6\n");
    EXPECT_TRUE(Contains(r.out, "2:345/6 is Busy now.\n")) << r.out;
    // Nothing was packed, so there must be no record of it.
    EXPECT_FALSE(Exists("traffic.log"));
    EXPECT_TRUE(Exists("net/2.msg"));
}

// ---- Attached files and the FileInbound in force ----

TEST_F(RouteRun, AttachedFilesAreLookedForInTheSectionsFileInbound) {
    for (const char* f : {"in/global.zip", "in/outside.zip", "in2/local.zip", "in2/other.zip"})
        Put(f, "data");
    // The expected lines hold full paths, so links in the path of the temporary directory are
    // resolved first.
    const std::string root = fs::canonical(dir_.path()).string();
    // not local: names must lie inside the FileInbound in force
    Msg("2.msg", StoredMsg({2, 345, 6, 0}, "local.zip " + root + "/in/outside.zip", kPvt | kFile));
    fs::create_directories(dir_ / "net2");
    // Mirrors the first message with the directories swapped: in2 was the right place there and is
    // outside here.
    Put("net2/2.msg", StoredMsg({2, 345, 7, 0}, "global.zip " + root + "/in2/other.zip", kPvt | kFile));
    // The inner FileInbound belongs to the first section only. The bare name local.zip is
    // therefore looked up in in2, and global.zip in the next section in in.
    RunResult r = Run("FileInbound: \"in\"\n"
                      "ScanDir: \"net\"\nFileInbound: \"in2\"\nMask: * * * * * *\nAction: Route Normal %\n"
                      "ScanDir: \"net2\"\nMask: * * * * * *\nAction: Route Normal %\n");
    // The exact comparison shows that the refused file is missing from the list, not just that the
    // right one is there.
    EXPECT_EQ(File("out/01590006.flo"), root + "/in2/local.zip\r\n");
    EXPECT_TRUE(Contains(r.out, "Attached file '" + root +
                                    "/in/outside.zip' of message net/2.msg is outside FileInbound. Not sent.\n"))
        << r.out;
    // the next section is back on the global FileInbound
    EXPECT_EQ(File("out/01590007.flo"), root + "/in/global.zip\r\n");
    EXPECT_TRUE(
        Contains(r.out, "Attached file '" + root + "/in2/other.zip' of message net2/2.msg is outside FileInbound."))
        << r.out;
    // the messages themselves travel
    EXPECT_TRUE(Contains(File("out/01590006.out"), "local.zip"));
    EXPECT_TRUE(Contains(File("out/01590007.out"), "global.zip"));
    // A refused attachment does not hold the message back: it is routed and leaves the base.
    EXPECT_FALSE(Exists("net/2.msg"));
    EXPECT_FALSE(Exists("net2/2.msg"));
}
