/*
 * Runs the unpacker over outbound trees built in a temporary directory and checks what reaches the
 * target message base and what stays on disk. Tests create bundles by routing messages through
 * PKT, or write packet and flow files by hand, then unpack, read the target back and list the
 * remaining files. A packet may go away only once its messages are stored, and flow file entries
 * that do not belong to the unpacked mail must survive. Failures are provoked with a lock flag,
 * damaged packets and a target that refuses messages or cannot flush.
 */
#include "unpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

#include "ftndata.h"
#include "logcapture.h"
#include "message.h"
#include "msgtext.h"
#include "nullbase.h"
#include "outbound.h"
#include "packet.h"
#include "testrun.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// Our zone is 2, so bundles for zone 2 go to the plain outbound directory and those for other
// zones to one with a zone extension.
const FtnAddress kUs(2, 463, 68, 0);
// The explicit length matters: built from the literal alone, the string would stop at the first
// zero byte and be empty.
const std::string kEnd("\0\0", 2);
// It must not contain " Pondel ", or HasOwnVia would take it for one of our own lines.
const char* kForeignVia = "\x01Via 2:5020/1 @20240101.000000.UTC other 1.0";
const int kNormal = static_cast<int>(Flavour::Normal);

// Keeps what it is given; refuses every message after the first limit,
// and with flushFails cannot put what it keeps on disk.
class Collect : public NullBase {
public:
    explicit Collect(size_t limit = 1000, bool flushFails = false) : limit_(limit), flushFails_(flushFails) {}
    bool SaveMsg(Message& msg) override {
        // With a limit of 1 the first message is kept and the second refused; with 0 even the
        // first is refused.
        if (saved.size() >= limit_) return false;
        saved.push_back(msg);
        return true;
    }
    void DeferSync(bool defer) override { deferred = defer; }
    bool Flush() override {
        // Failed flushes are counted as well.
        ++flushes;
        return !flushFails_;
    }
    bool deferred = false;
    int flushes = 0;
    const std::string& BaseName() override { return name_; }
    std::vector<Message> saved;

private:
    size_t limit_;
    bool flushFails_;
    // This name ends the expected "Unable to write message to base" log line.
    std::string name_ = "collect";
};

class UnpackTest : public ::testing::Test {
protected:
    void SetUp() override {
        run_.setup.addresses.SetMain(kUs);
        root_ = tmp_ / "out";
        inbound_ = tmp_ / "in";
        mkdir(inbound_.c_str(), 0777);
        mkdir((tmp_ / "temp").c_str(), 0777);
        run_.settings().outbound = root_ + "/";
        run_.settings().fileInbound = inbound_ + "/";
        temp_ = run_.Base(tmp_ / "temp");
        ASSERT_TRUE(temp_->Set(tmp_ / "temp", BaseMode::Receive));
        ASSERT_TRUE(temp_->Open());
    }
    // gtest calls this even after a failed assertion in SetUp.
    void TearDown() override {
        if (temp_) temp_->Close();
    }

    // A message from us to to that went through here once: another
    // system's Via line, then ours.
    Message Netmail(const FtnAddress& to, const std::string& subject) {
        Message msg = SampleNetmail(subject, kUs, to, "Body of " + subject + ".\r");
        Message::AddLine(msg.vias, kForeignVia);
        AddVia(msg, run_.setup);
        return msg;
    }
    // Puts a message into the outbound the way normal routing does, so the unpacker gets genuine
    // bundles. A failed ASSERT here leaves only this helper, and the calling test carries on.
    void Route(const FtnAddress& via, Message msg) {
        PKT link(run_.outbound);
        ASSERT_TRUE(link.SetAddress(via));
        ASSERT_EQ(link.RouteMessage(msg, kNormal, "msg", run_.settings().fileInbound, nullptr), RouteResult::Done);
        link.Close();
    }
    // Builds a packet in memory: header, one packed message per subject, then the two zero bytes
    // that end it.
    std::string Packet(std::initializer_list<std::string> subjects) {
        std::string p = PacketHeader(kUs, FtnAddress(2, 5020, 2, 0), "", 0);
        for (const std::string& s : subjects) {
            Message msg = Netmail(FtnAddress(2, 5020, 2, 0), s);
            p += PackedMessage(msg, run_.station);
        }
        return p + kEnd;
    }
    void Unpack() {
        Unpacker(run_.outbound, *temp_).DoRepack();
    }
    // The base is closed before its directory is read and opened again afterwards, so the test can
    // go on using it.
    std::vector<Message> Unpacked() {
        temp_->Close();
        std::vector<Message> msgs = ReadMsgDir(tmp_ / "temp");
        temp_->Open();
        return msgs;
    }
    // Every file under the test directory but the target base, relative to it.
    std::vector<std::string> FilesLeft() const {
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
            std::string rel = fs::relative(e.path(), tmp_.path()).string();
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            if (e.is_regular_file() && rel.rfind("temp/", 0) != 0) files.push_back(rel);
        }
        // Directory iteration has no defined order; sorting lets the tests compare whole lists.
        std::sort(files.begin(), files.end());
        return files;
    }
    static bool HasOwnVia(const Message& m) {
        // Both lists are searched, so one of our lines would also be noticed if it came back as an
        // ordinary kludge.
        for (const KludgeList* list : {&m.vias, &m.kludges})
            for (const Kludge& k : *list)
                if (k.value && k.value->find(" Pondel ") != std::string::npos) return true;
        return false;
    }
    static bool HasForeignVia(const Message& m) {
        for (const Kludge& k : m.vias)
            if (k.name + " " + k.value.value_or("") == kForeignVia) return true;
        return false;
    }

    TestRun run_;
    TempDir tmp_;
    std::string root_, inbound_;
    // Declared last, so it is destroyed before run_ and tmp_.
    std::unique_ptr<MessageBase> temp_;
};

