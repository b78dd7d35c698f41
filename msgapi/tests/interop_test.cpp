// Other software reads what this library writes and the other way round:
// crashmail (Debian) scans a JAM netmail base written here and routes its
// messages into packets, and tosses packets into a JAM base this library
// then reads; ftnfile.py (shared/peers) dumps the JAM and Squish bases.
// Skipped when crashmail or python3 is missing.
//
// Limits of the Debian crashmail 1.7 (amd64) seen here, with bases written by
// smapi (the fixtures) as well as by this library: SCAN fails to read
// ("Failed to read message #n") or skips many messages of a base with more
// than one, and prints JAM dates wrongly; so each routing case is a base of
// one message.
#include <gtest/gtest.h>

#include "check.h"
#include "support.h"

using namespace msgapi;
using namespace mt;

namespace {

std::string Sh(const std::string& cmd, int* rc = nullptr) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string Q(const std::string& s) { return "'" + s + "'"; }
std::string Peers() { return SharedDir() + "/peers"; }
bool HaveCrashmail() { return fs::exists("/usr/bin/crashmail"); }
bool HavePython() { return Sh("python3 -c 'print(1)'") == "1\n"; }

/// All files below dir whose name ends with ext (any depth).
std::vector<std::string> FilesEndingWith(const std::string& dir, const std::string& ext) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().string().size() >= ext.size() &&
            e.path().string().compare(e.path().string().size() - ext.size(), ext.size(), ext) == 0)
            out.push_back(e.path().string());
    return out;
}

struct RouteCase {
    const char* name;
    XMSG hdr;
    std::string text, ctrl;
    std::vector<std::string> inBase;    // lines of ftnfile.py dumpjam
    std::vector<std::string> inPacket;  // lines of ftnfile.py dumppkt
};

TEST(Interop, CrashmailRoutesNetmailWrittenHereIntoJam) {
    if (!HaveCrashmail() || !HavePython()) GTEST_SKIP() << "crashmail or python3 missing";
    std::vector<RouteCase> cases = {
        {"plain",
         MakeHeader("Sysop One", "Sysop Two", "first", A(2, 5020, 1), A(2, 5020, 2)),
         "Hello from msgapi.\rSecond line.\r",
         "\x01MSGID: 2:5020/1 12345678\x01PID: msgapi",
         {"OADDRESS: 2:5020/1\n", "DADDRESS: 2:5020/2\n", "LOCAL,PVT,TYPENET"},
         {"subj: first", "| Hello from msgapi.", "| ^AMSGID: 2:5020/1 12345678", "| ^APID: msgapi",
          "2:5020/1.0 -> 2:5020/2.0", "messages: 1"}},
        // A header without zones and points (as from *.MSG): they come from INTL/TOPT.
        {"to_a_point",
         MakeHeader("Sysop One", "Point Seven", "to a point", A(0, 5020, 1), A(0, 5020, 2)),
         "For the point.\r",
         "\x01INTL 2:5020/2 2:5020/1\x01TOPT 7\x01MSGID: 2:5020/1 12345679",
         {"OADDRESS: 2:5020/1\n", "DADDRESS: 2:5020/2.7\n"},
         {"subj: to a point", "| ^ATOPT 7", "| For the point.", "messages: 1"}},
    };
    for (RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        std::string node = tmp / "node";
        int rc = 0;
        Sh("bash " + Q(Peers() + "/crashmail-node.sh") + " " + Q(node) + " 2:5020/1 2:5020/2 JAM", &rc);
        ASSERT_EQ(rc, 0);
        std::string base = node + "/netmail/netmail";
        // The project's type 0x108: crashmail must see the addresses (smapi would store none).
        HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, 0x108);
        ASSERT_NE(a, nullptr) << msgapierr;
        ASSERT_EQ(WriteNew(a, c.hdr, c.text, c.ctrl), 0);
        ASSERT_EQ(MsgCloseArea(a), 0);
        std::string dump = Sh("python3 " + Q(Peers() + "/ftnfile.py") + " dumpjam " + Q(base));
        for (const auto& line : c.inBase) EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;

        std::string out = Sh("crashmail SETTINGS " + Q(node + "/crashmail.prefs") + " SCAN");
        std::vector<std::string> bundles = FilesEndingWith(node + "/outbound", ".out");
        ASSERT_EQ(bundles.size(), 1u) << out;
        std::string pkt = Sh("python3 " + Q(Peers() + "/ftnfile.py") + " dumppkt " + Q(bundles[0]));
        for (const auto& line : c.inPacket) EXPECT_NE(pkt.find(line), std::string::npos) << line << "\n" << pkt;

        // crashmail marked it Sent in place; this library reads its change.
        a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, 0x108);
        ASSERT_NE(a, nullptr);
        ReadBack r = ReadMessage(a, 1);
        ASSERT_TRUE(r.ok) << r.err;
        EXPECT_NE(r.hdr.attr & MSGSENT, 0u);
        EXPECT_EQ(r.text, c.text);
        MsgCloseArea(a);
        EXPECT_EQ(CheckJam(base), "");
    }
}

