/*
 * Exercises the outbound side of mail routing on a real temporary directory: file naming, busy
 * flags, bundles, flow files and attachments. The fixture's Route helper sends one message through
 * a short-lived PKT, so the flag is taken and dropped within one call, while tests of bound links
 * get a PKT from outbound_.Link and end with ReleaseLinks. Results are read back from disk, either
 * with the hand-written ParseBundle or with PacketMessages, which goes through the program's own
 * packet reader. Write failures come from the FaultyDisk shared by the fixture's links, or from a
 * file size limit in a forked child.
 */
#include "busyflag.h"
#include "outbound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "attachsafety.h"
#include "faultydisk.h"
#include "ftndata.h"
#include "log.h"
#include "logcapture.h"
#include "message.h"
#include "msgtext.h"
#include "ownaddr.h"
#include "packetread.h"
#include "password.h"
#include "runctl.h"
#include "runtag.h"
#include "settings.h"
#include "testrun.h"
#include "testutil.h"

namespace {

// A bundle taken apart: header, then per message its to-name, subject and text.
struct Parsed {
    // True only when the terminating zero word is the last thing in the bundle. Messages read
    // before a fault are still kept in the vectors, so check this before trusting their number.
    bool valid = false;
    std::string header;
    // Parallel vectors: the same index in each belongs to the same message.
    std::vector<std::string> toNames, subjects, texts;
};

// Walks the bundle with one moving offset. After the 58-byte header each message is a type word 2,
// the rest of its 34-byte fixed part, then four NUL-terminated strings; a type word 0 ends the
// packet. Reading the offsets by hand keeps the check independent of the program's reader.
Parsed ParseBundle(const std::string& b) {
    Parsed p;
    // 58 header bytes and the 2-byte terminator make 60, the smallest complete packet.
    if (b.size() < 60) return p;
    p.header = b.substr(0, 58);
    size_t pos = 58;
    // Reads up to the next NUL and moves pos past it. It returns false when no NUL is left, which
    // makes the whole parse stop as invalid.
    auto cstring = [&](std::string& out) {
        size_t end = b.find('\0', pos);
        if (end == std::string::npos) return false;
        out = b.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    while (pos + 2 <= b.size()) {
        unsigned type = Word(b, pos);
        if (type == 0) {
            p.valid = pos + 2 == b.size();
            return p;
        }
        // Reading the type word did not move pos, so the 34 bytes counted here include that word.
        if (type != 2 || pos + 34 > b.size()) return p;
        pos += 34;
        std::string to, from, subject, text;
        if (!cstring(to) || !cstring(from) || !cstring(subject) || !cstring(text)) return p;
        p.toNames.push_back(to);
        p.subjects.push_back(subject);
        p.texts.push_back(text);
    }
    // Reached when the data runs out before a zero word, so valid is still false.
    return p;
}


// As the tests below show, Normal gives .out and .flo, and Crash gives .cut and .clo. The bare
// flavour numbers 0 and 2 used further down give .dut and .hut.
const int kNormal = static_cast<int>(Flavour::Normal);
const int kCrash = static_cast<int>(Flavour::Crash);

// Gives each test its own outbound, inbound and settings, with 2:463/68 as the main address. The
// expected names depend on that address, because its zone is the one whose directory gets no zone
// suffix.
class OutboundTest : public ::testing::Test {
protected:
    // Only the inbound is created here. The outbound directory is left missing so that routing has
    // to make it; a test that plants files there first calls mkdir itself.
    void SetUp() override {
        run_.setup.addresses.SetMain(FtnAddress(2, 463, 68, 0));
        root_ = tmp_ / "out";
        inbound_ = tmp_ / "in";
        mkdir(inbound_.c_str(), 0777);
        run_.setup.settings.outbound = root_ + "/";
        run_.setup.settings.fileInbound = inbound_ + "/";
    }
    void TearDown() override {
    }
    static Message Msg(const FtnAddress& to, const std::string& subject = "hello") {
        Message msg;
        msg.fromAddr = FtnAddress(2, 463, 68, 0);
        msg.toAddr = to;
        msg.SetFromName("Sysop One");
        msg.SetToName("Node Two");
        msg.SetSubject(subject);
        msg.date = FtsDate("07 Mar 00  14:05:09");
        msg.SetBody("Hello there.\r");
        return msg;
    }
    // The PKT lives only for this call. When it goes out of scope its flag is dropped and an
    // appended message has joined the packet, which is why tests can read the bundle right after
    // Route returns.
    RouteResult Route(const FtnAddress& via, Message& msg, int flavour = kNormal) {
        PKT link(outbound_);
        if (!link.SetAddress(via)) {
            ADD_FAILURE() << "no link to " << via.Text();
            return RouteResult::Error;
        }
        return link.RouteMessage(msg, flavour, "msg-1", run_.setup.settings.fileInbound, nullptr);
    }
    // Builds a message addressed to the link itself, for tests that do not care about its content.
    RouteResult Route(const FtnAddress& via, int flavour = kNormal) {
        Message msg = Msg(via);
        return Route(via, msg, flavour);
    }
    std::string Out(const std::string& name) const { return root_ + "/" + name; }

    TestRun run_;
    TempDir tmp_;
    std::string root_, inbound_;
    FaultyDisk disk_;  // Route's links write through it
    // Must stay below run_ and disk_: members are built in declaration order and destroyed in
    // reverse, and this one is constructed from both.
    Outbound outbound_{run_.station, disk_};
};

// In the first form net and node are four hex digits each, so 463 and 68 become 01cf and 0044. A
// point adds a .pnt directory and an eight-digit name, and a zone other than the main one adds
// three hex digits to the root, as 10 gives .00a. With useAso the name is the decimal
// zone.net.node.point, and the zone does not change the root.
TEST_F(OutboundTest, BaseNamesInBothForms) {
    struct Case {
        bool aso;
        FtnAddress address;
        std::string suffix;  // after the root
    } cases[] = {
        {false, FtnAddress(2, 463, 68, 0), "/01cf0044"},
        {false, FtnAddress(2, 463, 68, 3), "/01cf0044.pnt/00000003"},
        {false, FtnAddress(1, 1, 1, 0), ".001/00010001"},
        {false, FtnAddress(3, 634, 0, 0), ".003/027a0000"},
        {false, FtnAddress(10, 1, 1, 0x1ab), ".00a/00010001.pnt/000001ab"},
        {true, FtnAddress(2, 463, 68, 0), "/2.463.68.0"},
        {true, FtnAddress(3, 634, 1, 7), "/3.634.1.7"},
    };
    for (const std::string& written : {root_ + "/", root_}) {  // trailing separator or not
        run_.setup.settings.outbound = written;
        for (const Case& c : cases) {
            run_.setup.settings.useAso = c.aso;
            EXPECT_EQ(OutboundBaseName(run_.setup, c.address), root_ + c.suffix) << c.address.Text();
        }
    }
}

// The flavour number is an index from 0 to 3 into both lists. A number outside that range gives an
// empty string and not a null pointer, on either side of the range.
TEST_F(OutboundTest, FlavourExtensions) {
    const char* bundles[] = {".dut", ".cut", ".hut", ".out"};
    const char* flows[] = {".dlo", ".clo", ".hlo", ".flo"};
    for (int f = 0; f < 4; ++f) {
        EXPECT_STREQ(BundleExtension(f), bundles[f]);
        EXPECT_STREQ(FlowExtension(f), flows[f]);
    }
    EXPECT_STREQ(BundleExtension(4), "");
    EXPECT_STREQ(FlowExtension(-1), "");
}

TEST_F(OutboundTest, RouteMakesLowerCaseNamesAndLeavesNoFlag) {
    struct Case {
        FtnAddress via;
        int flavour;
        std::string bundle;
        std::string dir;
    } cases[] = {
        {FtnAddress(2, 463, 68, 0), kNormal, "out/01cf0044.out", "out"},
        {FtnAddress(2, 463, 68, 3), kCrash, "out/01cf0044.pnt/00000003.cut", "out/01cf0044.pnt"},
        {FtnAddress(10, 1, 1, 0), 0, "out.00a/00010001.dut", "out.00a"},
        {FtnAddress(3, 634, 1, 7), 2, "out.003/027a0001.pnt/00000007.hut", "out.003/027a0001.pnt"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Route(c.via, c.flavour), RouteResult::Done) << c.via.Text();
        Parsed p = ParseBundle(ReadFile(tmp_ / c.bundle));
        EXPECT_TRUE(p.valid) << c.bundle;
        EXPECT_EQ(p.texts.size(), 1u);
        for (const char* name : {".bsy", ".ftr"}) {
            // Drops the four characters of the extension, so out/01cf0044.out is checked as
            // out/01cf0044.bsy and out/01cf0044.ftr.
            std::string base = c.bundle.substr(0, c.bundle.size() - 4);
            EXPECT_FALSE(PathExists(tmp_ / (base + name))) << base << name;
        }
    }
}

// Each Route call uses a new link, so the second one has to find the bundle on disk and extend it.
// The file name is the address in hex: 5020 is 139c.
TEST_F(OutboundTest, TwoMessagesGoIntoOneBundle) {
    FtnAddress via(2, 5020, 2, 0);
    Message first = Msg(via, "first");
    Message second = Msg(via, "second");
    ASSERT_EQ(Route(via, first), RouteResult::Done);
    ASSERT_EQ(Route(via, second), RouteResult::Done);
    Parsed p = ParseBundle(ReadFile(Out("139c0002.out")));
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.subjects, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(Word(p.header, 2), 2u);      // to the link
    EXPECT_EQ(Word(p.header, 22), 5020u);
    EXPECT_EQ(Word(p.header, 0), 68u);     // from our address for it
    // Msg sets no MSGID, so this line must have been added while the message was packed. The space
    // after the address rules out a longer one such as 2:463/680.
    EXPECT_NE(p.texts[1].find("\x01MSGID: 2:463/68 "), std::string::npos);
}

TEST_F(OutboundTest, BusyFlagOfAnyCaseOrCallFlagMeansBusy) {
    FtnAddress busy(2, 5020, 2, 0);
    mkdir(root_.c_str(), 0777);
    for (const std::string flag : {"139c0002.bsy", "139C0002.BSY", "139c0002.csy"}) {
        WriteFile(Out(flag), "");
        // A run lists a directory once: these flags were there before it started.
        Outbound fresh(run_.station, disk_);
        PKT link(fresh);
        ASSERT_TRUE(link.SetAddress(busy));
        Message msg = Msg(busy);
        EXPECT_EQ(link.RouteMessage(msg, kNormal, "msg-1", run_.setup.settings.fileInbound, nullptr), RouteResult::Busy)
            << flag;
        EXPECT_FALSE(PathExists(Out("139c0002.out"))) << flag;
        EXPECT_TRUE(PathExists(Out(flag)));  // someone else's flag is never deleted
        // Removed so that the next round meets only its own flag; a flag left over from this round
        // would give Busy by itself.
        unlink(Out(flag).c_str());
    }
    WriteFile(Out("139c0002.bsy"), "");
    EXPECT_EQ(Route(FtnAddress(2, 5020, 3, 0)), RouteResult::Done);  // another link is free
    EXPECT_TRUE(PathExists(Out("139c0003.out")));
}

// Flags that appear while the run goes on are found where binkd makes them:
// an existing lower-case busy flag stops the exclusive creation, a call flag
// is looked for once ours is made.
TEST_F(OutboundTest, FlagsMadeDuringTheRunMeanBusy) {
    FtnAddress busy(2, 5020, 2, 0);
    ASSERT_EQ(Route(FtnAddress(2, 5020, 3, 0)), RouteResult::Done);  // the directory is known now
    for (const std::string flag : {"139c0002.bsy", "139c0002.csy"}) {
        WriteFile(Out(flag), "");
        EXPECT_EQ(Route(busy), RouteResult::Busy) << flag;
        EXPECT_TRUE(PathExists(Out(flag)));
        unlink(Out(flag).c_str());
    }
    // Our own flag is made before the call flag is looked for, so the .csy round also had to take
    // ours back. Had it stayed behind, this call would be Busy.
    EXPECT_EQ(Route(busy), RouteResult::Done);
}

// Routing keeps a link bound from one message to the next: one flag, taken
// once, no record left once the message is settled; released, it is gone.
TEST_F(OutboundTest, BoundLinkKeepsItsFlagBetweenMessagesUntilReleased) {
    const FtnAddress via(2, 5020, 2, 0);
    PKT* link = outbound_.Link(via);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(outbound_.Link(FtnAddress(2, 5020, 2, 0)), link);  // the same link again
    EXPECT_NE(outbound_.Link(FtnAddress(2, 5020, 3, 0)), link);
    // A mask does not name a single link, so there is nothing to bind.
    EXPECT_EQ(outbound_.Link(Addr("2:5020/*")), nullptr);
    for (const char* subject : {"first", "second"}) {
        Message msg = Msg(via, subject);
        ASSERT_EQ(link->RouteMessage(msg, kNormal, "", run_.setup.settings.fileInbound, nullptr), RouteResult::Done);
        EXPECT_EQ(ReadFile(Out("139c0002.bsy")), FlagIdentity());  // held, without a record
    }
    // Poll on the bound link does not take its own flag for someone else's.
    EXPECT_EQ(link->Poll(kNormal), RouteResult::Done);
    EXPECT_TRUE(PathExists(Out("139c0002.bsy")));
    // A second PKT for the same address, not bound through outbound_, stands for another program
    // that wants the link.
    PKT other(outbound_);
    ASSERT_TRUE(other.SetAddress(via));
    EXPECT_FALSE(other.CreateBusyFlag());  // anyone else finds the link busy
    outbound_.ReleaseLinks();
    EXPECT_FALSE(PathExists(Out("139c0002.bsy")));
    // Read only after the release, because an appended message counts as part of the packet only
    // once the bundle is synced.
    Parsed p = ParseBundle(ReadFile(Out("139c0002.out")));
    EXPECT_TRUE(p.valid);
    EXPECT_EQ(p.subjects, (std::vector<std::string>{"first", "second"}));
}

// CreateBusyFlag can be called ahead of routing to hold the link. RouteMessage takes the flag
// itself when its PKT does not hold it, so b gets Busy while a holds it and succeeds with the same
// message after a.Close.
TEST_F(OutboundTest, FlagIsHeldWhileRoutingAndExclusive) {
    PKT a(outbound_), b(outbound_);
    ASSERT_TRUE(a.SetAddress(FtnAddress(2, 5020, 2, 0)));
    ASSERT_TRUE(b.SetAddress(FtnAddress(2, 5020, 2, 0)));
    ASSERT_TRUE(a.CreateBusyFlag());
    EXPECT_EQ(a.BusyFlag(), Out("139c0002.bsy"));
    EXPECT_FALSE(b.CreateBusyFlag());
    Message msg = Msg(FtnAddress(2, 5020, 2, 0));
    EXPECT_EQ(b.RouteMessage(msg, kNormal, "", run_.setup.settings.fileInbound, nullptr), RouteResult::Busy);
    a.Close();
    EXPECT_FALSE(PathExists(Out("139c0002.bsy")));
    EXPECT_EQ(b.RouteMessage(msg, kNormal, "", run_.setup.settings.fileInbound, nullptr), RouteResult::Done);
}

TEST_F(OutboundTest, BundleInCapitalsIsAppendedToNotDoubled) {
    mkdir(root_.c_str(), 0777);
    std::string header(58, '\0');
    // Offset 18 of the header holds the packet type, which is 2 for this format.
    header[18] = 2;
    WriteFile(Out("139C0002.OUT"), header + std::string(2, '\0'));  // exactly 60 bytes
    ASSERT_EQ(Route(FtnAddress(2, 5020, 2, 0)), RouteResult::Done);
    // Names are matched without regard to case and the existing spelling is kept. A second file in
    // lower case would split the link's mail over two bundles.
    EXPECT_FALSE(PathExists(Out("139c0002.out")));
    Parsed p = ParseBundle(ReadFile(Out("139C0002.OUT")));
    EXPECT_TRUE(p.valid);
    EXPECT_EQ(p.texts.size(), 1u);
}

// An empty file is a null bundle and is accepted only with addToNullPkt. A file of 59 bytes is one
// short of the smallest packet and is refused with either setting. A refused file must keep its
// exact content, and the busy flag must go in the failing cases too.
TEST_F(OutboundTest, NullAndShortBundles) {
    mkdir(root_.c_str(), 0777);
    struct Case {
        std::string content;
        bool addToNull;
        RouteResult result;
    } cases[] = {
        {"", false, RouteResult::NullBundle},
        {"", true, RouteResult::Done},
        {std::string(59, '\0'), false, RouteResult::InvalidBundle},
        {std::string(59, '\0'), true, RouteResult::InvalidBundle},
    };
    for (const Case& c : cases) {
        WriteFile(Out("139c0002.out"), c.content);
        run_.setup.settings.addToNullPkt = c.addToNull;
        EXPECT_EQ(Route(FtnAddress(2, 5020, 2, 0)), c.result);
        std::string after = ReadFile(Out("139c0002.out"));
        if (c.result == RouteResult::Done) {
            EXPECT_TRUE(ParseBundle(after).valid);
        } else {
            EXPECT_EQ(after, c.content);
        }
        EXPECT_FALSE(PathExists(Out("139c0002.bsy")));
    }
}

// A disk that refuses to grow the file: the child routes with a file size
// limit just above the bundle's length; its result comes back as its exit status.
int RouteWithSizeLimit(const std::function<RouteResult()>& route, rlim_t limit) {
    pid_t pid = fork();
    if (pid == 0) {
        // Without this the signal would kill the child at the limit; ignored, the write fails with
        // an error the routing code can handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        // _exit skips destructors and exit handlers, so the child does not remove the temporary
        // directory that the parent still needs. Only the low 8 bits of the result survive as the
        // exit status.
        _exit(static_cast<int>(route()));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(OutboundTest, FailedAppendRestoresTheBundle) {
    FtnAddress via(2, 5020, 2, 0);
    ASSERT_EQ(Route(via), RouteResult::Done);
    std::string before = ReadFile(Out("139c0002.out"));
    Message big = Msg(via, "big");
    big.SetBody(std::string(20000, 'x'));
    // The limit leaves 100 bytes of room for a body of 20000, so the append can start but cannot
    // finish. The bundle must then be byte for byte what it was.
    int rc = RouteWithSizeLimit([&] { return Route(via, big); }, before.size() + 100);
    EXPECT_EQ(rc, static_cast<int>(RouteResult::Error));
    EXPECT_EQ(ReadFile(Out("139c0002.out")), before);
    EXPECT_FALSE(PathExists(Out("139c0002.bsy")));
}

// The packed messages of a packet up to its terminator; -1 when it is not a
// whole packet or anything follows its end.
int PacketMessages(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr || fseek(f, static_cast<long>(kPacketHeaderSize), SEEK_SET) != 0) return -1;
    int n = 0;
    Message m;
    for (uint16_t word = 0;; ++n) {
        if (!ReadPacketWord(f, word) || (word != 0 && word != 2)) n = -1;
        if (n < 0 || word == 0) break;
        if (ReadPackedMessage(f, m) != PackedRead::Read) n = -1;
        if (n < 0) break;
    }
    // A correct packet followed by more bytes also counts as -1. That is how tests see a message
    // that was appended but has not joined yet.
    if (n >= 0 && fgetc(f) != EOF) n = -1;
    fclose(f);
    return n;
}

// A message becomes part of the bundle with one byte written last: whatever
// write fails, the bundle is the packet it was.
// A message in a new bundle is part of the packet at once: its record line is
// in the flag at once. One appended after it joins the packet when the bundle
// is synced, and its line is written just before that.
TEST_F(OutboundTest, RecordLinesAreInTheFlagBeforeTheirMessagesJoin) {
    const FtnAddress via(2, 5020, 2, 0);
    PKT* link = outbound_.Link(via);
    ASSERT_NE(link, nullptr);
    const std::string file = tmp_.path() + "/1.msg";
    WriteFile(file, "x");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    const std::string identity = FlagIdentity();
    // The flag also holds the identity text, so the newlines of that text are subtracted and only
    // the record's own lines are counted.
    auto lines = [&] {  // the record's lines in the flag
        const std::string flag = ReadFile(Out("139c0002.bsy"));
        return std::count(flag.begin(), flag.end(), '\n') - std::count(identity.begin(), identity.end(), '\n');
    };
    for (const char* subject : {"first", "second"}) {
        Message msg = Msg(via, subject);
        // Passing the message's file name and its stat is what makes a record here; the tests that
        // pass a null stat find none in the flag.
        ASSERT_EQ(link->RouteMessage(msg, kNormal, file, run_.setup.settings.fileInbound, &st), RouteResult::Done);
    }
    EXPECT_EQ(lines(), 1);  // the first one's
    EXPECT_EQ(PacketMessages(Out("139c0002.out")), -1);  // the second still follows the packet's end
    ASSERT_TRUE(link->SyncMail());
    EXPECT_EQ(lines(), 2);
    EXPECT_EQ(PacketMessages(Out("139c0002.out")), 2);
    outbound_.ReleaseLinks();
}

TEST_F(OutboundTest, FailedAppendLeavesThePacket) {
    FtnAddress via(2, 5020, 2, 0);
    ASSERT_EQ(Route(via), RouteResult::Done);
    const std::string before = ReadFile(Out("139c0002.out"));
    // The old length is where appended data starts, so this fails the first write of the new
    // message.
    disk_.Inject(DiskOp::Pwrite, {.error = EIO, .failures = 1, .offset = static_cast<off_t>(before.size())});
    EXPECT_EQ(Route(via), RouteResult::Error);
    // Only the bytes after the header are compared, and the header is left out of the check.
    EXPECT_EQ(ReadFile(Out("139c0002.out")).substr(kPacketHeaderSize), before.substr(kPacketHeaderSize));
    EXPECT_EQ(PacketMessages(Out("139c0002.out")), 1);
}

// Appended messages join the packet when the bundle is synced: when the
// joining byte cannot be written, nothing routed since is deleted, the packet
// holds what it held, and the messages come out again when the link goes.
TEST_F(OutboundTest, FailedJoinDeletesNothingAndLeavesThePacket) {
    const FtnAddress via(2, 5020, 2, 0);
    ASSERT_EQ(Route(via), RouteResult::Done);
    const std::string before = ReadFile(Out("139c0002.out"));
    const std::string routed = tmp_.path() + "/routed.msg";  // stands for the routed message's file
    WriteFile(routed, "x");
    PKT* link = outbound_.Link(via);
    ASSERT_NE(link, nullptr);
    Message msg = Msg(via, "second");
    ASSERT_EQ(link->RouteMessage(msg, kNormal, "", run_.setup.settings.fileInbound, nullptr), RouteResult::Done);
    // Queues the file for deletion. Commit must carry out the queue only after the bundle is
    // synced, since otherwise a message could be lost from both places.
    outbound_.Unlinks().Add(routed);
    // The last two bytes of the old packet are its terminator, so this offset is where the zero
    // word has to change for the new message to join. Ten failures keep the fault in place for
    // Commit and for the release that follows.
    disk_.Inject(DiskOp::Pwrite, {.error = ENOSPC, .failures = 10, .offset = static_cast<off_t>(before.size() - 2)});
    std::string log = Logged(2, [&] {
        EXPECT_FALSE(outbound_.Commit());
        outbound_.ReleaseLinks();
    });
    EXPECT_TRUE(PathExists(routed));
    EXPECT_NE(log.find("routed messages stay in their bases"), std::string::npos) << log;
    disk_.Heal();
    // Only the old length is parsed, because bytes of the unjoined message may still lie behind
    // it. The terminator must still be at the end of that part.
    Parsed p = ParseBundle(ReadFile(Out("139c0002.out")).substr(0, before.size()));
    EXPECT_TRUE(p.valid);
    EXPECT_EQ(p.subjects.size(), 1u);
    EXPECT_EQ(Route(via), RouteResult::Done);  // the rest is cut off before the next message goes in
    EXPECT_EQ(PacketMessages(Out("139c0002.out")), 2);
}

// What a write cut short left after the terminator is cut off before the
// next message goes in, so no reader loses that message behind it.
TEST_F(OutboundTest, BytesAfterThePacketsEndAreCutBeforeAppending) {
    FtnAddress via(2, 5020, 2, 0);
    ASSERT_EQ(Route(via), RouteResult::Done);
    const std::string before = ReadFile(Out("139c0002.out"));
    // The length 18 is given because the text contains NULs: 4 bytes, then the 14 of "half a
    // message". Without it the string would end after its first byte.
    WriteFile(Out("139c0002.out"), before + std::string("\x44\0\x02\0half a message", 18));
    const std::string log = Logged(5, [&] { EXPECT_EQ(Route(via), RouteResult::Done); });
    EXPECT_EQ(PacketMessages(Out("139c0002.out")), 2);
    EXPECT_NE(log.find("18 bytes after the end of '" + Out("139c0002.out") + "' cut off"), std::string::npos) << log;
}

// The walk to a bundle's end reads it in chunks: messages longer than a
// chunk are walked over whole, and a bundle that ends inside one is no packet.
TEST_F(OutboundTest, BundleIsWalkedAcrossLongMessages) {
    FtnAddress via(2, 5020, 2, 0);
    Message big = Msg(via, "big");
    big.SetBody(std::string(150000, 'x') + "\r");
    ASSERT_EQ(Route(via, big), RouteResult::Done);
    ASSERT_EQ(Route(via), RouteResult::Done);
    ASSERT_EQ(Route(via), RouteResult::Done);
    EXPECT_EQ(PacketMessages(Out("139c0002.out")), 3);

    const std::string whole = ReadFile(Out("139c0002.out"));
    // The first message's text alone is 150000 bytes, so a cut at 100000 falls inside it and
    // leaves neither its NUL nor a terminator.
    WriteFile(Out("139c0002.out"), whole.substr(0, 100000));  // ends inside the long text
    const std::string log = Logged(5, [&] { Route(via); });
    EXPECT_NE(log.find("has no packet header or terminator"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(Out("139c0002.out")), whole.substr(0, 100000));  // not written to
}

TEST_F(OutboundTest, FailedNewBundleLeavesNothing) {
    FtnAddress via(2, 5020, 2, 0);
    // Offset 0 is the start of a new file. By then the bundle may already exist on disk, so a
    // failed first write has to remove it as well.
    disk_.Inject(DiskOp::Pwrite, {.error = EIO, .failures = 1, .offset = 0});
    EXPECT_EQ(Route(via), RouteResult::Error);
    EXPECT_FALSE(PathExists(Out("139c0002.out")));
}

TEST_F(OutboundTest, PollCreatesTheFlowFileAndKeepsAnExistingOne) {
    PKT link(outbound_);
    ASSERT_TRUE(link.SetAddress(FtnAddress(2, 5020, 2, 0)));
    EXPECT_EQ(link.Poll(kCrash), RouteResult::Done);
    EXPECT_EQ(ReadFile(Out("139c0002.clo")), "");
    WriteFile(Out("139c0002.clo"), "/in/a.zip\r\n");
    EXPECT_EQ(link.Poll(kCrash), RouteResult::Done);
    EXPECT_EQ(ReadFile(Out("139c0002.clo")), "/in/a.zip\r\n");
    // This link is not bound through outbound_, so it holds no flag between calls and a flag found
    // now counts as someone else's.
    WriteFile(Out("139c0002.bsy"), "");
    EXPECT_EQ(link.Poll(kNormal), RouteResult::Busy);
    EXPECT_FALSE(PathExists(Out("139c0002.flo")));
}

// The prefix of a flow line comes from the message's flags: ^ for kfs, # for tfs, none without
// either. Names are split at runs of spaces, and a bare name is looked for in the inbound. Without
// loc a name that leads outside the inbound is skipped, also through "..", while the other names
// in the same subject still go.
TEST_F(OutboundTest, AttachedFilesBecomeFlowLines) {
    FtnAddress via(2, 5020, 2, 0);
    WriteFile(inbound_ + "/a.zip", "a");
    WriteFile(inbound_ + "/b.zip", "b");
    WriteFile(tmp_ / "other.zip", "o");
    struct Case {
        bool loc, kfs, tfs;
        std::string subject;
        std::string lines;
    } cases[] = {
        {true, true, false, "a.zip " + tmp_ / "other.zip", "^" + inbound_ + "/a.zip\r\n^" + tmp_ / "other.zip" + "\r\n"},
        {true, false, true, "  a.zip   b.zip ", "#" + inbound_ + "/a.zip\r\n#" + inbound_ + "/b.zip\r\n"},
        {false, false, false, "a.zip " + inbound_ + "/b.zip", inbound_ + "/a.zip\r\n" + inbound_ + "/b.zip\r\n"},
        {false, true, false, tmp_ / "other.zip", ""},
        {false, true, false, inbound_ + "/../other.zip a.zip", "^" + inbound_ + "/a.zip\r\n"},
    };
    for (const Case& c : cases) {
        Message msg = Msg(via, c.subject);
        msg.att = true;
        msg.loc = c.loc;
        msg.kfs = c.kfs;
        msg.tfs = c.tfs;
        std::string log = Logged(5, [&] { EXPECT_EQ(Route(via, msg), RouteResult::Done); });
        if (c.lines.empty()) {
            EXPECT_FALSE(PathExists(Out("139c0002.flo"))) << c.subject;
        } else {
            EXPECT_EQ(ReadFile(Out("139c0002.flo")), c.lines) << c.subject;
        }
        // Picks the rows where a message without loc names the outside file. It must be logged and
        // left on disk, even though kfs is set.
        if (!c.loc && c.subject.find("other.zip") != std::string::npos) {
            EXPECT_NE(log.find("of message msg-1 is outside FileInbound. Not sent."), std::string::npos) << log;
            EXPECT_TRUE(PathExists(tmp_ / "other.zip"));
        }
        // The next row compares the whole flow file, so lines of this row must not be in it.
        unlink(Out("139c0002.flo").c_str());
    }
}

// The target of a symbolic link decides, not the place of the link itself. A file that does not
// exist yet is allowed inside the inbound, but the inbound directory itself is not a file to send.
// With loc the place no longer matters, while a line break is still refused because it would start
// another line in the flow file.
TEST_F(OutboundTest, RemoteMessageCannotReachOutThroughALink) {
    WriteFile(tmp_ / "secret", "s");
    symlink((tmp_ / "secret").c_str(), (inbound_ + "/link.zip").c_str());
    Message msg = Msg(FtnAddress(2, 5020, 2, 0), "link.zip");
    msg.att = true;
    EXPECT_FALSE(AttachedPathAllowed(msg, inbound_ + "/link.zip", inbound_ + "/"));
    EXPECT_FALSE(AttachedPathAllowed(msg, inbound_ + "/x\r\n/etc/passwd", inbound_ + "/"));
    EXPECT_FALSE(AttachedPathAllowed(msg, inbound_ + "/a.zip", ""));  // no FileInbound in force
    EXPECT_TRUE(AttachedPathAllowed(msg, inbound_ + "/not-yet-there.zip", inbound_));
    EXPECT_FALSE(AttachedPathAllowed(msg, inbound_, inbound_));
    msg.loc = true;
    EXPECT_TRUE(AttachedPathAllowed(msg, tmp_ / "secret", inbound_));
    EXPECT_FALSE(AttachedPathAllowed(msg, "/tmp/a\nb", inbound_));  // never a line break in a flow file
}

// A subject of spaces names no file. The message is still packed, and a flow file is neither
// created nor changed.
TEST_F(OutboundTest, AttWithoutNamesLeavesTheFlowFileAlone) {
    FtnAddress via(2, 5020, 2, 0);
    Message msg = Msg(via, "   ");
    msg.att = true;
    ASSERT_EQ(Route(via, msg), RouteResult::Done);
    EXPECT_FALSE(PathExists(Out("139c0002.flo")));
    WriteFile(Out("139c0002.flo"), "/x/a.zip\r\n");
    ASSERT_EQ(Route(via, msg), RouteResult::Done);
    EXPECT_EQ(ReadFile(Out("139c0002.flo")), "/x/a.zip\r\n");
}

TEST_F(OutboundTest, FailedFlowFileTakesTheMessageOutAgain) {
    FtnAddress via(2, 5020, 2, 0);
    WriteFile(inbound_ + "/a.zip", "a");
    Message msg = Msg(via, "a.zip");
    msg.att = true;
    mkdir(root_.c_str(), 0777);
    // No failure count is given, so the fault stays for both attempts below. The plain message
    // between them opens no such file and goes through.
    disk_.Inject(DiskOp::Open, {.error = ENOSPC, .pathPart = ".flo.pondel-"});  // the flow file cannot be written
    EXPECT_EQ(Route(via, msg), RouteResult::AttachError);
    EXPECT_FALSE(PathExists(Out("139c0002.out")));  // the new bundle is gone again

    ASSERT_EQ(Route(via), RouteResult::Done);
    std::string before = ReadFile(Out("139c0002.out"));
    // This time the bundle existed before, so undoing means restoring its old bytes, not deleting
    // the file.
    EXPECT_EQ(Route(via, msg), RouteResult::AttachError);
    EXPECT_EQ(ReadFile(Out("139c0002.out")), before);
    EXPECT_FALSE(PathExists(Out("139c0002.bsy")));
}

// With apktDir set, a message with Att gets a packet of its own in that directory. The flow file
// lists the attached file first and then the packet, marked ^, and the link's ordinary bundle is
// not touched.
TEST_F(OutboundTest, ApktModePacksAttachedMailSeparately) {
    std::string apkt = tmp_ / "apkt";
    mkdir(apkt.c_str(), 0777);
    run_.setup.settings.apktDir = apkt;
    FtnAddress via(2, 5020, 2, 0);
    WriteFile(inbound_ + "/a.zip", "a");
    Message msg = Msg(via, "a.zip");
    msg.att = true;
    msg.loc = true;
    ASSERT_EQ(Route(via, msg, kCrash), RouteResult::Done);
    std::string flow = ReadFile(Out("139c0002.clo"));
    size_t lineEnd = flow.find("\r\n");
    ASSERT_NE(lineEnd, std::string::npos);
    EXPECT_EQ(flow.substr(0, lineEnd), inbound_ + "/a.zip");
    std::string packetLine = flow.substr(lineEnd + 2);
    ASSERT_EQ(packetLine.substr(0, apkt.size() + 2), "^" + apkt + "/");
    // Takes off the ^ in front and the CR LF at the end, three characters in all, which leaves the
    // packet's path.
    std::string packet = packetLine.substr(1, packetLine.size() - 3);
    EXPECT_TRUE(ParseBundle(ReadFile(packet)).valid);
    EXPECT_FALSE(PathExists(Out("139c0002.cut")));

    ASSERT_EQ(Route(via, kCrash), RouteResult::Done);  // without Att: the ordinary bundle
    EXPECT_TRUE(ParseBundle(ReadFile(Out("139c0002.cut"))).valid);
}

TEST_F(OutboundTest, SetAddressRefusesMasksAndUndefined) {
    PKT link(outbound_);
    FtnAddress any(2, FtnAddress::kAny, 1, 0);
    EXPECT_FALSE(link.SetAddress(any));
    EXPECT_FALSE(link.SetAddress(FtnAddress()));
    Message msg = Msg(FtnAddress(2, 5020, 2, 0));
    EXPECT_EQ(link.RouteMessage(msg, kNormal, "", run_.setup.settings.fileInbound, nullptr), RouteResult::Error);
    EXPECT_EQ(link.Poll(kNormal), RouteResult::Error);
    // A point that is not given is taken as 0, so this names the node itself. Zone and net have no
    // such default and are refused below.
    EXPECT_TRUE(link.SetAddress(FtnAddress(2, 5020, 2, FtnAddress::kNotGiven)));
    EXPECT_EQ(link.Address(), FtnAddress(2, 5020, 2, 0));
    // A message without a known zone must not go to a zone directory ".000".
    EXPECT_FALSE(link.SetAddress(FtnAddress(FtnAddress::kNotGiven, 5020, 2, 0)));
    EXPECT_FALSE(link.SetAddress(FtnAddress(2, FtnAddress::kNotGiven, 2, 0)));
    // The address accepted a few lines above is no longer in force: a refused SetAddress leaves
    // the link without one, so mail cannot go to the earlier address by mistake.
    EXPECT_EQ(link.RouteMessage(msg, kNormal, "", run_.setup.settings.fileInbound, nullptr), RouteResult::Error);
}

// The two settings are required only when unpacking is asked for. Each failing row leaves out one
// of them and expects exactly its line in the log.
TEST_F(OutboundTest, CheckOutboundSettingsOnlyWithUnpack) {
    struct Case {
        bool unpack;
        std::string outbound, tempMail;
        bool ok;
        const char* line;
    } cases[] = {
        {false, "", "", true, ""},
        {true, "", "/t", false, "Outbound directory not specified.\n"},
        {true, "/o/", "", false, "TempMail base not specified.\n"},
        {true, "/o/", "/t", true, ""},
    };
    for (const Case& c : cases) {
        run_.setup.settings.outbound = c.outbound;
        run_.setup.settings.tempMail = c.tempMail;
        bool ok = true;
        std::string log = Logged(5, [&] { ok = CheckOutboundSettings(run_.settings(), c.unpack); });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(log, c.line);
    }
}

}  // namespace

namespace {

// A bare name is joined to the inbound, whose trailing backslash becomes a slash, and takes the
// spelling found on disk, so a.zip gives A.ZIP. A missing file keeps the name as written. Without
// an inbound the current directory is used.
TEST(AttachedFlowPath, NamesBecomeAbsolutePathsFoundOnDisk) {
    TempDir tmp;
    TestRun run_;
    WriteFile(tmp / "A.ZIP", "a");
    run_.setup.settings.fileInbound = tmp.path() + "\\";
    EXPECT_EQ(AttachedFlowPath("a.zip", run_.setup.settings.fileInbound), tmp / "A.ZIP");
    EXPECT_EQ(AttachedFlowPath(tmp.path() + "\\b.zip", run_.setup.settings.fileInbound), tmp / "b.zip");
    run_.setup.settings.fileInbound.clear();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(AttachedFlowPath("c.zip", run_.setup.settings.fileInbound), std::string(cwd) + "/c.zip");
}

}  // namespace
