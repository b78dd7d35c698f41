// *.MSG directories shared with crashmail: what it tosses we read, what we
// store it and the peer tools read back with the same fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ftndata.h"
#include "message.h"
#include "msgdir.h"
#include "msgtext.h"
#include "peers.h"
#include "testutil.h"
#include "testrun.h"

namespace fs = std::filesystem;

namespace {

// Both parts are compared exactly. A kludge's name includes the leading \x01 byte and, where the
// control line is written with one, the colon: "\x01MSGID:" but "\x01INTL". A caller that leaves
// either off gets false, not a looser match.
bool HasKludge(const Message& m, const std::string& name, const std::string& value) {
    return std::any_of(m.kludges.begin(), m.kludges.end(),
                       [&](const Kludge& k) { return k.name == name && k.value == value; });
}

bool HasKludgeNamed(const Message& m, const std::string& name) {
    return std::any_of(m.kludges.begin(), m.kludges.end(), [&](const Kludge& k) { return k.name == name; });
}

// The strings are pasted into a shell command between single quotes, so they must not hold a quote
// themselves. The subject also serves as the key by which a stored message is found again, so it
// has to differ from row to row.
struct Tossed {
    const char* subject;
    const char* fromName;
    const char* fromAddr;  // crashwrite FROMADDR
    const char* toAddr;    // crashwrite TOADDR
    const char* fromText;  // what we make of it
    const char* toText;
};

// The number of rows is fixed in two other places: the "Imported messages: 3" line expected from
// the toss and the list 2.msg to 4.msg. A new row needs both changed.
const Tossed kTossed[] = {
    {"plain node", "Alice Sender", "2:5020/2", "2:5020/1", "2:5020/2", "2:5020/1"},
    {"point to point", "Alice Sender", "2:5020/2.3", "2:5020/1.4", "2:5020/2.3", "2:5020/1.4"},
    {"other zone", "Carl Zone3", "3:633/280", "2:5020/1", "3:633/280", "2:5020/1"},
};

// The three flags give the attribute word 0x0181 that the dump is checked for: Pvt 0x0001, kill
// 0x0080 and Local 0x0100. Without Local crashmail would not export the message.
Message Outgoing(const std::string& subject, const FtnAddress& from, const FtnAddress& to) {
    Message m = SampleNetmail(subject, from, to, "line1\rline2\r");
    m.pvt = m.loc = m.ks = true;
    return m;
}

}  // namespace

TEST(CrashmailMsg, EveryTossedMessageReadsWithItsFields) {
    if (!HaveCrashmail() || !HaveCrashwrite()) GTEST_SKIP() << "crashmail is not installed";
    TempDir t;
    int rc = -1;
    std::string out = CrashmailNode(t / "node", "2:5020/1", "", &rc);
    ASSERT_EQ(rc, 0) << out;
    fs::create_directories(t / "pkt");
    WriteFile(t / "text.txt", "Hello from crashwrite.\nSecond line.\n");
    for (const Tossed& m : kTossed) {
        out = Shell("crashwrite DIR " + (t / "pkt") + " FROMNAME '" + m.fromName + "' FROMADDR " + m.fromAddr +
                      " TONAME 'Bob Receiver' TOADDR " + m.toAddr + " SUBJECT '" + m.subject + "' TEXT " +
                      (t / "text.txt"),
                  &rc);
        ASSERT_EQ(rc, 0) << out;
    }
    out = CrashmailToss(t / "node", t / "pkt");
    // Checking the import count here separates a failed toss from a fault in our own reading,
    // which is what the rest of the test is about.
    ASSERT_NE(out.find("Imported messages:      3"), std::string::npos) << out;

    TestRun run_;
    MSGBASE base{run_.station};
    ASSERT_TRUE(base.Set(t / "node/netmail", BaseMode::Scan));
    ASSERT_TRUE(base.Rewind());
    std::map<std::string, Message> bySubject;
    std::vector<std::string> names;
    // Rewind already stands on the first message, so the body runs before the first Next.
    do {
        names.push_back(fs::path(base.MessageName()).filename().string());
        Message m;
        ASSERT_TRUE(base.ReadMsg(m)) << base.MessageName();
        // The date is taken straight from the file to have something independent of our reader. In
        // a *.msg header the names take 36 bytes apiece and the subject 72, so it starts at 36 +
        // 36 + 72 = 144; 19 characters come before its closing zero.
        std::string raw = ReadFile(base.MessageName());
        EXPECT_EQ(FtsDate(m.date), raw.substr(144, 19)) << base.MessageName();
        // The key is read before the assignment moves the message's contents away; m must not be
        // used after this.
        bySubject[m.subject] = std::move(m);
    } while (base.Next());
    // The names are compared in the order the base visited them, unsorted, so this also checks
    // that the walk goes by number.
    EXPECT_EQ(names, (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));

    // Inside this loop t is the table row and hides the TempDir of the same name.
    for (const Tossed& t : kTossed) {
        SCOPED_TRACE(t.subject);
        // The count comes first because operator[] below would quietly insert an empty message for
        // a missing subject.
        ASSERT_EQ(bySubject.count(t.subject), 1u);
        const Message& m = bySubject[t.subject];
        EXPECT_STREQ(m.fromName, t.fromName);
        EXPECT_STREQ(m.toName, "Bob Receiver");
        EXPECT_EQ(m.fromAddr.Text(), t.fromText);
        EXPECT_EQ(m.toAddr.Text(), t.toText);
        EXPECT_EQ(m.AttrWord(), 0x0009);  // Pvt from the packet, Sent from the toss
        EXPECT_TRUE(m.pvt && m.snt);
        EXPECT_EQ(m.body, std::optional<std::string>("Hello from crashwrite.\rSecond line.\r"));
        EXPECT_TRUE(m.vias.empty());
        EXPECT_TRUE(HasKludgeNamed(m, "\x01INTL"));
        EXPECT_TRUE(HasKludgeNamed(m, "\x01MSGID:"));
    }
    // The header has room for net and node alone, so the points of 2:5020/2.3 and 2:5020/1.4
    // travel as FMPT 3 and TOPT 4.
    const Message& points = bySubject["point to point"];
    EXPECT_TRUE(HasKludge(points, "\x01" "FMPT", "3"));
    EXPECT_TRUE(HasKludge(points, "\x01TOPT", "4"));
}

