// Packets of other programs: crashwrite's, crashmail's bundles, Mystic's
// (from wwiv's test data) and ftnfile.py's read by a "#" base with every field
// as the independent dump shows it; a crashmail bundle unpacked by the real
// program; binkd's busy flag keeps the unpacker off a link.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ftndata.h"
#include "logcapture.h"
#include "message.h"
#include "msgtext.h"
#include "peers.h"
#include "pktbase.h"
#include "testrun.h"
#include "testutil.h"
#include "unpack.h"

namespace fs = std::filesystem;

namespace {

// One packed message as ftnfile.py dumppkt prints it.
struct Dumped {
    // Names are kept without the address the dump prints after them, so they compare directly with
    // a Message's fields. A field whose line is missing or empty stays empty.
    std::string from, to, subject, date;
    unsigned attr = 0;
    std::vector<std::string> lines;  // the text, ^A written as the byte
};

// An empty result means either that the label is not there or that nothing follows it; DumpPacket
// can treat both alike, as the field is empty to begin with.
std::string After(const std::string& line, const std::string& label) {
    return line.compare(0, label.size(), label) == 0 ? line.substr(label.size()) : std::string();
}

// "Name (net/node)" -> "Name"
std::string NameOnly(const std::string& text) {
    // Searching from the end keeps parentheses that belong to the name: "Bob (home) (5020/1)"
    // gives "Bob (home)".
    size_t paren = text.rfind(" (");
    return paren == std::string::npos ? text : text.substr(0, paren);
}

// Reads the dump line by line, with the last element of the result as the message being filled. A
// dump without messages gives an empty vector, so callers must check the size before they trust a
// comparison.
std::vector<Dumped> DumpPacket(const std::string& path) {
    std::vector<Dumped> out;
    std::istringstream in(FtnFile({"dumppkt", path}));
    std::string line;
    while (std::getline(in, line)) {
        // The space after "message" matters: the packet's own line "  messages: 2" must not start
        // an entry.
        if (line.find("  message ") == 0) {
            out.emplace_back();
            continue;
        }
        // Lines before the first message describe the packet and are passed over; without this,
        // out.back() would be called on an empty vector.
        if (out.empty()) continue;
        Dumped& d = out.back();
        if (std::string v = After(line, "    from: "); !v.empty()) d.from = NameOnly(v);
        if (std::string v = After(line, "    to:   "); !v.empty()) d.to = NameOnly(v);
        if (std::string v = After(line, "    subj: "); !v.empty()) d.subject = v;
        if (std::string v = After(line, "    date: "); !v.empty()) d.date = v;
        // The number is followed by flag names, so just its six characters are converted: "0x0181
        // PVT,KILL,LOCAL" gives 0x0181.
        if (std::string v = After(line, "    attr: "); !v.empty()) d.attr = std::stoul(v.substr(0, 6), nullptr, 16);
        if (line.compare(0, 6, "    | ") == 0) {
            std::string text = line.substr(6);
            // Only a leading ^A is turned back into the byte, so "^AFMPT 7" becomes \x01 and "FMPT
            // 7", while the same two characters further on stay as text.
            if (text.compare(0, 2, "^A") == 0) text = "\x01" + text.substr(2);
            d.lines.push_back(text);
        }
    }
    return out;
}

// The text lines of a message read by us, in stored order.
std::vector<std::string> TextLines(const Message& m) {
    std::string text = m.KludgeBlock();  // the AREA line too
    if (m.body) text += *m.body;
    // A body may end without \r; its last line would then run into the first Via.
    if (!text.empty() && text.back() != '\r') text += '\r';
    for (const Kludge& k : m.vias)
        if (k.HasName()) k.AppendTo(text);
    std::vector<std::string> lines;
    std::string line;
    // A line is stored when its \r is met, so text after the last \r would be dropped.
    for (char c : text) {
        if (c == '\r') {
            if (!line.empty()) lines.push_back(line);  // the dump shows no empty lines
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

// Skipping in SetUp keeps the test body from running, so the tests can count on python3 and on the
// pkt directory being there.
class PacketPeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
        fs::create_directories(tmp_ / "pkt");
    }
    // The new name matters: packets are compared in the order of their file names, which is why
    // the tests number them.
    void CopyData(const std::string& rel, const std::string& as) {
        fs::copy_file(PeersDir() + "/../data/pkt/" + rel, tmp_ / ("pkt/" + as));
    }
    // A base that cannot be set or has no message gives an empty vector, and a message that fails
    // to read is left out. Neither is reported here; callers see it as a wrong count.
    std::vector<Message> ReadAll(const std::string& base) {
        PKTBASE pkt(run_.station);
        std::vector<Message> all;
        if (!pkt.Set(base, BaseMode::Scan) || !pkt.Rewind()) return all;
        do {
            Message m;
            if (pkt.ReadMsg(m)) all.push_back(m);
        } while (pkt.Next());
        pkt.Close();
        return all;
    }

    TestRun run_;
    TempDir tmp_;
};

}  // namespace

// The same directory is read twice, by ftnfile.py and by our "#" base, and the two lists are
// compared by position. Both must therefore go through the packets in the order of their names.
TEST_F(PacketPeers, OtherProgramsPacketsAreReadWithEveryField) {
    CopyData("peers/crashwrite-netmail.pkt", "10000001.pkt");
    CopyData("wwiv/0d73f767.pkt", "20000001.pkt");
    CopyData("wwiv/0e7c5b69.pkt", "20000002.pkt");
    int rc = -1;
    FtnFile({"mkpkt", tmp_ / "pkt/30000001.pkt", "--from", "Carol", "--to", "Dave", "--orig", "2:5020/4.2",
             "--dest", "3:634/1", "--subj", "every attribute", "--attr", "PVT,CRASH,FILE,HOLD,FREQ,RRQ,ARQ,KILL",
             "--body", "one\\ntwo", "--kludge", "FLAGS DIR"},
            &rc);
    ASSERT_EQ(rc, 0);
    // Without crashwrite the test goes on with the stored packets instead of being skipped.
    if (HaveCrashwrite()) {
        WriteFile(tmp_ / "text.txt", "Written now by crashwrite.\nSecond line.\n");
        fs::create_directories(tmp_ / "cw");
        Shell("cd " + Quote(tmp_.path()) + " && crashwrite DIR " + Quote(tmp_ / "cw") +
              " FROMNAME 'Alice Sender' FROMADDR 2:5020/2 TONAME 'Bob Receiver' TOADDR 2:5020/1"
              " SUBJECT 'fresh netmail' TEXT text.txt",
              &rc);
        ASSERT_EQ(rc, 0);
        // The first character is replaced by 4, so a fresh 0a1b2c3d.pkt becomes 4a1b2c3d.pkt and
        // sorts after the numbered ones.
        for (const auto& e : fs::directory_iterator(tmp_ / "cw"))
            fs::copy_file(e.path(), tmp_ / ("pkt/4" + e.path().filename().string().substr(1)));
    }

    std::vector<Dumped> want;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_ / "pkt")) names.push_back(e.path().string());
    // A directory iterator promises no order, so the names are sorted before the expected list is
    // built.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
        for (const Dumped& d : DumpPacket(n)) want.push_back(d);

    const std::vector<Message> got = ReadAll("##" + tmp_ / "pkt");  // Mystic's packets carry a password
    // This has to stop the test, since the loop uses one index for both lists.
    ASSERT_EQ(got.size(), want.size());
    // Guards against two equally empty lists. The crashwrite and mkpkt packets hold one message
    // each and 0e7c5b69 three, which with at least one from 0d73f767 makes six.
    ASSERT_GE(got.size(), 6u);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].subject);
        EXPECT_EQ(got[i].fromName, want[i].from);
        EXPECT_EQ(got[i].toName, want[i].to);
        EXPECT_EQ(got[i].subject, want[i].subject);
        EXPECT_EQ(FtsDate(got[i].date), want[i].date);
        // Everything but Loc, which mail from another system never carries.
        EXPECT_EQ(got[i].AttrWord(), want[i].attr & ~0x0100u);
        EXPECT_EQ(TextLines(got[i]), want[i].lines);
    }
}