TEST(Interop, CrashmailTossesIntoAJamBaseMadeHere) {
    if (!HaveCrashmail() || !fs::exists("/usr/bin/crashwrite")) GTEST_SKIP() << "crashmail missing";
    TempDir tmp;
    std::string node = tmp / "node";
    int rc = 0;
    Sh("bash " + Q(Peers() + "/crashmail-node.sh") + " " + Q(node) + " 2:5020/1 \"\" JAM", &rc);
    ASSERT_EQ(rc, 0);
    std::string base = node + "/netmail/netmail";
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, 0x108);
    ASSERT_NE(a, nullptr);
    XMSG h = MakeHeader("Local Sysop", "Someone", "written here", A(2, 5020, 1), A(2, 5020, 3));
    ASSERT_EQ(WriteNew(a, h, "Ours.\r", "\x01MSGID: 2:5020/1 1"), 0);
    ASSERT_EQ(MsgKillMsg(a, 1), 0);  // a deleted slot before crashmail's messages
    ASSERT_EQ(WriteNew(a, h, "Ours again.\r", "\x01MSGID: 2:5020/1 2"), 0);
    ASSERT_EQ(MsgCloseArea(a), 0);

    fs::create_directories(tmp / "pkt");
    WriteFile(tmp / "text.txt", "Tossed by crashmail.\nSecond line.\n");
    for (int i = 0; i < 2; ++i)
        Sh("crashwrite DIR " + Q(tmp / "pkt") + " FROMNAME 'Alice Sender' FROMADDR 2:5020/2" +
           (i ? ".3" : "") + " TONAME 'Bob Receiver' TOADDR 2:5020/1 SUBJECT 'tossed " + std::to_string(i) +
           "' TEXT " + Q(tmp / "text.txt"));
    std::string out = Sh("crashmail SETTINGS " + Q(node + "/crashmail.prefs") + " TOSSDIR " + Q(tmp / "pkt") +
                         " NOSECURITY");

    a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, 0x108);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(MsgGetHighMsg(a), 3u) << out;
    ReadBack r = ReadMessage(a, 1);
    EXPECT_EQ(Field(r.hdr.subj, 72), "written here");
    EXPECT_EQ(r.text, "Ours again.\r");
    for (uint32_t n = 2; n <= 3; ++n) {
        r = ReadMessage(a, n);
        ASSERT_TRUE(r.ok) << r.err;
        EXPECT_EQ(Field(r.hdr.subj, 72), "tossed " + std::to_string(n - 2));
        EXPECT_EQ(Field(r.hdr.from, 36), "Alice Sender");
        EXPECT_EQ(Addr(r.hdr.orig), n == 2 ? "2:5020/2.0" : "2:5020/2.3");
        EXPECT_EQ(Addr(r.hdr.dest), "2:5020/1.0");
        EXPECT_EQ(r.text, "Tossed by crashmail.\rSecond line.\r");
        EXPECT_EQ(r.ctrl.substr(0, 16), "\x01MSGID: 2:5020/2");
    }
    // And this library appends after crashmail's messages.
    ASSERT_EQ(WriteNew(a, h, "After the toss.\r", ""), 0);
    EXPECT_EQ(MsgGetHighMsg(a), 4u);
    MsgCloseArea(a);
    std::string jhr = ReadFile(base + ".jhr");
    EXPECT_EQ(Le32(jhr, 12), 4u);  // ActiveMsgs
}

TEST(Interop, FtnfileReadsSquishWrittenHere) {
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    TempDir tmp;
    std::string base = tmp / "area";
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, 0x102);
    ASSERT_NE(a, nullptr);
    for (int i = 1; i <= 3; ++i) {
        XMSG h = MakeHeader("Sysop One", "Sysop Two", "squish " + std::to_string(i), A(2, 5020, 1, 7),
                            A(2, 5020, 2));
        ASSERT_EQ(WriteNew(a, h, "Text " + std::to_string(i) + "\r", "\x01MSGID: 2:5020/1.7 1"), 0);
    }
    ASSERT_EQ(MsgKillMsg(a, 2), 0);
    MsgCloseArea(a);
    std::string dump = Sh("python3 " + Q(Peers() + "/ftnfile.py") + " dumpsquish " + Q(base));
    EXPECT_NE(dump.find("messages 2 high 2"), std::string::npos) << dump;
    EXPECT_NE(dump.find("squish 1"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("squish 2"), std::string::npos) << dump;
    EXPECT_NE(dump.find("squish 3"), std::string::npos) << dump;
    EXPECT_NE(dump.find("from: Sysop One (2:5020/1.7)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("| Text 3"), std::string::npos) << dump;
}

}  // namespace