TEST(CrashmailMsg, WhatWeStoreReadsBackInThePeerTools) {
    if (!HaveCrashmail() || !HaveCrashwrite()) GTEST_SKIP() << "crashmail is not installed";
    TempDir t;
    int rc = -1;
    std::string out = CrashmailNode(t / "r", "2:5020/1", "2:5020/2", &rc);
    ASSERT_EQ(rc, 0) << out;
    TestRun run_;
    MSGBASE base{run_.station};
    ASSERT_TRUE(base.Set(t / "r/netmail", BaseMode::Receive));
    base.Rewind();
    // The longest subject that fits: the field has 72 bytes, one of them for the closing zero.
    const std::string longSubject(71, 's');
    Message first = Outgoing("first", FtnAddress(2, 5020, 1, 0), FtnAddress(2, 5020, 2, 0));
    Message point = Outgoing(longSubject, FtnAddress(2, 5020, 1, 7), FtnAddress(2, 5020, 2, 0));
    Message plain = Outgoing("no kludges before", FtnAddress(2, 5020, 1, 0), FtnAddress(2, 5020, 2, 5));
    // Saved in this order the messages become 1.msg, 2.msg and 3.msg. "first" is there to take
    // number 1, which is not exported, so the checks below look at the other two. The list holds
    // pointers so that SaveMsg gets the messages themselves and not copies.
    for (Message* m : {&first, &point, &plain}) ASSERT_TRUE(base.SaveMsg(*m));

    // The independent dumper sees the same fields.
    out = FtnFile({"dumpmsg", t / "r/netmail/2.msg"}, &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("  from: Sysop One (0:5020/1.0)\n"), std::string::npos) << out;  // header zones stay 0
    EXPECT_NE(out.find("  to:   Node Two (0:5020/2.0)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  subj: " + longSubject + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  date: 07 Mar 05  14:05:09\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  attr: 0x0181 PVT,KILL,LOCAL"), std::string::npos) << out;
    EXPECT_NE(out.find("  | ^AFMPT 7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  | ^AMSGID: 2:5020/1.7 "), std::string::npos) << out;
    EXPECT_NE(out.find("  | line1\n  | line2\n"), std::string::npos) << out;

    // crashmail exports them (Local set, Sent clear, lower-case names); it
    // never exports 1.msg, which it keeps for its high-water mark.
    out = Shell("crashmail SETTINGS " + (t / "r/crashmail.prefs") + " SCAN");
    EXPECT_NE(out.find("Exporting message #2"), std::string::npos) << out;
    EXPECT_NE(out.find("Exporting message #3"), std::string::npos) << out;
    // The bundle is named after the link in hex: net 5020 is 139c, node 2 is 0002.
    ASSERT_TRUE(fs::exists(t / "r/outbound/139c0002.out")) << out;
    out = FtnFile({"dumppkt", t / "r/outbound/139c0002.out"});
    EXPECT_NE(out.find("  messages: 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    from: Sysop One (5020/1)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    subj: " + longSubject + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    subj: no kludges before\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    | ^ATOPT 5\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("subj: first"), std::string::npos) << out;
    // Exported messages get Sent, written in place by crashmail; we still read them.
    ASSERT_TRUE(base.Rewind());
    // Rewind stands on 1.msg; one step leads to 2.msg, the exported message with the long subject.
    ASSERT_TRUE(base.Next());
    Message back;
    ASSERT_TRUE(base.ReadMsg(back));
    EXPECT_TRUE(back.snt);
    // The dump above showed point 0 in the header, so the 7 must come from the kludges, which
    // crashmail's rewrite has to leave whole.
    EXPECT_EQ(back.fromAddr.Text(), "2:5020/1.7");
    EXPECT_STREQ(back.subject, longSubject.c_str());
}
