// The outbound shared with the real peers: crashmail tosses the bundles we
// write with every field intact, binkd carries them and the files of our flow
// files, and our busy flags and binkd's keep each other out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "ftndata.h"
#include "message.h"
#include "msgtext.h"
#include "outbound.h"
#include "ownaddr.h"
#include "peers.h"
#include "settings.h"
#include "testrun.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// Route and RouteMessage take the flavour as an int, hence the cast here and in the tables.
const int kNormal = static_cast<int>(Flavour::Normal);

// The tests act as node 2:5020/1 unless they set another main address. Each must point
// settings.outbound at a directory of its own before it calls Route.
class OutboundPeers : public ::testing::Test {
protected:
    void SetUp() override {
        run_.setup.addresses.SetMain(FtnAddress(2, 5020, 1, 0));
    }
    void TearDown() override {
    }
    // What the Route action does before handing a message to the outbound.
    RouteResult Route(const FtnAddress& via, Message& msg, int flavour = kNormal) {
        // Both calls change the caller's message, so after Route it holds the kludges and the Via
        // line that were written. The toss test relies on this when it compares the stored text
        // with the messages it kept.
        NormalizeKludges(msg, run_.station);
        AddVia(msg, run_.setup);
        // A new PKT for every message: two messages to one link meet in the outbound's files and
        // not in an object kept open between them.
        PKT link(run_.outbound);
        if (!link.SetAddress(via)) {
            // ASSERT macros work only in functions returning void, so the failure is recorded here
            // and the caller gets Error to stop on.
            ADD_FAILURE() << "no link to " << via.Text();
            return RouteResult::Error;
        }
        return link.RouteMessage(msg, flavour, "test", run_.setup.settings.fileInbound, nullptr);
    }
    TestRun run_;
    TempDir tmp_;
};

// For a file attach the subject is the path of the file, so the tests below pass a path here.
Message Netmail(const std::string& subject, const FtnAddress& from, const FtnAddress& to) {
    Message m = SampleNetmail(subject, from, to, "First line.\rSecond line.\r");
    m.pvt = true;
    return m;
}

}  // namespace

