/*
 * Exercises PKTBASE, which presents a directory of packets, or one packet file, as a message base
 * that can be scanned and emptied. The tests build packets with PacketHeader and PackedMessage,
 * write them to a temporary directory, go through them with Set, Rewind, ReadMsg, DeleteMsg, Next
 * and Close, and compare the messages, the log and the bytes left on disk. A "#" before the path
 * asks for password checks, "##" leaves them out, and "!" with a mask limits the senders.
 * Deletions take effect on disk when a packet is closed, and a refused or damaged packet has to
 * keep its bytes.
 */
#include "pktbase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <sys/stat.h>

#include "ftndata.h"
#include "logcapture.h"
#include "message.h"
#include "packet.h"
#include "platform.h"
#include "testrun.h"
#include "testutil.h"

namespace {

// Reads every message of base, deleting each, then closes it; the messages read.
std::vector<Message> ReadDeletingAll(Station& station, const std::string& base) {
    std::vector<Message> read;
    PKTBASE pkt(station);
    EXPECT_TRUE(pkt.Set(base, BaseMode::Scan));
    for (bool more = pkt.Rewind(); more; more = pkt.Next()) {
        // A new Message for each round, so nothing from the one before can hide a field that was
        // not filled.
        Message m;
        EXPECT_TRUE(pkt.ReadMsg(m));
        read.push_back(m);
        pkt.DeleteMsg();
    }
    EXPECT_TRUE(pkt.Close());
    return read;
}

const FtnAddress kUs(2, 463, 68, 0);
const FtnAddress kSender(2, 5020, 2, 0);
// The length is given because a literal that starts with a zero byte would otherwise make an empty
// string.
const std::string kEnd("\0\0", 2);

class PktBaseTest : public ::testing::Test {
protected:
    void SetUp() override { run_.setup.addresses.SetMain(kUs); }

    static Message Netmail(const std::string& subject, const FtnAddress& from = kSender) {
        return SampleNetmail(subject, from, kUs, "Line one.\rLine two.\r");
    }
    // msg as a packet carries it; msg itself becomes what a reader should see.
    std::string Packed(Message& msg) { return PackedMessage(msg, run_.station); }
    // Packs a temporary message, for tests that need only the bytes.
    std::string Packed(const std::string& subject) {
        Message msg = Netmail(subject);
        return Packed(msg);
    }
    // The time is fixed at 0, so the header does not depend on when the test runs.
    static std::string Header(const FtnAddress& from = kSender, const std::string& password = "") {
        return PacketHeader(from, kUs, password, 0);
    }
    // A packet from kSender with one message per subject.
    std::string Packet(std::initializer_list<std::string> subjects, const FtnAddress& from = kSender,
                       const std::string& password = "") {
        std::string p = Header(from, password);
        for (const std::string& s : subjects) {
            Message msg = Netmail(s, from);
            p += Packed(msg);
        }
        return p + kEnd;
    }
    std::string Path(const std::string& name) const { return tmp_ / name; }

    // Reads the base name from start to end, deleting the messages whose
    // subject starts with drop (none without it); collects what was read and its names.
    std::vector<Message> Walk(const std::string& name, const char* drop = nullptr,
                              std::vector<std::string>* names = nullptr) {
        PKTBASE base(run_.station);
        std::vector<Message> read;
        EXPECT_TRUE(base.Set(name, BaseMode::Scan)) << name;
        if (!base.Rewind()) return read;
        do {
            Message m;
            // In a do loop, continue jumps to the condition, so Next is still called after a
            // failed read and the walk goes on.
            if (!base.ReadMsg(m)) continue;
            read.push_back(m);
            if (names) names->push_back(base.MessageName());
            // This rfind looks only at position 0, so it is a test for a prefix. An empty drop
            // fits every subject and deletes all that is read.
            if (drop && std::string(m.subject).rfind(drop, 0) == 0) {
                EXPECT_TRUE(base.DeleteMsg());
            }
        } while (base.Next());
        EXPECT_TRUE(base.Close());
        return read;
    }
    static std::vector<std::string> Subjects(const std::vector<Message>& msgs) {
        std::vector<std::string> out;
        for (const Message& m : msgs) out.push_back(m.subject);
        return out;
    }
    static std::string ViaText(const Message& m) {
        std::string out;
        for (const Kludge& k : m.vias) k.AppendTo(out);
        return out;
    }