TEST_F(UnpackTest, EveryBundleOfTheOutboundComesBack) {
    struct Sent {
        FtnAddress to;
        std::string subject;
    } sent[] = {
        {FtnAddress(2, 5020, 2, 0), "node one"},
        {FtnAddress(2, 5020, 2, 0), "node two"},
        {FtnAddress(3, 634, 1, 0), "other zone"},
        {FtnAddress(2, 5020, 2, 7), "point"},
        {FtnAddress(1, 1, 1, 3), "point in zone 1"},
    };
    for (const Sent& s : sent) Route(s.to, Netmail(s.to, s.subject));
    // Five messages make four files because both messages for 2:5020/2 share a bundle. File names
    // are net and node in hex: 5020 is 139c and 634 is 027a. A point's bundle lies in a .pnt
    // directory under its node, so point 7 becomes 139c0002.pnt/00000007.out, and zone 3 uses
    // out.003.
    ASSERT_EQ(FilesLeft(), (std::vector<std::string>{"out.001/00010001.pnt/00000003.out", "out.003/027a0001.out",
                                                     "out/139c0002.out", "out/139c0002.pnt/00000007.out"}));
    // Not an outbound directory: its extension is not a zone number.
    const std::string stray = ReadFile(root_ + "/139c0002.out");
    WriteFile(tmp_ / "out.bak/139c0002.out", stray);

    Unpack();

    std::vector<Message> got = Unpacked();
    ASSERT_EQ(got.size(), std::size(sent));
    for (const Sent& s : sent) {
        SCOPED_TRACE(s.subject);
        // Messages are looked up by subject, so the test does not depend on the order in which
        // bundles are visited.
        auto it = std::find_if(got.begin(), got.end(), [&](const Message& m) { return s.subject == m.subject; });
        ASSERT_NE(it, got.end());
        EXPECT_EQ(it->body, std::optional<std::string>("Body of " + s.subject + ".\r"));
        EXPECT_EQ(it->toAddr.point & 0xFFFF, s.to.point);
        if (s.to.Zone() != kUs.Zone()) {
            EXPECT_EQ(it->toAddr.Text(), s.to.Text());  // from INTL
        }
        // Unpacking must take our own Via line off again, yet keep the one from the other system.
        EXPECT_FALSE(HasOwnVia(*it));
        EXPECT_TRUE(HasForeignVia(*it));
    }
    EXPECT_EQ(FilesLeft(), std::vector<std::string>{"out.bak/139c0002.out"});
    EXPECT_EQ(ReadFile(tmp_ / "out.bak/139c0002.out"), stray);
}

TEST_F(UnpackTest, AttachedFilesLeaveTheFlowFile) {
    WriteFile(inbound_ + "/report.txt", "r");
    WriteFile(inbound_ + "/notes.txt", "n");
    // Node 3 already has an entry of its own before routing adds the attachment, so its flow file
    // must outlive the unpacking.
    WriteFile(root_ + "/139c0003.flo", "^/elsewhere/keep.zip\r\n");
    for (const auto& [node, name] : {std::pair{2, "report.txt"}, std::pair{3, "notes.txt"}}) {
        const FtnAddress to(2, 5020, node, 0);
        Message msg = Netmail(to, name);
        msg.att = true;
        Route(to, msg);
    }
    ASSERT_TRUE(Contains(ReadFile(root_ + "/139c0002.flo"), inbound_ + "/report.txt"));
    ASSERT_TRUE(Contains(ReadFile(root_ + "/139c0003.flo"), inbound_ + "/notes.txt"));

    Unpack();

    std::vector<Message> got = Unpacked();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].att && got[1].att);
    EXPECT_FALSE(PathExists(root_ + "/139c0002.flo"));  // nothing left in it
    // Only the line for the attachment is gone; the older entry is unchanged, down to its line
    // ending.
    EXPECT_EQ(ReadFile(root_ + "/139c0003.flo"), "^/elsewhere/keep.zip\r\n");
    // The attached files themselves stay, as the unpacked messages still refer to them.
    EXPECT_TRUE(PathExists(inbound_ + "/report.txt"));
    EXPECT_TRUE(PathExists(inbound_ + "/notes.txt"));
}