// Six messages go out through Route, crashmail tosses them as node 2:5020/2, and every stored file
// is matched to its original by subject and compared field by field. The originals are kept after
// routing, since routing adds to them.
TEST_F(OutboundPeers, CrashmailTossesEveryFieldWeWrote) {
    if (!HaveCrashmail()) GTEST_SKIP() << "crashmail is not installed";
    run_.setup.settings.outbound = tmp_ / "out";
    // The address in "via" names the link whose bundle takes the message, and may differ from the
    // addressee: the second row is for node 9 but goes into node 2's bundle. Subjects must be
    // unique, because they are the way back from a stored file to its row.
    struct Case {
        std::string subject;
        FtnAddress from, to, via;
        int flavour;
    } cases[] = {
        {"plain node", FtnAddress(2, 5020, 1, 0), FtnAddress(2, 5020, 2, 0), FtnAddress(2, 5020, 2, 0), kNormal},
        {"second into the same bundle", FtnAddress(2, 5020, 1, 0), FtnAddress(2, 5020, 9, 0),
         FtnAddress(2, 5020, 2, 0), kNormal},
        {"point to point", FtnAddress(2, 5020, 1, 7), FtnAddress(2, 5020, 2, 3), FtnAddress(2, 5020, 2, 3),
         static_cast<int>(Flavour::Crash)},
        {"other zone", FtnAddress(2, 5020, 1, 0), FtnAddress(3, 633, 280, 0), FtnAddress(3, 633, 280, 0),
         static_cast<int>(Flavour::Direct)},
        {std::string(71, 'S'), FtnAddress(2, 5020, 1, 0), FtnAddress(2, 5020, 2, 0), FtnAddress(2, 5020, 2, 0),
         static_cast<int>(Flavour::Hold)},
    };
    std::vector<Message> sent;
    for (const Case& c : cases) {
        Message m = Netmail(c.subject, c.from, c.to);
        if (c.subject == "plain node") {
            // This row takes many hard cases at once: a full set of flags, an empty recipient
            // name, a REPLY kludge, and a tearline and Origin line standing among the Vias.
            m.cra = m.hld = m.frq = m.rrq = m.ks = m.loc = true;
            m.SetToName("");
            Message::AddLine(m.kludges, "\x01REPLY: 2:5020/9 1234abcd");
            Message::AddLine(m.vias, "--- tearline");
            Message::AddLine(m.vias, " * Origin: somewhere (2:5020/1)");
        }
        if (c.subject == "other zone") {
            // only INTL carries the destination zone (we add it only with ForceINTL)
            Message::AddLine(m.kludges, "\x01INTL 3:633/280 2:5020/1");
            // No body at all, as opposed to an empty string, so the stored text consists of
            // control lines alone.
            m.body.reset();
            m.empty = true;
        }
        ASSERT_EQ(Route(c.via, m, c.flavour), RouteResult::Done) << c.subject;
        sent.push_back(std::move(m));
    }
    // Three of the five rows land here: two Normal ones for 2:5020/2 share the .out, and the Hold
    // one makes the .hut. The point and the other zone have outbound directories of their own,
    // which this count leaves out.
    EXPECT_EQ(FilesIn(tmp_ / "out", "ut").size(), 2u);  // .out (two messages) and .hut

    // in APKT mode a message with files goes into a packet of its own
    run_.setup.settings.apktDir = tmp_ / "apkt";
    // The APKT directory is set only after the five rows above have gone out as bundles; set
    // earlier, it would change where they go.
    fs::create_directories(run_.setup.settings.apktDir);
    WriteFile(tmp_ / "a.zip", "a");
    Message withFile = Netmail(tmp_ / "a.zip", FtnAddress(2, 5020, 1, 0), FtnAddress(2, 5020, 2, 0));
    withFile.att = withFile.loc = withFile.kfs = true;
    ASSERT_EQ(Route(FtnAddress(2, 5020, 2, 0), withFile), RouteResult::Done);
    EXPECT_EQ(FilesIn(run_.setup.settings.apktDir, ".pkt").size(), 1u);
    sent.push_back(std::move(withFile));

    std::string node = tmp_ / "node";
    std::string toss = tmp_ / "toss";
    fs::create_directories(toss);
    CrashmailNode(node, "2:5020/2");
    CollectBundles(tmp_.path(), toss, true);  // bundles and APKT packets
    std::string out = CrashmailToss(node, toss);
    std::vector<std::string> stored = FilesIn(node + "/netmail", ".msg");
    // Five rows and the attach make six. Without the equal count a lost message would go
    // unnoticed, since the loop below starts from the stored files and not from the sent ones.
    ASSERT_EQ(stored.size(), sent.size()) << out;

    for (const std::string& name : stored) {
        MsgFile s = ReadMsgFile(node + "/netmail/" + name);
        auto it = std::find_if(sent.begin(), sent.end(), [&](const Message& m) { return s.subject == m.subject; });
        ASSERT_NE(it, sent.end()) << s.subject;
        Message& m = *it;
        SCOPED_TRACE(s.subject);
        EXPECT_EQ(s.fromName, m.fromName);
        EXPECT_EQ(s.toName, m.toName);
        EXPECT_EQ(s.date, FtsDate(m.date));
        EXPECT_EQ(s.origNode, static_cast<unsigned>(m.fromAddr.node));
        EXPECT_EQ(s.origNet, static_cast<unsigned>(m.fromAddr.net));
        EXPECT_EQ(s.destNode, static_cast<unsigned>(m.toAddr.node));
        // For example, a word of 0x0101 (Pvt and Local) must be stored as 0x0009 (Pvt and Sent).
        EXPECT_EQ(s.destNet, static_cast<unsigned>(m.toAddr.net));
        // crashmail marks tossed netmail Sent and drops Local; the rest travels
        EXPECT_EQ(s.attr, (m.AttrWord() & ~0x0100u) | 0x0008u);
        // kludges (with the points and zones), body and Via lines byte for byte
        std::string text;
        AppendStoredText(m, run_.station, text);
        // AppendStoredText ends the text with one more byte than ReadMsgFile returns; after that
        // is dropped the two must be equal.
        text.pop_back();
        EXPECT_EQ(s.text, text);
        Message back;  // as a reader would: header words first, then the kludges
        back.fromAddr.net = static_cast<int32_t>(s.origNet);
        back.fromAddr.node = static_cast<int32_t>(s.origNode);
        back.toAddr.net = static_cast<int32_t>(s.destNet);
        back.toAddr.node = static_cast<int32_t>(s.destNode);
        back.ParseText(s.text);
        // For 2:5020/1.7 the header words give 5020 and 1, and the point 7 can come only from the
        // text, so this shows that the control lines survived the trip in readable form.
        EXPECT_EQ(back.fromAddr, m.fromAddr);
        EXPECT_EQ(back.toAddr, m.toAddr);
        // The Via line added by Route must be recognised exactly once: 0 would mean it was lost or
        // not understood, 2 that it was written twice.
        EXPECT_EQ(back.CountLoops("2:5020/1 Pondel"), 1);
    }
}

namespace {

// ParseText marks a missing point as kNotGiven, while the addresses built in these tests carry 0.
// "2:5020/2" thus becomes point 0 and "2:5020/2.5" keeps its 5. The result of the parse is not
// checked, so the text must be a valid address.
FtnAddress Address(const std::string& text) {
    FtnAddress a;
    a.ParseText(text);
    if (a.point == FtnAddress::kNotGiven) a.point = 0;
    return a;
}

}  // namespace

