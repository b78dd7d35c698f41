// One message, file or command line that cannot be handled is that
// message's problem: the run logs it and routes the mail behind it. Also
// where mail goes (INTL, MSGID, flow lines), the traffic template, Call's
// shell safety and the exit codes, each seen through the real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ftndata.h"
#include "run_pondel.h"

namespace fs = std::filesystem;

namespace {

enum Attr : unsigned { kPvt = 0x1, kFile = 0x10, kLocal = 0x100 };

// A stored message from 2:5020/9 to 2:5020/3, with or without kludges.
std::string Stored(const std::string& subject, unsigned attr = kPvt | kLocal, bool kludges = true,
                   const std::string& body = "") {
    // The header fields set here carry net and node but no zone. That is why kludges = false
    // yields a message whose zone cannot be read from the file.
    MsgFile m = {.fromName = "Sender",
                 .toName = "Receiver",
                 .subject = subject,
                 .date = "13 Mar 24  11:00:00",
                 .origNet = 5020,
                 .origNode = 9,
                 .destNet = 5020,
                 .destNode = 3,
                 .attr = attr};
    // INTL names the destination first, then the origin, and gives both their zone 2. A hex escape
    // runs on through hex digits, so \x01 must not be followed by a letter from A to F in the same
    // literal.
    if (kludges) m.text = "\x01INTL 2:5020/3 2:5020/9\r\x01MSGID: 2:5020/9 12345678\r";
    m.text += body.empty() ? "Body of " + subject + ".\r" : body;
    return MsgFileBytes(m);
}

// Outbound file names are built from net and node as four hex digits each. 5020 is 139c and node 3
// is 0003, so mail for 2:5020/3 is found in 139c0003.out and its list of files in 139c0003.flo.
class MailRun : public PondelRunTest {
protected:
    MailRun() : PondelRunTest("Address: 2:5020/1\nLogLevel: 2\nOutbound: \"out\"\n") {}
    void SetUp() override {
        fs::create_directories(dir_ / "net");
        fs::create_directories(dir_ / "out");
    }
    // The bundle of 2:5020/3, where "Route Normal %" puts mail.
    std::string Bundle() const { return Exists("out/139c0003.out") ? File("out/139c0003.out") : ""; }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- One bad message never stops routing ----

struct BadCase {
    const char* name;
    std::function<void(const fs::path&)> arrange;  // makes net/1.msg bad
    const char* config;                                      // before the ScanDir
    const char* actions;                                     // the first group's actions before Route
    const char* line;                                        // what the run says about net/1.msg
    bool firstStays;                                         // net/1.msg is still there afterwards
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the one from MailRun.
class OneBadMessage : public MailRun, public ::testing::WithParamInterface<BadCase> {};

void PutFirst(const fs::path& dir, const std::string& bytes) { WriteFile((dir / "net/1.msg").string(), bytes); }

TEST_P(OneBadMessage, IsLoggedAndTheMailBehindItIsRouted) {
    const BadCase& c = GetParam();
    // Message 2 is the healthy one. It has the higher number and comes behind 1.msg, so its text
    // in the bundle proves that the run got past the bad message.
    Put("net/2.msg", Stored("second"));
    c.arrange(fs::path(dir_.path()));
    RunResult r = Run(std::string(c.config) + "ScanDir: \"net\"\nMask: * * * * * *\n" + c.actions +
                      "Action: Route Normal %\n");
    EXPECT_TRUE(Has(r.out, c.line)) << r.out;
    EXPECT_TRUE(Has(Bundle(), "Body of second.")) << r.out;
    EXPECT_FALSE(Exists("net/2.msg"));
    EXPECT_EQ(Exists("net/1.msg"), c.firstStays);
}

// UnknownZone has no kludges, and "Route Normal %" takes the destination from the message, so the
// zone prints as ? and the message stays. In the directory cases the file is reported as not found
// but the message itself is still routed, hence firstStays is false. The huge messages follow
// BadMessages: Skip leaves the file, Delete removes it, and Move leaves it where it was and
// reports a skip.
INSTANTIATE_TEST_SUITE_P(
    Routing, OneBadMessage,
    ::testing::Values(
        BadCase{"UnknownZone",
                [](const fs::path& d) { PutFirst(d, Stored("first", kPvt | kLocal, false)); }, "",
                "", "Error routing message net/1.msg to ?:5020/3\n", true},
        BadCase{"DirectoryNamedInSubjectMoved",
                [](const fs::path& d) {
                    fs::create_directories(d / "inbound/sub");
                    fs::create_directories(d / "moved");
                    PutFirst(d, Stored("sub", kPvt | kFile));
                },
                "FileInbound: \"inbound\"\n", "Action: MoveAttach \"moved\"\n",
                "   File not found: 'inbound/sub'\n", false},
        BadCase{"DirectoryNamedInSubjectCopied",
                [](const fs::path& d) {
                    fs::create_directories(d / "inbound/sub");
                    fs::create_directories(d / "moved");
                    PutFirst(d, Stored("sub", kPvt | kFile));
                },
                "FileInbound: \"inbound\"\n", "Action: CopyAttach \"moved\"\n",
                "   File not found: 'inbound/sub'\n", false},
        BadCase{"HugeMessageSkipped",
                [](const fs::path& d) {
                    PutFirst(d, Stored("first"));
                    // uintmax_t keeps the shift out of a 32-bit int: 64 << 30 is 68719476736
                    // bytes, 4096 times the 16777216 the program accepts. The message has to be
                    // written first, because resize_file needs an existing file.
                    fs::resize_file(d / "net/1.msg", uintmax_t{64} << 30);  // sparse
                },
                "BadMessages: Skip\n", "", "Skip bad message net/1.msg\n", true},
        BadCase{"HugeMessageDeleted",
                [](const fs::path& d) {
                    PutFirst(d, Stored("first"));
                    fs::resize_file(d / "net/1.msg", uintmax_t{64} << 30);
                },
                "BadMessages: Delete\n", "", "Delete bad message net/1.msg\n", false},
        BadCase{"HugeMessageNotMovedWhole",
                [](const fs::path& d) {
                    fs::create_directories(d / "bad");
                    PutFirst(d, Stored("first"));
                    fs::resize_file(d / "net/1.msg", uintmax_t{64} << 30);
                },
                "BadMessages: Move \"bad\"\n", "", "Skip bad message net/1.msg\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailRun, HugeMessageUnderExitStillEndsTheRunAsConfigured) {
    Put("net/1.msg", Stored("first"));
    fs::resize_file(dir_ / "net/1.msg", uintmax_t{64} << 30);
    // No BadMessages line is given, so the default, Exit, applies. The test writes the whole
    // configuration and calls RunPondel itself, then checks for exit code 255.
    Put("pondel.cfg", "Address: 2:5020/1\nOutbound: \"out\"\nScanDir: \"net\"\nMask: * * * * * *\n"
                      "Action: Route Normal %\n");
    RunResult r = RunPondel(dir_.path(), {});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Has(r.out, "Message file 'net/1.msg' is larger than 16777216 bytes\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Message net/1.msg is bad. Exit.\n")) << r.out;
}

TEST_F(MailRun, DeleteAttachLeavesADirectoryNamedInASubject) {
    fs::create_directories(dir_ / "inbound/sub");
    Put("net/1.msg", Stored("sub", kPvt | kFile));
    RunResult r = Run("FileInbound: \"inbound\"\nScanDir: \"net\"\nMask: * * * * * *\nAction: DeleteAttach\n");
    // The directory is empty, and a plain remove() deletes empty directories, so a run that did
    // not look at the file type first would lose it.
    EXPECT_TRUE(fs::is_directory(dir_ / "inbound/sub")) << r.out;
    EXPECT_TRUE(Has(r.out, "   File not found: 'inbound/sub'\n")) << r.out;
}

TEST_F(MailRun, DirectoryNamedInSubjectGetsNoFlowLine) {
    fs::create_directories(dir_ / "inbound/sub");
    Put("inbound/a.zip", "data");
    // One subject names two attachments. The directory is left out, and a.zip behind it must still
    // get its line with the full path.
    Put("net/1.msg", Stored("sub a.zip", kPvt | kFile));
    RunResult r = Run("FileInbound: \"inbound\"\nScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal %\n");
    const std::string flow = File("out/139c0003.flo");
    EXPECT_FALSE(Has(flow, "/sub")) << flow;
    EXPECT_TRUE(Has(flow, (dir_ / "inbound/a.zip") + "\r\n")) << flow;
    EXPECT_TRUE(Has(r.out, "is not a regular file. Left out.")) << r.out;
}

// Another program takes a message between the listing and its read: with the
// default BadMessages Exit the run used to end there.
TEST_F(MailRun, MessageTakenByAnotherProgramIsSkipped) {
    Put("net/1.msg", Stored("first"));
    Put("net/2.msg", Stored("second"));
    Put("net/3.msg", Stored("third"));
    // The Call runs while 1.msg is being handled, after net has been listed, so 2.msg is still on
    // the list when its turn comes. 3.msg shows that the run goes on after the gap.
    RunResult r = Run("ScanDir: \"net\"\nMask: * * * * \"first\" *\nAction: Call \"rm net/2.msg\"\n"
                      "Mask: * * * * * *\nAction: Route Normal %\n");
    EXPECT_TRUE(Has(r.out, "Message net/2.msg is gone, skipped.\n")) << r.out;
    EXPECT_TRUE(Has(Bundle(), "Body of third.")) << r.out;
}

// An action that would write back a message this run already took away is
// passed over; the run goes on.
struct GoneCase {
    const char* name;
    const char* action;
    const char* shown;
};

class ActionOnGoneMessage : public MailRun, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(ActionOnGoneMessage, IsPassedOver) {
    const GoneCase& c = GetParam();
    Put("note.tpl", "note\n");
    Put("same.tbl", "65 65\n");
    Put("net/1.msg", Stored("first", kPvt | kLocal | kFile, true, "one\rtwo\rthree\r"));
    Put("net/2.msg", Stored("second"));
    // Routing takes 1.msg out of the base, and the tested action follows in the same group. With
    // the two swapped, the action would find the message in place and the "passed over" line would
    // not appear.
    RunResult r = Run(std::string("ScanDir: \"net\"\nMask: * * * * \"first\" *\nAction: Route Normal %\n") + c.action +
                      "\nMask: * * * * \"second\" *\nAction: Route Normal %\n");
    EXPECT_TRUE(Has(r.out, std::string("Message net/1.msg is no longer in its base; ") + c.shown +
                               " passed over.\n"))
        << r.out;
    EXPECT_FALSE(Exists("net/1.msg"));
    EXPECT_TRUE(Has(Bundle(), "Body of second.")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    KillRoutedMessage, ActionOnGoneMessage,
    ::testing::Values(GoneCase{"Rewrite", "Action: Rewrite * * * * * *", "Rewrite"},
                      GoneCase{"AddNote", "Action: AddNote \"note.tpl\"", "AddNote"},
                      GoneCase{"Recode", "Action: Recode \"same.tbl\"", "Recode"},
                      GoneCase{"ChangePath", "Action: ChangePath \"/x\"", "ChangePath"},
                      GoneCase{"MoveAttach", "Action: MoveAttach \"out\"", "MoveAttach"},
                      GoneCase{"Split", "Action: Split 1", "Split"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Mail goes where it is addressed ----

TEST_F(MailRun, ReplyToAnotherZoneGetsIntlWithoutForceIntl) {
    fs::create_directories(dir_ / "replies");
    Put("reply.tpl", "Your mail arrived.\n");
    // The sender is in zone 1 and the own address in zone 2. The header fields hold just net and
    // node, so the zones have to be taken from the kludges.
    MsgFile in = {.fromName = "Far Away",
                  .toName = "Sysop",
                  .subject = "hello",
                  .date = "13 Mar 24  11:00:00",
                  .origNet = 2,
                  .origNode = 3,
                  .destNet = 5020,
                  .destNode = 1,
                  .attr = kPvt,
                  .text = "\x01INTL 2:5020/1 1:2/3\r\x01MSGID: 1:2/3 0badcafe\rHi.\r"};
    Put("net/1.msg", MsgFileBytes(in));
    Run("ScanDir: \"net\"\nMask: * * * * * *\nAction: NewMsg \"reply.tpl\" \"replies\" \"Pondel\" @ $ $ \"Re: @Subject\" *\n");
    const MsgFile reply = ReadMsgFile(dir_ / "replies/1.msg");
    EXPECT_TRUE(Has(reply.text, "\x01INTL 1:2/3 2:5020/1\r")) << reply.text;
}

TEST_F(MailRun, MessageWithoutKludgesLeavesWithTheOwnZone) {
    Put("net/1.msg", Stored("first", kPvt | kLocal, false));
    // The route names the zone here. With % instead of 2:5020/3 the same message could not be
    // routed, as the UnknownZone case shows.
    Run("ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal 2:5020/3\n");
    const std::string bundle = Bundle();
    // The stored message had no MSGID. The one in the bundle is added on the way out, with zone 2
    // taken from the own address.
    EXPECT_TRUE(Has(bundle, "\x01MSGID: 2:5020/9 ")) << bundle;
    EXPECT_FALSE(Has(bundle, "?:")) << bundle;
    EXPECT_FALSE(Has(bundle, "\x01INTL")) << bundle;  // same zone, not forced
}

TEST_F(MailRun, RelativeApktDirIsListedAbsolute) {
    fs::create_directories(dir_ / "apkt");
    Put("files/a.zip", "data");
    Put("net/1.msg", Stored((dir_ / "files/a.zip"), kPvt | kLocal | kFile));
    Run("APktDir: \"apkt\"\nScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal %\n");
    const std::string flow = File("out/139c0003.flo");
    // The leading newline requires another line before this one, the attachment's. The ^ tells the
    // mailer to delete the packet after sending it.
    const std::string line = "\n^" + (dir_ / "apkt") + "/";
    ASSERT_TRUE(Has(flow, line)) << flow;
    // The inner find gives the start of the expected line, and ".pkt" has to follow line.size() +
    // 8 further on, so the packet name must be exactly eight characters long.
    EXPECT_EQ(flow.find(".pkt\r\n", flow.find(line)), flow.find(line) + line.size() + 8) << flow;
}

// A flow file that already lists the file (relative, in other letter case)
// gets no second line for it.
TEST_F(MailRun, FlowLineForAFileAlreadyListedIsNotAddedAgain) {
    Put("inbound/a.zip", "data");
    Put("out/139c0003.flo", "INBOUND/A.ZIP\r\n");  // relative to where the run starts
    Put("net/1.msg", Stored("a.zip", kPvt | kFile));
    Run("FileInbound: \"inbound\"\nScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal %\n");
    EXPECT_EQ(File("out/139c0003.flo"), "INBOUND/A.ZIP\r\n");
    EXPECT_TRUE(Has(Bundle(), "Body of a.zip.")) << File("out/139c0003.flo");
}

// ---- The traffic template ----

TEST_F(MailRun, TrafficLogTemplateWritesTheRecord) {
    Put("traffic.tpl", "@Subject via @MsgRoutedVia\n");
    Put("net/1.msg", Stored("first"));
    Put("net/2.msg", Stored("second"));
    Run("TrafficLog: \"traffic.log\"\nTrafficLogTemplate: \"traffic.tpl\"\n"
        "ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal %\n");
    // The whole file is compared: one record per message, in the order of their numbers, and
    // nothing besides the template's text.
    EXPECT_EQ(File("traffic.log"), "first via 2:5020/3\nsecond via 2:5020/3\n");
}

// The template is there when the configuration is read, gone when mail is routed.
TEST_F(MailRun, MissingTrafficTemplateIsLoggedAndRoutingGoesOn) {
    Put("traffic.tpl", "x\n");
    Put("net/1.msg", Stored("first"));
    // The Call stands before Route in the same group, so the template vanishes after the
    // configuration was accepted and before the first record is due.
    RunResult r = Run("TrafficLog: \"traffic.log\"\nTrafficLogTemplate: \"traffic.tpl\"\n"
                      "ScanDir: \"net\"\nMask: * * * * \"first\" *\nAction: Call \"rm traffic.tpl\"\n"
                      "Action: Route Normal %\n");
    EXPECT_TRUE(Has(r.out, "Unable to open trafficlog template file 'traffic.tpl'.\n")) << r.out;
    EXPECT_FALSE(Exists("traffic.log"));
    EXPECT_TRUE(Has(Bundle(), "Body of first.")) << r.out;
}

TEST_F(MailRun, TrafficLogThatCannotBeWrittenShowsAtNormalLevel) {
    // A directory of that name makes opening the log fail for root as well, which a read-only file
    // would not.
    fs::create_directories(dir_ / "traffic.log");
    Put("net/1.msg", Stored("first"));
    RunResult r = Run("TrafficLog: \"traffic.log\"\nScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal %\n");
    EXPECT_TRUE(Has(r.out, "Unable to open file 'traffic.log'\n")) << r.out;
    EXPECT_TRUE(Has(Bundle(), "Body of first.")) << r.out;
}

// ---- Call never runs message text, however many shells the command nests ----

struct CallCase {
    const char* name;
    const char* command;
};

class CallNested : public MailRun, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CallNested, RunsNoTextFromTheMessage) {
    // Two forms of command substitution, a way out of single and of double quotes, and the
    // separators ;, | and &&. Each would create its own PWNED file, so a failure tells which text
    // was run.
    const char* hostile[] = {"$(touch PWNED1)", "`touch PWNED2`", "x'; touch PWNED3; '", "x\"; touch PWNED4; \"",
                             "a;touch PWNED5", "a|touch PWNED6", "a&&touch PWNED7"};
    int n = 1;
    for (const char* subject : hostile) Put("net/" + std::to_string(n++) + ".msg", Stored(subject));
    RunResult r = Run(std::string("ScanDir: \"net\"\nMask: * * * * * *\nAction: Call \"") + GetParam().command +
                      "\"\n");
    for (int i = 1; i <= 7; ++i) EXPECT_FALSE(Exists("PWNED" + std::to_string(i))) << r.out;
    // Without proof that the command ran at all, the missing PWNED files would mean nothing.
    EXPECT_TRUE(Exists("seen.txt")) << r.out;
}

// Each further sh or eval parses the text again and strips one level of quoting, so quoting the
// subject once could do for Plain but not for the nested commands.
INSTANTIATE_TEST_SUITE_P(
    Shells, CallNested,
    // %22% is how a configuration string holds a double quote.
    ::testing::Values(CallCase{"Plain", "echo @Subject >> seen.txt"},
                      CallCase{"ShInSingleQuotes", "sh -c 'echo @Subject >> seen.txt'"},
                      CallCase{"ShInDoubleQuotes", "sh -c %22%echo @Subject >> seen.txt%22%"},
                      CallCase{"ShInSh", "sh -c %22%sh -c 'echo @Subject >> seen.txt'%22%"},
                      CallCase{"EvalInSh", "sh -c 'eval echo @Subject >> seen.txt'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailRun, CallGivesTheExactValuesInTheEnvironment) {
    const std::string subject = "$(touch PWNED) 'q' \"d\"";
    Put("net/1.msg", Stored(subject));
    // Once %% is read as % and %22% as a double quote, the command is sh -c 'printf %s
    // "$PONDEL_SUBJECT|$PONDEL_FROMADDR" > env.txt'. The single quotes leave the variables to the
    // inner shell, and the result of an expansion is not parsed as a command again, so the $( ) in
    // the subject stays text.
    Run("ScanDir: \"net\"\nMask: * * * * * *\n"
        "Action: Call \"sh -c 'printf %%s %22%$PONDEL_SUBJECT|$PONDEL_FROMADDR%22% > env.txt'\"\n");
    EXPECT_EQ(File("env.txt"), subject + "|2:5020/9");
    EXPECT_FALSE(Exists("PWNED"));
}

}  // namespace
