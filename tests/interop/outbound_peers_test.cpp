// The outbound shared with the real peers: crashmail tosses the bundles we
// write with every field intact, binkd carries them and the files of our flow
// files, and our busy flags and binkd's keep each other out.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "message.h"
#include "msgtext.h"
#include "outbound.h"
#include "ownaddr.h"
#include "settings.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

const std::string kPeers = std::string(SHARED_DIR) + "/peers";
const int kNormal = static_cast<int>(Flavour::Normal);

bool HaveCrashmail() { return fs::exists("/usr/bin/crashmail"); }
bool HaveBinkd() { return fs::exists("/usr/sbin/binkd"); }

// Output of a shell command (stdout and stderr); rc gets its exit status.
std::string Shell(const std::string& command, int* rc = nullptr) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::vector<std::string> FilesIn(const std::string& dir, const std::string& ext = "") {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (ext.empty() || (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

unsigned Word(const std::string& b, size_t offset) {
    return static_cast<unsigned char>(b[offset]) | (static_cast<unsigned char>(b[offset + 1]) << 8);
}

// One *.MSG file as crashmail stored it.
struct Stored {
    std::string fromName, toName, subject, date, text;
    unsigned attr = 0, origNode = 0, destNode = 0, origNet = 0, destNet = 0;
};

std::string CString(const std::string& b, size_t offset, size_t width) {
    std::string field = b.substr(offset, width);
    return field.substr(0, field.find('\0'));
}

Stored ReadStored(const std::string& path) {
    std::string b = ReadFile(path);
    Stored s;
    if (b.size() < 190) return s;
    s.fromName = CString(b, 0, 36);
    s.toName = CString(b, 36, 36);
    s.subject = CString(b, 72, 72);
    s.date = CString(b, 144, 20);
    s.destNode = Word(b, 166);
    s.origNode = Word(b, 168);
    s.origNet = Word(b, 172);
    s.destNet = Word(b, 174);
    s.attr = Word(b, 186);
    s.text = b.substr(190);
    s.text = s.text.substr(0, s.text.find('\0'));
    return s;
}

class OutboundPeers : public ::testing::Test {
protected:
    void SetUp() override {
        ClearAkas();
        SetMainAddress(FtnAddress(2, 5020, 1, 0));
    }
    void TearDown() override {
        gSettings = saved_;
        ClearAkas();
    }
    // What the Route action does before handing a message to the outbound.
    static int Route(const FtnAddress& via, Message& msg, int flavour = kNormal) {
        NormalizeKludges(msg);
        AddVia(msg);
        PKT link;
        if (!link.SetAddress(via)) return -1;
        return link.RouteMessage(msg, flavour, "test");
    }
    Settings saved_ = gSettings;
    TempDir tmp_;
};

Message Netmail(const std::string& subject, const FtnAddress& from, const FtnAddress& to) {
    Message m;
    m.SetFromName("Sysop One");
    m.SetToName("Node Two");
    m.SetSubject(subject);
    m.fromAddr = from;
    m.toAddr = to;
    m.date = FtsDate(std::string_view("07 Mar 05  14:05:09"));
    m.pvt = true;
    m.SetBody("First line.\rSecond line.\r");
    return m;
}

// Copies every bundle and APKT packet below dir (any depth) into toss as NNNNNNNN.pkt.
void CollectBundles(const std::string& dir, const std::string& toss) {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string ext = e.path().extension().string();
        if (ext.size() != 4 || (ext.substr(2) != "ut" && ext != ".pkt")) continue;
        char name[32];
        snprintf(name, sizeof name, "/%08x.pkt", ++n);
        fs::copy_file(e.path(), toss + name);
    }
}

}  // namespace

TEST_F(OutboundPeers, CrashmailTossesEveryFieldWeWrote) {
    if (!HaveCrashmail()) GTEST_SKIP() << "crashmail is not installed";
    gSettings.outbound = tmp_ / "out";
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
            m.cra = m.hld = m.frq = m.rrq = m.ks = m.loc = true;
            m.SetToName("");
            Message::AddLine(m.kludges, "\x01REPLY: 2:5020/9 1234abcd");
            Message::AddLine(m.vias, "--- tearline");
            Message::AddLine(m.vias, " * Origin: somewhere (2:5020/1)");
        }
        if (c.subject == "other zone") {
            // only INTL carries the destination zone (we add it only with ForceINTL)
            Message::AddLine(m.kludges, "\x01INTL 3:633/280 2:5020/1");
            m.body.reset();
            m.empty = true;
        }
        ASSERT_EQ(Route(c.via, m, c.flavour), kRouteDone) << c.subject;
        sent.push_back(std::move(m));
    }
    EXPECT_EQ(FilesIn(tmp_ / "out", "ut").size(), 2u);  // .out (two messages) and .hut

    // in APKT mode a message with files goes into a packet of its own
    gSettings.apktDir = tmp_ / "apkt";
    fs::create_directories(gSettings.apktDir);
    WriteFile(tmp_ / "a.zip", "a");
    Message withFile = Netmail(tmp_ / "a.zip", FtnAddress(2, 5020, 1, 0), FtnAddress(2, 5020, 2, 0));
    withFile.att = withFile.loc = withFile.kfs = true;
    ASSERT_EQ(Route(FtnAddress(2, 5020, 2, 0), withFile), kRouteDone);
    EXPECT_EQ(FilesIn(gSettings.apktDir, ".pkt").size(), 1u);
    sent.push_back(std::move(withFile));

    std::string node = tmp_ / "node";
    std::string toss = tmp_ / "toss";
    fs::create_directories(toss);
    Shell("bash " + kPeers + "/crashmail-node.sh " + node + " 2:5020/2");
    CollectBundles(tmp_.path(), toss);
    std::string out = Shell("crashmail SETTINGS " + node + "/crashmail.prefs TOSSDIR " + toss + " NOSECURITY");
    std::vector<std::string> stored = FilesIn(node + "/netmail", ".msg");
    ASSERT_EQ(stored.size(), sent.size()) << out;

    for (const std::string& name : stored) {
        Stored s = ReadStored(node + "/netmail/" + name);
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
        EXPECT_EQ(s.destNet, static_cast<unsigned>(m.toAddr.net));
        // crashmail marks tossed netmail Sent and drops Local; the rest travels
        EXPECT_EQ(s.attr, (m.AttrWord() & ~0x0100u) | 0x0008u);
        // kludges (with the points and zones), body and Via lines byte for byte
        std::string text;
        m.AppendText(text);
        text.pop_back();
        EXPECT_EQ(s.text, text);
        Message back;  // as a reader would: header words first, then the kludges
        back.fromAddr.net = static_cast<int32_t>(s.origNet);
        back.fromAddr.node = static_cast<int32_t>(s.origNode);
        back.toAddr.net = static_cast<int32_t>(s.destNet);
        back.toAddr.node = static_cast<int32_t>(s.destNode);
        back.ParseText(s.text);
        EXPECT_EQ(back.fromAddr, m.fromAddr);
        EXPECT_EQ(back.toAddr, m.toAddr);
        EXPECT_EQ(back.CountLoops("2:5020/1 Pondel"), 1);
    }
}