// For every kind of peer (node, point, other zone) three file attaches are routed, binkd runs
// between the two sides, and then both the sender's files and the receiver's inbound are examined.
// Tossing the inbound at the end shows that the bundle arrived readable.
TEST_F(OutboundPeers, BinkdSendsOurBundlesAndFlowFiles) {
    if (!HaveBinkd() || !HaveCrashmail()) GTEST_SKIP() << "binkd or crashmail is not installed";
    struct Case {
        const char* addrB;
        Flavour flavour;
    } cases[] = {
        {"2:5020/2", Flavour::Normal},
        {"2:5020/2.5", Flavour::Crash},
        {"3:633/280", Flavour::Direct},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addrB);
        // The flavour's number names the directory, so two rows with the same flavour would share
        // one pair and its leftovers.
        std::string dir = tmp_ / ("pair-" + std::to_string(static_cast<int>(c.flavour)));
        ASSERT_EQ(BinkdPair("setup", dir, c.addrB), 0);
        run_.setup.settings.outbound = dir + "/a/outbound/";
        std::string files = dir + "/files";
        WriteFile(files + "/keep.txt", "kept after sending\n");
        WriteFile(files + "/kill.txt", "deleted after sending\n");
        WriteFile(files + "/trunc.txt", "truncated after sending\n");
        FtnAddress b = Address(c.addrB);
        // The flags say what becomes of the sender's file once it is sent: kfs deletes it, tfs
        // cuts it to nothing, and with neither it stays.
        struct Attach {
            const char* name;
            bool kfs, tfs;
        } attaches[] = {{"keep.txt", false, false}, {"kill.txt", true, false}, {"trunc.txt", false, true}};
        for (const Attach& a : attaches) {
            Message m = Netmail(files + "/" + a.name, FtnAddress(2, 5020, 1, 0), b);
            m.att = m.loc = true;
            m.kfs = a.kfs;
            m.tfs = a.tfs;
            ASSERT_EQ(Route(b, m, static_cast<int>(c.flavour)), RouteResult::Done);
        }
        std::string log;
        EXPECT_EQ(BinkdPair("run", dir, c.addrB, &log), 0) << log;
        std::string in = dir + "/b/inbound";
        EXPECT_EQ(ReadFile(in + "/keep.txt"), "kept after sending\n");
        EXPECT_EQ(ReadFile(in + "/kill.txt"), "deleted after sending\n");
        EXPECT_EQ(ReadFile(in + "/trunc.txt"), "truncated after sending\n");
        EXPECT_EQ(ReadFile(files + "/keep.txt"), "kept after sending\n");
        EXPECT_FALSE(PathExists(files + "/kill.txt"));
        // Existence is checked on its own, so the empty content below cannot stand for a missing
        // file.
        EXPECT_TRUE(PathExists(files + "/trunc.txt"));
        EXPECT_EQ(ReadFile(files + "/trunc.txt"), "");
        std::vector<std::string> packets = FilesIn(in, ".pkt");
        // All three messages went to one link with one flavour, so they must travel as one packet.
        ASSERT_EQ(packets.size(), 1u);

        // what arrived is our bundle with its three messages
        std::string node = dir + "/cm";
        CrashmailNode(node, c.addrB);
        std::string out = CrashmailToss(node, in);
        EXPECT_EQ(FilesIn(node + "/netmail", ".msg").size(), 3u) << out;
    }
}