TEST_F(UnpackTest, LockedBundleIsLeftForTheNextRun) {
    Route(FtnAddress(2, 5020, 2, 0), Netmail(FtnAddress(2, 5020, 2, 0), "locked"));
    Route(FtnAddress(2, 5020, 3, 0), Netmail(FtnAddress(2, 5020, 3, 0), "free"));
    const std::string bundle = ReadFile(root_ + "/139c0002.out");
    WriteFile(root_ + "/139c0002.bsy", "4242\n");  // a mailer's flag

    // The flag for node 2 must hold back that bundle alone; node 3 is unpacked in the same run.
    const std::string log = Logged(1, [&] { Unpack(); });

    EXPECT_TRUE(HasLine(log, "Packet " + root_ + "/139c0002.out is locked.")) << log;
    EXPECT_EQ(ReadFile(root_ + "/139c0002.out"), bundle);
    // The flag belongs to someone else, so it must be neither removed nor rewritten.
    EXPECT_EQ(ReadFile(root_ + "/139c0002.bsy"), "4242\n");
    EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"out/139c0002.bsy", "out/139c0002.out"}));
    std::vector<Message> got = Unpacked();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].subject, "free");
}

TEST_F(UnpackTest, ApktPacketsListedInFlowFilesAreUnpacked) {
    const std::string apkt = tmp_ / "apkt";
    run_.settings().apktDir = apkt + "/";
    WriteFile(apkt + "/0000abcd.pkt", Packet({"apkt 1", "apkt 2"}));
    WriteFile(apkt + "/0000abce.pkt", Packet({"apkt 3"}));
    const std::string elsewhere = Packet({"elsewhere"});
    WriteFile(tmp_ / "other/0000beef.pkt", elsewhere);  // not in the APKT directory
    // Two entries point into the APKT directory, one with the ^ prefix and one with #; both
    // packets are to be unpacked and their lines dropped. The other two entries must stay.
    WriteFile(root_ + "/139c0002.flo", "^" + apkt + "/0000abcd.pkt\r\n" + "#" + apkt + "/0000abce.pkt\r\n" +
                                           "^" + tmp_ / "other/0000beef.pkt\r\n" + "/elsewhere/keep.zip\r\n");

    Unpack();

    std::vector<Message> got = Unpacked();
    std::vector<std::string> subjects;
    for (const Message& m : got) subjects.push_back(m.subject);
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"apkt 1", "apkt 2", "apkt 3"}));
    // The surviving lines keep their order, prefixes and line endings.
    EXPECT_EQ(ReadFile(root_ + "/139c0002.flo"), "^" + tmp_ / "other/0000beef.pkt\r\n/elsewhere/keep.zip\r\n");
    EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"other/0000beef.pkt", "out/139c0002.flo"}));
    EXPECT_EQ(ReadFile(tmp_ / "other/0000beef.pkt"), elsewhere);
}

TEST_F(UnpackTest, FileInApktNeedsTheApktDirectoryAndAPktName) {
    const std::string apkt = tmp_ / "apkt";
    // The directory must work with and without a trailing slash.
    for (const std::string& configured : {apkt, apkt + "/"}) {
        run_.settings().apktDir = configured;
        Collect target;
        Unpacker unpacker(run_.outbound, target);
        // Upper and lower case are treated alike, both in the directory and in the extension. A
        // subdirectory does not count, and .pkt must end the name. The last path begins with the
        // configured text when that has no slash, and contains .pkt, yet lies in a different
        // directory.
        struct Case {
            std::string path;
            bool in;
        } cases[] = {
            {apkt + "/0000abcd.pkt", true},   {apkt + "/0000ABCD.PKT", true},
            {tmp_ / "APKT/0000abcd.pkt", true}, {apkt + "/0000abcd.pk", false},
            {apkt + "/sub/0000abcd.pkt", false}, {tmp_ / "0000abcd.pkt", false},
            {apkt + "/0000abcd.pkt.bak", false}, {apkt + ".pkt/x", false},
        };
        for (const Case& c : cases) EXPECT_EQ(unpacker.FileInAPkt(c.path), c.in) << c.path << " " << configured;
    }
}