namespace {

// binkd-pair.sh with the environment of one case; its exit status.
int Pair(const std::string& mode, const std::string& dir, const std::string& addrB, std::string* log = nullptr) {
    int rc = -1;
    std::string out = Shell("PAIR_TIMEOUT=20 ADDR_B=" + addrB + " bash " + kPeers + "/binkd-pair.sh " + mode + " " +
                            dir, &rc);
    if (log) *log = out;
    return rc;
}

FtnAddress Address(const std::string& text) {
    FtnAddress a;
    a.ParseText(text);
    if (a.point == FtnAddress::kNotGiven) a.point = 0;
    return a;
}

}  // namespace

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
        std::string dir = tmp_ / ("pair-" + std::to_string(static_cast<int>(c.flavour)));
        ASSERT_EQ(Pair("setup", dir, c.addrB), 0);
        gSettings.outbound = dir + "/a/outbound/";
        std::string files = dir + "/files";
        WriteFile(files + "/keep.txt", "kept after sending\n");
        WriteFile(files + "/kill.txt", "deleted after sending\n");
        WriteFile(files + "/trunc.txt", "truncated after sending\n");
        FtnAddress b = Address(c.addrB);
        struct Attach {
            const char* name;
            bool kfs, tfs;
        } attaches[] = {{"keep.txt", false, false}, {"kill.txt", true, false}, {"trunc.txt", false, true}};
        for (const Attach& a : attaches) {
            Message m = Netmail(files + "/" + a.name, FtnAddress(2, 5020, 1, 0), b);
            m.att = m.loc = true;
            m.kfs = a.kfs;
            m.tfs = a.tfs;
            ASSERT_EQ(Route(b, m, static_cast<int>(c.flavour)), kRouteDone);
        }
        std::string log;
        EXPECT_EQ(Pair("run", dir, c.addrB, &log), 0) << log;
        std::string in = dir + "/b/inbound";
        EXPECT_EQ(ReadFile(in + "/keep.txt"), "kept after sending\n");
        EXPECT_EQ(ReadFile(in + "/kill.txt"), "deleted after sending\n");
        EXPECT_EQ(ReadFile(in + "/trunc.txt"), "truncated after sending\n");
        EXPECT_EQ(ReadFile(files + "/keep.txt"), "kept after sending\n");
        EXPECT_FALSE(PathExists(files + "/kill.txt"));
        EXPECT_TRUE(PathExists(files + "/trunc.txt"));
        EXPECT_EQ(ReadFile(files + "/trunc.txt"), "");
        std::vector<std::string> packets = FilesIn(in, ".pkt");
        ASSERT_EQ(packets.size(), 1u);

        // what arrived is our bundle with its three messages
        std::string node = dir + "/cm";
        Shell("bash " + kPeers + "/crashmail-node.sh " + node + " " + c.addrB);
        std::string out = Shell("crashmail SETTINGS " + node + "/crashmail.prefs TOSSDIR " + in + " NOSECURITY");
        EXPECT_EQ(FilesIn(node + "/netmail", ".msg").size(), 3u) << out;
    }
}