// A live binkd is held in mid-session by a partner that stalls, once as caller and once as
// answerer. While its flag stands, Route must refuse that link, write nothing for it and still
// serve another.
TEST_F(OutboundPeers, BinkdsBusyFlagMakesTheLinkBusy) {
    if (!HaveBinkd()) GTEST_SKIP() << "binkd is not installed";
    // Calling, binkd holds its call flag (.csy) while the session is set up;
    // answering, its session flag (.bsy) once the caller gave its address.
    struct Case {
        // The flag is named after the link and not after the side that holds it: side a, calling
        // 2:5020/2, makes 139c0002.csy (5020 is 139c in hex).
        const char* side;
        FtnAddress own, busy;
        const char* flag;
    } cases[] = {
        {"a", FtnAddress(2, 5020, 1, 0), FtnAddress(2, 5020, 2, 0), "139c0002.csy"},
        {"b", FtnAddress(2, 5020, 2, 0), FtnAddress(2, 5020, 1, 0), "139c0001.bsy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        std::string dir = tmp_ / (std::string("pair-") + c.side);
        ASSERT_EQ(BinkdPair("setup", dir, "2:5020/2"), 0);
        int port = std::stoi(ReadFile(dir + "/port"));
        std::string side = dir + "/" + c.side;
        int fd = -1;
        pid_t binkd;
        if (c.side[0] == 'a') {
            // The listener has to be there before binkd starts, or the call fails at once and the
            // flag may be gone before anyone looks.
            fd = SilentListener(port);
            ASSERT_GE(fd, 0);
            binkd = StartBinkd({"-p", "-P", "2:5020/2", side + "/binkd.cfg"}, side + "/stdout");
        } else {
            // Here the order is reversed: binkd must be listening before the client connects. The
            // wait's result is not checked; a binkd that did not come up shows as a flag that is
            // not held.
            binkd = StartBinkd({"-s", side + "/binkd.cfg"}, side + "/stdout");
            WaitFor([&] { return ReadFile(side + "/stdout").find("listen on") != std::string::npos; }, 50);
            fd = StalledClient(port, "2:5020/1@fidonet", "pairpw");
        }
        std::string out = side + "/outbound/";
        // The outcome is kept and checked at the end of the loop, because an ASSERT here would
        // leave the test with binkd still running and the socket open.
        bool held = WaitFor([&] { return PathExists(out + c.flag); }, 100);
        if (held) {
            // We take over the address and outbound of the side binkd runs on, as a Pondel beside
            // it on the same node would.
            run_.setup.addresses.SetMain(c.own);
            run_.setup.settings.outbound = out;
            Message m = Netmail("to the busy link", c.own, c.busy);
            EXPECT_EQ(Route(c.busy, m), RouteResult::Busy);
            EXPECT_TRUE(FilesIn(out, "ut").empty());
            Message other = Netmail("to another link", c.own, FtnAddress(2, 5020, 3, 0));
            // The flag covers one link, not the whole outbound: node 3 gets its bundle while node
            // 1 or 2 is held.
            EXPECT_EQ(Route(FtnAddress(2, 5020, 3, 0), other), RouteResult::Done);
            EXPECT_TRUE(PathExists(out + "139c0003.out"));
            EXPECT_TRUE(PathExists(out + c.flag));  // binkd's flag stays binkd's
        }
        // The descriptor stays open until binkd is stopped, since closing it would end the session
        // the flag depends on.
        StopBinkd(binkd);
        if (fd >= 0) close(fd);
        EXPECT_TRUE(held) << ReadFile(side + "/stdout");
    }
}

TEST_F(OutboundPeers, OurBusyFlagKeepsBinkdAway) {
    if (!HaveBinkd()) GTEST_SKIP() << "binkd is not installed";
    struct Case {
        const char* side;        // whose outbound we write into
        FtnAddress own, link;    // our address there and the link
        const char* bundle;
        const char* seen;        // what the log says, when anything
    } cases[] = {
        {"b", FtnAddress(2, 5020, 2, 0), FtnAddress(2, 5020, 1, 0), "139c0001.out", "busy"},
        {"a", FtnAddress(2, 5020, 1, 0), FtnAddress(2, 5020, 2, 0), "139c0002.out", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        std::string dir = tmp_ / (std::string("pair-") + c.side);
        ASSERT_EQ(BinkdPair("setup", dir, "2:5020/2"), 0);
        run_.setup.addresses.SetMain(c.own);
        run_.setup.settings.outbound = dir + "/" + c.side + "/outbound/";
        Message m = Netmail("held back", c.own, c.link);
        // The bundle is written before the flag is set, so that binkd has something it would send
        // if it ignored the flag.
        ASSERT_EQ(Route(c.link, m), RouteResult::Done);
        std::string bundle = run_.setup.settings.outbound + c.bundle;
        std::string before = ReadFile(bundle);

        // This object owns the flag from CreateBusyFlag to Close and must stay alive across the
        // binkd run.
        PKT holder(run_.outbound);
        ASSERT_TRUE(holder.SetAddress(c.link));
        ASSERT_TRUE(holder.CreateBusyFlag());
        std::string log;
        // The same "run" returns 0 when mail gets through, so here anything but 0 is wanted; the
        // unchanged bundle and the empty inbound opposite confirm that nothing moved.
        EXPECT_NE(BinkdPair("run", dir, "2:5020/2", &log), 0) << log;
        EXPECT_EQ(ReadFile(bundle), before);
        EXPECT_TRUE(FilesIn(dir + "/" + (c.side[0] == 'a' ? "b" : "a") + "/inbound", ".pkt").empty());
        // An empty string in the table means that no log text is expected for that side.
        if (*c.seen) {
            std::string stdoutB = ReadFile(dir + "/" + c.side + "/stdout");
            EXPECT_NE(stdoutB.find(c.seen), std::string::npos) << stdoutB;
        }
        holder.Close();
        // Close must take our flag away, or the link would stay shut: 139c0002.bsy on side a,
        // 139c0001.bsy on side b.
        EXPECT_FALSE(PathExists(run_.setup.settings.outbound + "139c000" + (c.side[0] == 'a' ? "2" : "1") + ".bsy"));
    }
}