// Feeds single packet files to UnpackPacketFile and checks its result, the number of stored
// messages, the log and the fate of the file.
TEST_F(UnpackTest, PacketFileIsDeletedOnlyWhenEveryMessageWasStored) {
    const std::string header = PacketHeader(kUs, FtnAddress(2, 5020, 2, 0), "", 0);
    auto packed = [&](const std::string& subject) {
        Message msg = Netmail(FtnAddress(2, 5020, 2, 0), subject);
        return PackedMessage(msg, run_.station);
    };
    const std::string one = packed("one"), two = packed("two");
    const std::string file = tmp_ / "a.out";
    // The result and the deletion are separate: an empty or too short file gives true but is kept.
    // The header with one extra byte is still wrong, while the header with the two end bytes is a
    // valid packet without messages. A message starts with the bytes 2 and 0: another low byte
    // ends the packet normally, so 03 02 stops after "one", but 02 01 counts as damage.
    struct Case {
        std::string name;
        std::string bytes;
        size_t limit;          // messages the target takes
        bool ok, deleted;
        size_t stored;
        std::string line;      // "" for none
        // Both messages are accepted here, but the flush fails, so the packet has to stay.
        bool flushFails = false;
    } cases[] = {
        {"whole", header + one + two + kEnd, 9, true, true, 2, ""},
        {"no messages", header + kEnd, 9, true, true, 0, ""},
        {"no terminator", header + one, 9, true, true, 1, ""},
        {"low byte not 2 ends it", header + one + "\x03\x02" + two, 9, true, true, 1, ""},
        {"null size", "", 9, true, false, 0, "Packet " + file + " have null size. Skipped."},
        {"one byte", "x", 9, true, false, 0, "Packet " + file + " is wrong."},
        {"59 bytes", header + std::string(1, '\0'), 9, true, false, 0, "Packet " + file + " is wrong."},
        {"high byte set", header + one + "\x02\x01" + two.substr(2) + kEnd, 9, false, false, 1,
         "   Error: Destroyed packet."},
        {"text cut", header + one + two.substr(0, two.size() - 1), 9, false, false, 1, "   Error: Destroyed packet."},
        {"fixed part cut", header + one + two.substr(0, 20), 9, false, false, 1, "   Error: Destroyed packet."},
        {"target refuses", header + one + two + kEnd, 1, false, false, 1,
         "   Unable to write message to base collect"},
        {"stored but not on disk", header + one + two + kEnd, 9, false, false, 2, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, c.bytes);
        // Each case gets a new target, so the counts of stored messages and flushes start from
        // zero.
        Collect target(c.limit, c.flushFails);
        bool ok = false;
        const std::string log = Logged(1, [&] { ok = Unpacker(run_.outbound, target).UnpackPacketFile(file); });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(target.saved.size(), c.stored);
        if (c.deleted) {
            EXPECT_FALSE(PathExists(file));
            EXPECT_EQ(target.flushes, 1);  // the messages were put on disk before the packet went
        } else {
            // A packet that is kept must be unchanged, even when some of its messages were already
            // stored.
            EXPECT_EQ(ReadFile(file), c.bytes);
        }
        if (!c.line.empty()) {
            EXPECT_TRUE(HasLine(log, c.line)) << log;
        }
        if (c.stored > 0) {
            EXPECT_STREQ(target.saved[0].subject, "one");
        }
        // Cases that keep the packet would otherwise leave it behind for the next one.
        unlink(file.c_str());
    }
}

TEST_F(UnpackTest, BundleThatFailsStaysWithItsFlowFile) {
    WriteFile(inbound_ + "/report.txt", "r");
    Message msg = Netmail(FtnAddress(2, 5020, 2, 0), "report.txt");
    msg.att = true;
    Route(FtnAddress(2, 5020, 2, 0), msg);
    const std::string bundle = ReadFile(root_ + "/139c0002.out");
    const std::string flow = ReadFile(root_ + "/139c0002.flo");
    // A limit of 0 makes the very first message fail.
    Collect refusing(0);
    const std::string log = Logged(1, [&] { Unpacker(run_.outbound, refusing).DoRepack(); });
    EXPECT_TRUE(HasLine(log, "   Unable to write message to base collect")) << log;
    EXPECT_EQ(ReadFile(root_ + "/139c0002.out"), bundle);
    // The attachment's line may leave the flow file only if the message was taken out; here the
    // message is still in the bundle, so both files must stay as they were.
    EXPECT_EQ(ReadFile(root_ + "/139c0002.flo"), flow);
    EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"in/report.txt", "out/139c0002.flo", "out/139c0002.out"}));
}

}  // namespace
