// Packets in whole runs: mail routed into the outbound and unpacked again
// with "-u" and with a ScanDir's Unpack option, and directories of incoming
// packets scanned as "#" bases.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ftndata.h"
#include "packet.h"
#include "run_pondel.h"
#include "station.h"

namespace fs = std::filesystem;

namespace {

enum Attr : unsigned { kPvt = 0x1, kFile = 0x10, kLocal = 0x100 };

// A stored message from 2:5020/1 to to (zone in INTL), with a MSGID.
std::string StoredMsg(const std::string& to, const std::string& subject, unsigned attr = kPvt | kLocal) {
    const FtnAddress a = Addr(to);
    MsgFile m = {.fromName = "Sysop One",
                 .toName = "Node Two",
                 .subject = subject,
                 .date = "13 Mar 24  11:00:00",
                 .origNet = 5020,
                 .origNode = 1,
                 .destNet = static_cast<unsigned>(a.net),
                 .destNode = static_cast<unsigned>(a.node),
                 .attr = attr,
                 .text = "\x01INTL " + std::to_string(a.Zone()) + ":" + std::to_string(a.net) + "/" +
                         std::to_string(a.node) + " 2:5020/1\r"};
    if (a.point != 0 && a.point != FtnAddress::kNotGiven) m.text += "\x01TOPT " + std::to_string(a.point) + "\r";
    m.text += "\x01MSGID: 2:5020/1 " + subject + "\r";
    m.text += "Body of " + subject + ".\r";
    return MsgFileBytes(m);
}

// A packet from sender to 2:5020/1 holding one netmail per subject.
std::string Packet(const FtnAddress& sender, const std::vector<std::string>& subjects,
                   const std::string& password = "") {
    Setup setup;
    setup.addresses.SetMain(sender);
    Station station(setup);
    std::string bytes = PacketHeader(sender, FtnAddress(2, 5020, 1, 0), password, 1710327600);
    for (const std::string& s : subjects) {
        Message m = SampleNetmail(s, sender, FtnAddress(2, 5020, 1, 0), "Text of " + s + ".\r");
        m.loc = true;  // a sender may set anything
        bytes += PackedMessage(m, station);
    }
    return bytes + std::string(2, '\0');
}

std::vector<std::string> Subjects(const std::vector<Message>& messages) {
    std::vector<std::string> out;
    for (const Message& m : messages) out.push_back(m.subject);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> FilesBelow(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PacketRun : public PondelRunTest {
protected:
    PacketRun()
        : PondelRunTest("Address: 2:5020/1\nLogLevel: 3\nOutbound: \"out\"\nTempMail: \"temp\"\n"
                        "FileInbound: \"in\"\n") {}
    void SetUp() override {
        for (const char* d : {"net", "out", "temp", "in", "pkt", "moved"}) fs::create_directories(dir_ / d);
    }
};

const char* const kRouteAll =
    "ScanDir: \"net\"\n"
    "Mask: * * * * * *\n"
    "Action: Route Normal %\n";

}  // namespace

// Routed mail comes back with "-u" as it was, less our Via line, and the
// outbound is left empty: bundles, flow lines of attached files, empty flow files.
TEST_F(PacketRun, UnpackOptionBringsRoutedMailBackIntoTempMail) {
    Put("net/1.msg", StoredMsg("2:5020/2", "main-zone"));
    Put("net/2.msg", StoredMsg("3:634/1", "other-zone"));
    Put("net/3.msg", StoredMsg("2:5020/2.7", "point"));
    Put("in/a.zip", "zip");
    Put("net/4.msg", StoredMsg("2:5020/3", "a.zip", kPvt | kLocal | kFile));
    Run(kRouteAll);
    ASSERT_TRUE(Exists("out/139c0002.out"));
    ASSERT_TRUE(Exists("out.003/027a0001.out"));
    ASSERT_TRUE(Exists("out/139c0002.pnt/00000007.out"));
    ASSERT_TRUE(Exists("out/139c0003.flo"));

    RunResult r = RunPondel(dir_.path(), {"-u"}, kFixedClock);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "Unpack ")) << r.out;
    const std::vector<Message> back = ReadMsgDir(dir_ / "temp");
    EXPECT_EQ(Subjects(back), (std::vector<std::string>{"a.zip", "main-zone", "other-zone", "point"}));
    for (const Message& m : back) {
        EXPECT_EQ(m.CountLoops("Pondel"), 0) << m.subject;  // our Via line is gone
        EXPECT_EQ(*m.body, "Body of " + std::string(m.subject) + ".\r");
    }
    EXPECT_EQ(FilesBelow(dir_ / "out"), std::vector<std::string>{});
    EXPECT_EQ(FilesBelow(dir_ / "out.003"), std::vector<std::string>{});
    EXPECT_TRUE(Exists("in/a.zip"));  // the file itself stays
}

// The same with 4D names (UseASO): the bundles lie in the root, named by address.
TEST_F(PacketRun, AsoNamedBundlesAreUnpackedToo) {
    Put("net/1.msg", StoredMsg("2:5020/2", "node"));
    Put("net/2.msg", StoredMsg("3:634/1.5", "other-zone-point"));
    const std::string config = std::string("UseASO\n") + kRouteAll;
    Run(config);
    ASSERT_TRUE(Exists("out/2.5020.2.0.out"));
    ASSERT_TRUE(Exists("out/3.634.1.5.out"));
    RunResult r = RunPondel(dir_.path(), {"-u"}, kFixedClock);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Subjects(ReadMsgDir(dir_ / "temp")), (std::vector<std::string>{"node", "other-zone-point"}));
    EXPECT_EQ(FilesBelow(dir_ / "out"), std::vector<std::string>{});
}