namespace {

// A TCP listener on 127.0.0.1:port that never answers: a session that hangs.
int SilentListener(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// binkd with args under a time limit, its output in outPath; its pid.
pid_t StartBinkd(const std::vector<std::string>& args, const std::string& outPath) {
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        std::vector<const char*> argv = {"timeout", "20", "/usr/sbin/binkd"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execv("/usr/bin/timeout", const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    return pid;
}

// A binkp client that presents address and password, then says nothing more.
int StalledClient(int port, const std::string& address, const std::string& password) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    std::string frames;
    auto frame = [&](char command, const std::string& text) {
        size_t len = text.size() + 1;
        frames += static_cast<char>(0x80 | (len >> 8));
        frames += static_cast<char>(len & 0xFF);
        frames += command;
        frames += text;
    };
    frame(0, "SYS stalled test client");  // M_NUL
    frame(1, address);                    // M_ADR
    frame(2, password);                   // M_PWD
    if (write(fd, frames.data(), frames.size()) != static_cast<ssize_t>(frames.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

bool WaitFor(const std::function<bool()>& ready, int tenths) {
    for (int i = 0; i < tenths; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ready();
}

}  // namespace

TEST_F(OutboundPeers, BinkdsBusyFlagMakesTheLinkBusy) {
    if (!HaveBinkd()) GTEST_SKIP() << "binkd is not installed";
    // Calling, binkd holds its call flag (.csy) while the session is set up;
    // answering, its session flag (.bsy) once the caller gave its address.
    struct Case {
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
        ASSERT_EQ(Pair("setup", dir, "2:5020/2"), 0);
        int port = std::stoi(ReadFile(dir + "/port"));
        std::string side = dir + "/" + c.side;
        int fd = -1;
        pid_t binkd;
        if (c.side[0] == 'a') {
            fd = SilentListener(port);
            ASSERT_GE(fd, 0);
            binkd = StartBinkd({"-p", "-P", "2:5020/2", side + "/binkd.cfg"}, side + "/stdout");
        } else {
            binkd = StartBinkd({"-s", side + "/binkd.cfg"}, side + "/stdout");
            WaitFor([&] { return ReadFile(side + "/stdout").find("listen on") != std::string::npos; }, 50);
            fd = StalledClient(port, "2:5020/1@fidonet", "pairpw");
        }
        std::string out = side + "/outbound/";
        bool held = WaitFor([&] { return PathExists(out + c.flag); }, 100);
        if (held) {
            SetMainAddress(c.own);
            gSettings.outbound = out;
            Message m = Netmail("to the busy link", c.own, c.busy);
            EXPECT_EQ(Route(c.busy, m), kRouteBusy);
            EXPECT_TRUE(FilesIn(out, "ut").empty());
            Message other = Netmail("to another link", c.own, FtnAddress(2, 5020, 3, 0));
            EXPECT_EQ(Route(FtnAddress(2, 5020, 3, 0), other), kRouteDone);
            EXPECT_TRUE(PathExists(out + "139c0003.out"));
            EXPECT_TRUE(PathExists(out + c.flag));  // binkd's flag stays binkd's
        }
        kill(binkd, SIGTERM);
        int status = 0;
        waitpid(binkd, &status, 0);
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
        ASSERT_EQ(Pair("setup", dir, "2:5020/2"), 0);
        SetMainAddress(c.own);
        gSettings.outbound = dir + "/" + c.side + "/outbound/";
        Message m = Netmail("held back", c.own, c.link);
        ASSERT_EQ(Route(c.link, m), kRouteDone);
        std::string bundle = gSettings.outbound + c.bundle;
        std::string before = ReadFile(bundle);

        PKT holder;
        ASSERT_TRUE(holder.SetAddress(c.link));
        ASSERT_TRUE(holder.CreateBusyFlag());
        std::string log;
        EXPECT_NE(Pair("run", dir, "2:5020/2", &log), 0) << log;
        EXPECT_EQ(ReadFile(bundle), before);
        EXPECT_TRUE(FilesIn(dir + "/" + (c.side[0] == 'a' ? "b" : "a") + "/inbound", ".pkt").empty());
        if (*c.seen) {
            std::string stdoutB = ReadFile(dir + "/" + c.side + "/stdout");
            EXPECT_NE(stdoutB.find(c.seen), std::string::npos) << stdoutB;
        }
        holder.Close();
        EXPECT_FALSE(PathExists(gSettings.outbound + "139c000" + (c.side[0] == 'a' ? "2" : "1") + ".bsy"));
    }
}