    TestRun run_;
    TempDir tmp_;
};

TEST_F(PktBaseTest, ReadsEveryFieldOfEveryPacketAndDropsLoc) {
    Message plain = Netmail("plain");
    plain.pvt = plain.cra = plain.loc = true;
    plain.cost = 7;
    Message::AddLine(plain.kludges, "\x01PID: test 1");
    Message::AddLine(plain.vias, "\x01Via 2:5020/2 @20240101.000000.UTC other 1.0");
    Message zones = SampleNetmail("between zones", FtnAddress(1, 2, 3, 4), FtnAddress(3, 634, 1, 9),
                                  "Across.\r", "01 Jan 24  01:02:03");
    Message point = SampleNetmail("to a point", FtnAddress(2, 5020, 2, 5), FtnAddress(2, 463, 68, 1), "P.\r");
    // Packing changes plain, zones and point, so the comparisons below run against their state
    // after this, not as they were built.
    const std::string a = Header() + Packed(plain) + Packed(zones) + kEnd;
    const std::string b = Header() + Packed(point) + kEnd;
    WriteFile(Path("a.pkt"), a);
    WriteFile(Path("b.pkt"), b);

    std::vector<std::string> names;
    std::vector<Message> read = Walk("#" + tmp_.path(), nullptr, &names);
    // In reading order: a.pkt comes before b.pkt, and messages keep their order inside a packet.
    const Message* want[] = {&plain, &zones, &point};
    ASSERT_EQ(read.size(), 3u);
    // Supplies the bit of loc in the attribute word without spelling out its value; the bit is
    // masked out of the expected word below, as a packet must not pass it on.
    Message locOnly;
    locOnly.loc = true;
    for (size_t i = 0; i < 3; ++i) {
        const Message& w = *want[i];
        const Message& r = read[i];
        SCOPED_TRACE(w.subject);
        EXPECT_STREQ(r.fromName, w.fromName);
        EXPECT_STREQ(r.toName, w.toName);
        EXPECT_STREQ(r.subject, w.subject);
        EXPECT_EQ(r.date, w.date);
        EXPECT_EQ(r.cost, w.cost);
        EXPECT_EQ(r.body, w.body);
        EXPECT_EQ(r.KludgeBlock(), w.KludgeBlock());
        EXPECT_EQ(ViaText(r), ViaText(w));
        // Net and node stand in the fixed part of each message, so they are compared for all
        // three; zones and points are checked after the loop.
        for (auto [got, sent] : {std::pair{r.fromAddr, w.fromAddr}, std::pair{r.toAddr, w.toAddr}}) {
            EXPECT_EQ(got.net, sent.net);
            EXPECT_EQ(got.node, sent.node);
        }
        EXPECT_FALSE(r.loc);
        EXPECT_EQ(r.AttrWord(), w.AttrWord() & ~locOnly.AttrWord());
    }
    EXPECT_TRUE(read[0].pvt && read[0].cra);
    // Zones and points come from INTL, FMPT and TOPT.
    EXPECT_EQ(read[1].fromAddr.Text(), "1:2/3.4");
    EXPECT_EQ(read[1].toAddr.Text(), "3:634/1.9");
    EXPECT_EQ(read[2].fromAddr.Text(), "2:5020/2.5");
    EXPECT_EQ(read[2].toAddr.point, 1);
    // A message name is "#", the packet's path, a colon and a number that starts again at 1 in
    // each packet.
    EXPECT_EQ(names, (std::vector<std::string>{"#" + Path("a.pkt") + ":1", "#" + Path("a.pkt") + ":2",
                                               "#" + Path("b.pkt") + ":1"}));
    // Reading changes nothing.
    EXPECT_EQ(ReadFile(Path("a.pkt")), a);
    EXPECT_EQ(ReadFile(Path("b.pkt")), b);
}

TEST_F(PktBaseTest, DeletedMessagesLeaveTheirPacketWhenItCloses) {
    const std::string header = Header();
    Message big = Netmail("keep 1");
    // The body is much larger than the other messages, so that the rewrite has to carry over a
    // long message as well as short ones.
    big.SetBody(std::string(25000, 'x') + "\r");  // copied in several blocks
    const std::string keep1 = Packed(big), drop2 = Packed("drop 2"), keep3 = Packed("keep 3");
    WriteFile(Path("a.pkt"), header + keep1 + drop2 + keep3 + kEnd);
    WriteFile(Path("b.pkt"), Packet({"drop a", "drop b"}));
    const std::string untouched = Packet({"keep x", "keep y"});
    WriteFile(Path("c.pkt"), untouched);

    // All 3 + 2 + 2 = 7 messages are read: deleting one does not make the walk skip its neighbour.
    EXPECT_EQ(Walk("#" + tmp_.path(), "drop").size(), 7u);
    EXPECT_EQ(ReadFile(Path("a.pkt")), header + keep1 + keep3 + kEnd);
    // With both its messages deleted the packet file goes away altogether, rather than staying as
    // a header and a terminator.
    EXPECT_FALSE(PathExists(Path("b.pkt")));
    EXPECT_EQ(ReadFile(Path("c.pkt")), untouched);
    EXPECT_EQ(FilesIn(tmp_.path()), (std::vector<std::string>{"a.pkt", "c.pkt"}));  // no TPKT.FTR left
}

TEST_F(PktBaseTest, CloseInsideAPacketKeepsWhatWasNotRead) {
    const std::string header = Header();
    const std::string m1 = Packed("one"), m2 = Packed("two"), m3 = Packed("three");
    // With 1 the second message was never read, with 2 it was read but not deleted. Both must
    // leave the second and third message in the file, so leaving a packet early must not cut off
    // its rest.
    for (int read : {1, 2}) {  // messages read before Close; the first is deleted
        WriteFile(Path("a.pkt"), header + m1 + m2 + m3 + kEnd);
        PKTBASE base(run_.station);
        ASSERT_TRUE(base.Set("#" + tmp_.path(), BaseMode::Scan));
        ASSERT_TRUE(base.Rewind());
        Message m;
        ASSERT_TRUE(base.ReadMsg(m));
        ASSERT_TRUE(base.DeleteMsg());
        if (read == 2) {
            ASSERT_TRUE(base.Next() && base.ReadMsg(m));
        }
        EXPECT_TRUE(base.Close());
        EXPECT_EQ(ReadFile(Path("a.pkt")), header + m2 + m3 + kEnd) << read;
    }
}

TEST_F(PktBaseTest, PasswordRules) {
    // Letter case does not count, so "SeCrEt" fits "secret", but "SECRETS" is not cut down to fit.
    // Without an entry for the sender the packet must carry no password: "SECRET" is refused
    // there, and an entry for 2:5020/3 does not affect a packet from 2:5020/2. Entries are tried
    // in order, so the zone mask stored first hides the exact address behind it.
    struct Case {
        std::string prefix;  // "#" checks passwords, "##" does not
        std::vector<std::pair<std::string, std::string>> entries;  // Password: password, address
        std::string inPacket;
        bool read;
    } cases[] = {
        {"##", {}, "SECRET", true},
        {"#", {}, "", true},
        {"#", {}, "SECRET", false},
        {"#", {{"secret", "2:5020/2"}}, "SeCrEt", true},
        {"#", {{"secret", "2:5020/2"}}, "", false},
        {"#", {{"secret", "2:5020/2"}}, "SECRETS", false},
        {"#", {{"secret", "2:5020/2"}}, "OTHER", false},
        {"#", {{"zonepw", "2:*/*.*"}}, "zonepw", true},
        {"#", {{"zonepw", "2:*/*.*"}, {"nodepw", "2:5020/2"}}, "nodepw", false},  // the first entry wins
        {"#", {{"other", "2:5020/3"}}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix + " '" + c.inPacket + "'");
        // A new run for each case, so the password entries of one case do not carry over to the
        // next.
        TestRun run;
        run.setup.addresses.SetMain(kUs);
        for (const auto& [password, address] : c.entries) run.setup.passwords.Store(password, Addr(address));
        TempDir dir;
        const std::string packet = Header(kSender, c.inPacket) + Packed("hello") + kEnd;
        WriteFile(dir / "a.pkt", packet);
        std::vector<Message> read;
        // The level is set high so that detailed lines are caught too, as the passwords must not
        // appear in those either.
        const std::string log = LoggedToFile(99, [&] { read = ReadDeletingAll(run.station, c.prefix + dir.path()); });
        EXPECT_EQ(read.size(), c.read ? 1u : 0u);
        // The only message of an accepted packet is deleted, which removes the file; a refused
        // packet stays, byte for byte.
        EXPECT_EQ(PathExists(dir / "a.pkt"), !c.read);
        if (!c.read) {
            EXPECT_EQ(ReadFile(dir / "a.pkt"), packet);
            EXPECT_TRUE(HasLine(log, "Wrong password in PKT '" + dir / "a.pkt" + "'")) << log;
        }
        // Neither password is ever shown, in any letter case.
        std::string lower = log;
        // tolower is undefined for negative values, and a plain char may be negative, hence the
        // cast to unsigned char first.
        for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        for (const auto& entry : c.entries) EXPECT_FALSE(Contains(lower, entry.first)) << log;
        // An empty string is found in every text, so the check makes sense only for a packet that
        // carries a password.
        if (!c.inPacket.empty()) {
            std::string given = c.inPacket;
            for (char& ch : given) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            EXPECT_FALSE(Contains(lower, given)) << log;
        }
    }
}

TEST_F(PktBaseTest, WrongPasswordLinesAreAtLevel101) {
    WriteFile(Path("a.pkt"), Header(kSender, "SECRET") + Packed("hello") + kEnd);
    const std::string log = Logged(1, [&] { Walk("#" + tmp_.path()); });
    EXPECT_TRUE(HasLine(log, "Wrong password in PKT '" + Path("a.pkt") + "'")) << log;
    // The refusal writes two lines in all at level 1. At level 0 the same packet, still in place
    // because it was refused, is walked again and nothing is logged.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_EQ(Logged(0, [&] { Walk("#" + tmp_.path()); }), "");
}

TEST_F(PktBaseTest, HeaderAndSenderMaskDecideWhichPacketsAreRead) {
    // The word at 44 has a copy at 40 with its bytes swapped, so 0x0300 there stands for 3. A
    // value of 3 is refused only when the copy agrees; with a copy of 0 or 0x0100 the packet is
    // read, as it is with 0 or 1 at 44. For the masks, the sender's zone is taken from offset 34,
    // and a net of 0xFFFF at 20 means the real net is at 38: 5020 fits the mask 2:5020/2 and 5021
    // does not.
    struct Case {
        std::string name;
        std::vector<std::pair<size_t, unsigned>> words;  // header word patches: offset, value
        std::string mask;                                // after "!" in the base name; "" for none
        bool read;
    } cases[] = {
        {"plain", {}, "", true},
        {"capability 3", {{44, 3}, {40, 0x0300}}, "", false},
        {"capability 0", {{44, 0}, {40, 0x0300}}, "", true},
        {"copy 0", {{44, 3}, {40, 0}}, "", true},
        {"capability 1", {{44, 1}, {40, 0x0300}}, "", true},
        {"copy 0x0100", {{44, 3}, {40, 0x0100}}, "", true},
        {"type 1", {{18, 1}}, "", false},
        {"zone 2 mask", {}, "2:*/*.*", true},
        {"zone 3 sender", {{34, 3}}, "2:*/*.*", false},
        {"node mask", {}, "2:5020/2", true},
        {"aux net", {{20, 0xFFFF}, {38, 5020}}, "2:5020/2", true},
        {"other aux net", {{20, 0xFFFF}, {38, 5021}}, "2:5020/2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string header = Header();
        for (const auto& [offset, value] : c.words) PutWord(header, offset, value);
        const std::string packet = header + Packed("hello") + kEnd;
        WriteFile(dir / "a.pkt", packet);
        std::vector<Message> read;
        // Without a mask the "!" is left out too, so the base name ends with the directory.
        const std::string base = "#" + dir.path() + (c.mask.empty() ? "" : "!" + c.mask);
        const std::string log = Logged(5, [&] { read = ReadDeletingAll(run_.station, base); });
        EXPECT_EQ(read.size(), c.read ? 1u : 0u);
        // A packet that was read is gone by now, its message deleted, so only refused ones have
        // bytes and log lines left to check.
        if (c.read) continue;
        EXPECT_EQ(ReadFile(dir / "a.pkt"), packet);
        const std::string name = dir / "a.pkt";
        // The two reasons for refusal are told apart in the log: a header that cannot be used, or
        // a sender outside the mask.
        if (c.mask.empty()) {
            EXPECT_TRUE(HasLine(log, "   Error: destroyed header or unknown PKT format in PKT '" + name + "'")) << log;
            EXPECT_TRUE(HasLine(log, "   PKT '" + name + "' skipped.")) << log;
        } else {
            EXPECT_TRUE(HasLine(log, "Sender of PKT '" + name + "' not match with " + c.mask)) << log;
        }
    }
}

TEST_F(PktBaseTest, ASinglePacketFileIsABase) {
    WriteFile(Path("a.pkt"), Packet({"in a"}));
    WriteFile(Path("b.pkt"), Packet({"in b 1", "in b 2"}));
    // Naming b.pkt itself limits the base to that file; a.pkt beside it is not read.
    EXPECT_EQ(Subjects(Walk("#" + Path("b.pkt"))), (std::vector<std::string>{"in b 1", "in b 2"}));
    PKTBASE base(run_.station);
    ASSERT_TRUE(base.Set("##" + Path("b.pkt") + "!2:5020/*.*", BaseMode::Scan));
    // The base name comes back just as it was given, with prefix and mask.
    EXPECT_EQ(base.BaseName(), "##" + Path("b.pkt") + "!2:5020/*.*");
}

TEST_F(PktBaseTest, SetRefusesWhatItCannotRead) {
    mkdir(Path("in").c_str(), 0777);
    // A closing slash on the directory makes no difference. Refused are a mode other than Scan, a
    // path without "#", a missing path, four malformed masks and a device, which is neither a
    // directory nor a regular file. Among the masks, 70000 fails because it is above 65535, the
    // most a 16-bit net number can hold.
    struct Case {
        std::string name;
        BaseMode mode;
        bool ok;
    } cases[] = {
        {"#" + Path("in"), BaseMode::Scan, true},
        {"#" + Path("in") + "/", BaseMode::Scan, true},
        {"#" + Path("in"), BaseMode::Receive, false},
        {Path("in"), BaseMode::Scan, false},
        {"#" + Path("missing"), BaseMode::Scan, false},
        {"#" + Path("in") + "!2:50x0/*", BaseMode::Scan, false},
        {"#" + Path("in") + "!2:#/*.*", BaseMode::Scan, false},
        {"#" + Path("in") + "!2:5020/?", BaseMode::Scan, false},
        {"#" + Path("in") + "!2:70000/*", BaseMode::Scan, false},
        {"#/dev/null", BaseMode::Scan, false},
    };
    for (const Case& c : cases) {
        PKTBASE base(run_.station);
        EXPECT_EQ(base.Set(c.name, c.mode), c.ok) << c.name;
    }
    // A base that was never set already reports that it can be scanned but not written, and it
    // refuses to save a message.
    PKTBASE base(run_.station);
    EXPECT_FALSE(base.CanWrite());
    EXPECT_TRUE(base.CanScan());
    Message msg = Netmail("x");
    EXPECT_FALSE(base.SaveMsg(msg));
}

// Each bad a.pkt is followed by a good b.pkt; every message read is deleted.
TEST_F(PktBaseTest, BadPacketIsLeftAsItIsAndTheNextIsRead) {
    const std::string header = Header();
    const std::string first = Packed("first");
    const std::string cut = Packed("cut");
    const size_t toName = 34;
    std::string longName = cut;  // a to-name of 40 bytes: the fields after it slide
    // The inner string stops at the zero byte, so its size is that of the old name, whose zero
    // stays in place. A reader takes at most 36 bytes for a name: 36 of the 40 letters become the
    // to-name, the last 4 the from-name, "Sysop One" the subject and "cut" the text. The next
    // message is then looked for inside the real text, which gives a wrong signature.
    longName.replace(toName, std::string(cut.c_str() + toName).size(), std::string(40, 'A'));
    // The cuts end at chosen places: 12 bytes fall inside the 34-byte fixed part, toName + 3
    // inside the to-name, and size() - 1 drops only the zero that closes the text. The bytes 02 01
    // form the type 0x0102, which shows that both bytes of the type word are compared. In read are
    // the subjects expected from a.pkt before the damage is met.
    struct Case {
        std::string name;
        std::string bytes;  // "" makes a.pkt a directory
        std::vector<std::string> read;
        std::string line;
    } cases[] = {
        {"short header", header.substr(0, 40), {}, "   Error reading PKT header."},
        {"directory", "", {}, "   Error _open PKT '" + Path("a.pkt") + "'"},
        {"fixed part cut", header + first + cut.substr(0, 12), {"first"},
         "   Error: Unable to read message header from PKT '" + Path("a.pkt") + "'"},
        {"to-name cut", header + first + cut.substr(0, toName + 3), {"first"},
         "   Error: Unable to read message header (ToName) from PKT '" + Path("a.pkt") + "'"},
        {"text without zero byte", header + first + cut.substr(0, cut.size() - 1), {"first"},
         "   Error reading body of message."},
        {"message type 3", header + first + "\x03" + cut.substr(1) + kEnd, {"first"},
         "   Error: Wrong signature in PKT '" + Path("a.pkt") + "'"},
        {"type with a high byte", header + first + "\x02\x01" + cut.substr(2) + kEnd, {"first"},
         "   Error: Wrong signature in PKT '" + Path("a.pkt") + "'"},
        {"no terminator", header + first, {"first"},
         "   Error: Unable to read signature from PKT '" + Path("a.pkt") + "'"},
        {"long to-name", header + longName + kEnd, {"Sysop One"},
         "   Error: Wrong signature in PKT '" + Path("a.pkt") + "'"},
    };
    const std::string good = Packet({"good"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes.empty())
            mkdir(Path("a.pkt").c_str(), 0777);
        else
            WriteFile(Path("a.pkt"), c.bytes);
        WriteFile(Path("b.pkt"), good);
        std::vector<Message> read;
        // An empty drop deletes each message read, "first" among them. The damaged packet must
        // still keep all its bytes, so a deletion made before the damage was found is not carried
        // out.
        const std::string log = Logged(0, [&] { read = Walk("#" + tmp_.path(), ""); });
        std::vector<std::string> want = c.read;
        // The walk has to go on to b.pkt after each kind of damage, so its message is expected
        // last.
        want.push_back("good");
        EXPECT_EQ(Subjects(read), want);
        EXPECT_TRUE(HasLine(log, c.line)) << log;
        EXPECT_FALSE(PathExists(Path("b.pkt")));
        if (c.bytes.empty()) {
            EXPECT_TRUE(IsDirectory(Path("a.pkt")));
            // Removed before the next case, which may need a.pkt as a file instead of a directory.
            rmdir(Path("a.pkt").c_str());
        } else {
            EXPECT_EQ(ReadFile(Path("a.pkt")), c.bytes);
            unlink(Path("a.pkt").c_str());
        }
        // With a.pkt taken away by the test and b.pkt by the deletion, a file still here would be
        // a leftover of a rewrite.
        EXPECT_TRUE(FilesIn(tmp_.path()).empty());
    }
}

TEST_F(PktBaseTest, NameOfFullFieldKeeps35Characters) {
    std::string msg = Packed("full");
    const size_t toName = 34;
    // The old name is replaced together with its zero byte, so 36 letters fill the field to its
    // end. The reader consumes all 36 and keeps 35; the from-name starts right behind them and
    // stays in step.
    msg.replace(toName, std::string(msg.c_str() + toName).size() + 1, std::string(36, 'A'));  // no zero byte
    WriteFile(Path("a.pkt"), Header() + msg + Packed("next") + kEnd);
    std::vector<Message> read = Walk("#" + tmp_.path());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(std::string(read[0].toName), std::string(35, 'A'));
    EXPECT_STREQ(read[0].fromName, "Sysop One");
    EXPECT_STREQ(read[0].subject, "full");
    EXPECT_EQ(read[0].body, std::optional<std::string>("Line one.\rLine two.\r"));
    // The second message proves that the reader ended the first one at the right byte.
    EXPECT_STREQ(read[1].subject, "next");
}

TEST_F(PktBaseTest, FailedRewriteLeavesThePacketAsItWas) {
    const std::string packet = Packet({"drop 1", "keep 2"});
    WriteFile(Path("a.pkt"), packet);
    mkdir(Path("TPKT.FTR").c_str(), 0777);  // the new packet cannot be made
    PKTBASE base(run_.station);
    ASSERT_TRUE(base.Set("#" + tmp_.path(), BaseMode::Scan));
    ASSERT_TRUE(base.Rewind());
    Message m;
    ASSERT_TRUE(base.ReadMsg(m));
    // Marking the message succeeds, since the packet is not rewritten yet.
    ASSERT_TRUE(base.DeleteMsg());
    // The rewrite happens in Close, so that is where the failure shows. The old packet is intact,
    // with the message that was marked as deleted still in it.
    std::string log = Logged(0, [&] { EXPECT_FALSE(base.Close()); });
    EXPECT_TRUE(HasLine(log, "   Unable to create temporary file.")) << log;
    EXPECT_EQ(ReadFile(Path("a.pkt")), packet);
}

}  // namespace