TEST_F(PacketPeers, PasswordsAndSenderMaskChooseThePackets) {
    CopyData("peers/crashwrite-netmail.pkt", "10000001.pkt");  // from 2:5020/2, no password
    CopyData("wwiv/0e7c5b69.pkt", "20000002.pkt");             // from 21:1/2, "RUSHPKT"
    // The packet with a password nobody has stored is passed over, leaving crashwrite's one
    // message.
    EXPECT_EQ(ReadAll("#" + tmp_ / "pkt").size(), 1u);
    // Stored in small letters although the packet has capitals: the match must not depend on case.
    // With it the count rises to 1 + 3 = 4.
    run_.setup.passwords.Store("rushpkt", Addr("21:1/2"));
    EXPECT_EQ(ReadAll("#" + tmp_ / "pkt").size(), 4u);
    // What follows "!" is a mask for the sender: zone 2 leaves the one message, 21:1/2 the other
    // three.
    EXPECT_EQ(ReadAll("#" + tmp_ / "pkt!2:*/*.*").size(), 1u);
    EXPECT_EQ(ReadAll("#" + tmp_ / "pkt!21:1/2").size(), 3u);
}

// crashmail's own bundle in our outbound: "-u" brings its two netmails back.
TEST_F(PacketPeers, CrashmailsBundleIsUnpackedByTheProgram) {
    const std::string run = tmp_ / "run";
    fs::create_directories(run + "/out");
    fs::create_directories(run + "/temp");
    fs::copy_file(PeersDir() + "/../data/pkt/peers/crashmail-routed-139c0002.out", run + "/out/139c0002.out");
    // Dumped before the run, because the program removes the bundle once it is unpacked.
    const std::vector<Dumped> want = DumpPacket(run + "/out/139c0002.out");
    WriteFile(run + "/pondel.cfg", "Address: 2:5020/1\nOutbound: \"out\"\nTempMail: \"temp\"\n");
    int rc = -1;
    // The paths in the configuration are relative, so the program has to start in its own
    // directory.
    std::string out = Shell("cd " + Quote(run) + " && " + Quote(PONDEL_BIN) + " -u", &rc);
    ASSERT_EQ(rc, 0) << out;
    const std::vector<Message> got = ReadMsgDir(run + "/temp");
    ASSERT_EQ(got.size(), want.size()) << out;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(std::string(got[i].subject), want[i].subject);
        EXPECT_EQ(std::string(got[i].toName), want[i].to);
    }
    EXPECT_FALSE(PathExists(run + "/out/139c0002.out"));
}