TEST_F(PacketRun, ScanDirUnpackOptionStoresIntoItsOwnBaseFirst) {
    Put("net/1.msg", StoredMsg("2:5020/2", "first"));
    Run(kRouteAll);
    ASSERT_TRUE(Exists("out/139c0002.out"));
    RunResult r = Run("ScanDir: \"moved\" Unpack\nMask: * * * * * *\nAction: Display \"seen @Subject\"\n");
    EXPECT_TRUE(Has(r.out, "Unpack outbound to moved/")) << r.out;
    EXPECT_TRUE(Has(r.out, "seen first")) << r.out;
    EXPECT_EQ(Subjects(ReadMsgDir(dir_ / "moved")), std::vector<std::string>{"first"});
    EXPECT_FALSE(Exists("out/139c0002.out"));
}

// A link that another program holds is not touched; the next run unpacks it.
TEST_F(PacketRun, BundleOfABusyLinkWaitsForTheNextRun) {
    Put("net/1.msg", StoredMsg("2:5020/2", "held"));
    Run(kRouteAll);
    const std::string bundle = File("out/139c0002.out");
    Put("out/139c0002.bsy", "1\n");  // init's pid: a live process that is no Pondel run
    RunResult r = RunPondel(dir_.path(), {"-u"}, kFixedClock);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "is locked.")) << r.out;
    EXPECT_EQ(File("out/139c0002.out"), bundle);
    EXPECT_TRUE(ReadMsgDir(dir_ / "temp").empty());

    fs::remove(dir_ / "out/139c0002.bsy");
    r = RunPondel(dir_.path(), {"-u"}, kFixedClock);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Subjects(ReadMsgDir(dir_ / "temp")), std::vector<std::string>{"held"});
}

// A "#" base: each message of each packet goes through the masks and
// actions; a packet leaves once all its messages have.
TEST_F(PacketRun, PacketBaseMessagesAreMovedAndTheirPacketsGo) {
    Put("pkt/00000001.pkt", Packet(Addr("2:5020/2"), {"one", "two"}));
    Put("pkt/00000002.PKT", Packet(Addr("2:5020/3"), {"three"}));
    RunResult r = Run("ScanDir: \"#pkt\"\nMask: * * * * * *\nAction: Move \"moved\"\n");
    const std::vector<Message> moved = ReadMsgDir(dir_ / "moved");
    EXPECT_EQ(Subjects(moved), (std::vector<std::string>{"one", "three", "two"})) << r.out;
    for (const Message& m : moved) EXPECT_FALSE(m.loc) << m.subject;  // mail from elsewhere is never local
    EXPECT_EQ(FilesBelow(dir_ / "pkt"), std::vector<std::string>{});
}

TEST_F(PacketRun, PacketBaseChecksSenderAndPassword) {
    Put("pkt/00000001.pkt", Packet(Addr("2:5020/2"), {"right"}, "secret"));
    Put("pkt/00000002.pkt", Packet(Addr("2:5020/2"), {"wrong"}, "guess"));
    Put("pkt/00000003.pkt", Packet(Addr("3:634/1"), {"foreign"}, "secret"));
    const std::string wrong = File("pkt/00000002.pkt");
    RunResult r = Run("Password: \"SECRET\" 2:5020/2\n"
                      "ScanDir: \"#pkt!2:*/*.*\"\nMask: * * * * * *\nAction: Move \"moved\"\n");
    EXPECT_EQ(Subjects(ReadMsgDir(dir_ / "moved")), std::vector<std::string>{"right"});
    EXPECT_TRUE(Has(r.out, "Wrong password in PKT '")) << r.out;
    EXPECT_TRUE(Has(r.out, "not match with 2:*/*")) << r.out;
    EXPECT_FALSE(Has(r.out, "SECRET") || Has(r.out, "secret") || Has(r.out, "guess")) << r.out;
    EXPECT_EQ(File("pkt/00000002.pkt"), wrong);
    EXPECT_TRUE(Exists("pkt/00000003.pkt"));
}

// A damaged packet stays as it is; the packets behind it are read, even
// where a bad message would end the run (BadMessages: Exit, the default).
TEST_F(PacketRun, DamagedPacketDoesNotStopThePacketsBehindIt) {
    std::string cut = Packet(Addr("2:5020/2"), {"cut"});
    cut.resize(cut.size() - 10);
    Put("pkt/00000001.pkt", cut);
    Put("pkt/00000002.pkt", Packet(Addr("2:5020/2"), {"after"}));
    RunResult r = Run("ScanDir: \"#pkt\"\nMask: * * * * * *\nAction: Move \"moved\"\n");
    EXPECT_EQ(Subjects(ReadMsgDir(dir_ / "moved")), std::vector<std::string>{"after"}) << r.out;
    EXPECT_EQ(File("pkt/00000001.pkt"), cut);
    EXPECT_FALSE(Exists("pkt/00000002.pkt"));
}

TEST_F(PacketRun, PacketBaseReceivesNothing) {
    RunResult r = Run("ScanDir: \"net\"\nMask: * * * * * *\nAction: Move \"#pkt\"\n", 255);
    EXPECT_TRUE(Has(r.out, "You can't save to or rewrite in *.PKT base.")) << r.out;
}