// binkd answering a session holds the link's flag: that bundle waits.
TEST_F(PacketPeers, BinkdsSessionKeepsTheUnpackerOffTheLink) {
    if (!HaveBinkd()) GTEST_SKIP() << "binkd is not installed";
    const std::string dir = tmp_ / "pair";
    ASSERT_EQ(BinkdPair("setup", dir, "2:5020/2"), 0);
    const int port = std::stoi(ReadFile(dir + "/port"));
    const std::string side = dir + "/b";
    const std::string out = side + "/outbound/";
    fs::create_directories(out);
    // The same bundle as in the test above under another name. Side b is 2:5020/2, so 139c0001
    // makes it the bundle for its link 2:5020/1, the address the stalled client gives.
    fs::copy_file(PeersDir() + "/../data/pkt/peers/crashmail-routed-139c0002.out", out + "139c0001.out");
    const std::string before = ReadFile(out + "139c0001.out");
    pid_t binkd = StartBinkd({"-s", side + "/binkd.cfg"}, side + "/stdout");
    WaitFor([&] { return ReadFile(side + "/stdout").find("listen on") != std::string::npos; }, 50);
    int fd = StalledClient(port, "2:5020/1@fidonet", "pairpw");
    const bool held = WaitFor([&] { return PathExists(out + "139c0001.bsy"); }, 100);

    run_.setup.addresses.SetMain(FtnAddress(2, 5020, 2, 0));
    run_.setup.settings.outbound = out;
    fs::create_directories(tmp_ / "temp");
    std::unique_ptr<MessageBase> temp = run_.Base(tmp_ / "temp");
    ASSERT_TRUE(temp->Set(tmp_ / "temp", BaseMode::Receive));
    ASSERT_TRUE(temp->Open());
    std::string log;
    // Run only while the flag stands; without it the unpacker would take the bundle and the checks
    // would say nothing about locking. binkd is stopped before the first ASSERT, so a failure
    // leaves no process behind.
    if (held) log = Logged(5, [&] { Unpacker(run_.outbound, *temp).DoRepack(); });
    StopBinkd(binkd);
    if (fd >= 0) close(fd);
    ASSERT_TRUE(held) << ReadFile(side + "/stdout");
    // Three signs of a link left alone: the log names the lock, the bundle is the same byte for
    // byte, and nothing reached the temp base.
    EXPECT_NE(log.find("is locked."), std::string::npos) << log;
    EXPECT_EQ(ReadFile(out + "139c0001.out"), before);
    EXPECT_TRUE(ReadMsgDir(tmp_ / "temp").empty());

    // With binkd gone (its flag with it) the bundle is unpacked.
    WaitFor([&] { return !PathExists(out + "139c0001.bsy"); }, 50);
    // The same open base is used again, so the two netmails can only come from this second pass.
    Unpacker(run_.outbound, *temp).DoRepack();
    temp->Close();
    EXPECT_EQ(ReadMsgDir(tmp_ / "temp").size(), 2u);
    EXPECT_FALSE(PathExists(out + "139c0001.out"));
}
