// Whole runs of the program against the real peers: crashmail tosses the
// bundles a routing run leaves, binkd carries them with their files, and a
// link that binkd holds is skipped while the others are routed.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testutil.h"

namespace fs = std::filesystem;

namespace {

const std::string kPeers = std::string(SHARED_DIR) + "/peers";

bool HaveCrashmail() { return fs::exists("/usr/bin/crashmail"); }
bool HaveBinkd() { return fs::exists("/usr/sbin/binkd"); }
bool HavePython() { return system("python3 -c '' >/dev/null 2>&1") == 0; }

std::string Quote(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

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

// The real program in dir with the configuration text; its console output.
std::string RunPondelIn(const std::string& dir, const std::string& config, int* rc) {
    WriteFile(dir + "/pondel.cfg", config);
    return Shell("cd " + Quote(dir) + " && " + Quote(PONDEL_BIN) + " -c pondel.cfg", rc);
}

// One stored message written by the peers' own tool.
struct Spec {
    std::string file, from, to, orig, dest, subject, attr, body;
    std::vector<std::string> kludges;
};

void MakeMsg(const Spec& s) {
    std::string cmd = "python3 " + Quote(kPeers + "/ftnfile.py") + " mkmsg " + Quote(s.file) + " --from " +
                      Quote(s.from) + " --to " + Quote(s.to) + " --orig " + s.orig + " --dest " + s.dest +
                      " --subj " + Quote(s.subject) + " --attr " + s.attr + " --body " + Quote(s.body) +
                      " --date " + Quote("13 Mar 24  11:00:00");
    for (const std::string& k : s.kludges) cmd += " --kludge " + Quote(k);
    int rc = -1;
    std::string out = Shell(cmd, &rc);
    ASSERT_EQ(rc, 0) << out;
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

std::string CString(const std::string& b, size_t offset, size_t width) {
    std::string field = b.substr(offset, width);
    return field.substr(0, field.find('\0'));
}

// The fields of one *.MSG file that must survive the trip.
struct Stored {
    std::string fromName, toName, subject, date, text;
    unsigned attr = 0, origNode = 0, destNode = 0, origNet = 0, destNet = 0;
};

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

// The text's lines (CR ends) that start with ^A.
std::vector<std::string> KludgeLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\r', pos);
        if (end == std::string::npos) end = text.size();
        if (text[pos] == '\x01') lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// Copies every bundle below dir (any depth) into toss as NNNNNNNN.pkt; how many.
int CollectBundles(const std::string& dir, const std::string& toss) {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string ext = e.path().extension().string();
        if (ext.size() != 4 || ext.substr(2) != "ut") continue;
        char name[32];
        snprintf(name, sizeof name, "/%08x.pkt", ++n);
        fs::copy_file(e.path(), toss + name);
    }
    return n;
}

int Pair(const std::string& mode, const std::string& dir, std::string* log = nullptr) {
    int rc = -1;
    std::string out = Shell("PAIR_TIMEOUT=20 bash " + Quote(kPeers + "/binkd-pair.sh") + " " + mode + " " +
                            Quote(dir), &rc);
    if (log) *log = out;
    return rc;
}

bool WaitFor(const std::function<bool()>& ready, int tenths) {
    for (int i = 0; i < tenths; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ready();
}

}  // namespace

TEST(RoutePeers, CrashmailTossesARoutingRunWithEveryField) {
    if (!HaveCrashmail() || !HavePython()) GTEST_SKIP() << "crashmail or python3 is missing";
    TempDir tmp;
    const std::string net = tmp / "net";
    fs::create_directories(net);
    const std::vector<Spec> specs = {
        {net + "/2.msg", "Sysop One", "Node Two", "2:5020/1", "2:5020/2", "to a node", "PVT,LOCAL,KILL",
         "First line.\\nSecond line.", {"REPLY: 2:5020/2 87654321"}},
        {net + "/3.msg", "Point Seven", "Point Five", "2:5020/1.7", "2:5020/2.5", "point to point",
         "PVT,LOCAL,CRASH", "From a point.", {}},
        {net + "/4.msg", "Sysop One", "Far Away", "2:5020/1", "3:633/280", "other zone", "LOCAL,HOLD",
         "Across zones.", {}},
        {net + "/5.msg", "Sysop One", "", "2:5020/1", "2:5020/2", std::string(71, 'S'), "PVT,LOCAL,RRQ",
         "Empty recipient name and the longest subject.", {}},
    };
    for (const Spec& s : specs) MakeMsg(s);
    std::vector<Stored> sent;
    for (const Spec& s : specs) sent.push_back(ReadStored(s.file));

    int rc = -1;
    std::string out = RunPondelIn(tmp.path(),
                                  "Address: 2:5020/1\nLogLevel: 2\nOutbound: \"out\"\n"
                                  "ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal %\n",
                                  &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_TRUE(FilesIn(net, ".msg").empty()) << out;

    const std::string toss = tmp / "toss";
    fs::create_directories(toss);
    EXPECT_EQ(CollectBundles(tmp.path(), toss), 3);  // 2:5020/2, 2:5020/2.5, 3:633/280
    const std::string node = tmp / "node";
    Shell("bash " + Quote(kPeers + "/crashmail-node.sh") + " " + Quote(node) + " 2:5020/2");
    std::string tossed = Shell("crashmail SETTINGS " + Quote(node + "/crashmail.prefs") + " TOSSDIR " + Quote(toss) +
                               " NOSECURITY");
    std::vector<std::string> stored = FilesIn(node + "/netmail", ".msg");
    ASSERT_EQ(stored.size(), specs.size()) << tossed;

    for (const std::string& name : stored) {
        Stored got = ReadStored(node + "/netmail/" + name);
        auto it = std::find_if(sent.begin(), sent.end(), [&](const Stored& s) { return s.subject == got.subject; });
        ASSERT_NE(it, sent.end()) << got.subject;
        const Stored& want = *it;
        SCOPED_TRACE(want.subject);
        EXPECT_EQ(got.fromName, want.fromName);
        EXPECT_EQ(got.toName, want.toName);
        EXPECT_EQ(got.date, want.date);
        EXPECT_EQ(got.origNet, want.origNet);
        EXPECT_EQ(got.origNode, want.origNode);
        EXPECT_EQ(got.destNet, want.destNet);
        EXPECT_EQ(got.destNode, want.destNode);
        // crashmail drops Local and marks what it tossed Sent
        EXPECT_EQ(got.attr, (want.attr & ~0x0100u) | 0x0008u);
        // the body, every kludge (zones and points travel in them) and our Via line
        const std::string body = want.text.substr(want.text.rfind('\x01'));
        EXPECT_NE(got.text.find(body.substr(body.find('\r') + 1)), std::string::npos) << got.text;
        for (const std::string& k : KludgeLines(want.text))
            EXPECT_NE(got.text.find(k + "\r"), std::string::npos) << k << "\n" << got.text;
        EXPECT_NE(got.text.find("\x01Via 2:5020/1 Pondel"), std::string::npos) << got.text;
    }
}

TEST(RoutePeers, BinkdCarriesWhatARoutingRunLeft) {
    if (!HaveBinkd() || !HaveCrashmail() || !HavePython()) GTEST_SKIP() << "binkd, crashmail or python3 is missing";
    TempDir tmp;
    const std::string pair = tmp / "pair";
    ASSERT_EQ(Pair("setup", pair), 0);
    const std::string files = tmp / "files";
    fs::create_directories(files);
    WriteFile(files + "/keep.txt", "kept after sending\n");
    WriteFile(files + "/kill.txt", "deleted after sending\n");
    WriteFile(files + "/trunc.txt", "truncated after sending\n");
    const std::string net = tmp / "net";
    fs::create_directories(net);
    struct Attach {
        const char* name;
        const char* flags;  // FLAGS kludge, "" for none
    } attaches[] = {{"keep.txt", ""}, {"kill.txt", "FLAGS KFS"}, {"trunc.txt", "FLAGS TFS"}};
    int n = 2;
    for (const Attach& a : attaches) {
        Spec s{net + "/" + std::to_string(n++) + ".msg", "Sysop One", "Sysop Two", "2:5020/1", "2:5020/2",
               files + "/" + a.name, "PVT,LOCAL,FILE", "File attached.", {}};
        if (*a.flags) s.kludges.push_back(a.flags);
        MakeMsg(s);
    }
    MakeMsg({net + "/5.msg", "Sysop One", "Sysop Two", "2:5020/1", "2:5020/2", "plain", "PVT,LOCAL", "No file.", {}});

    int rc = -1;
    std::string out = RunPondelIn(tmp.path(),
                                  "Address: 2:5020/1\nLogLevel: 2\nOutbound: \"" + pair + "/a/outbound\"\n"
                                  "ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Crash 2:5020/2\n",
                                  &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_TRUE(PathExists(pair + "/a/outbound/139c0002.cut")) << out;
    EXPECT_TRUE(PathExists(pair + "/a/outbound/139c0002.clo")) << out;

    std::string log;
    EXPECT_EQ(Pair("run", pair, &log), 0) << log;
    const std::string in = pair + "/b/inbound";
    EXPECT_EQ(ReadFile(in + "/keep.txt"), "kept after sending\n");
    EXPECT_EQ(ReadFile(in + "/kill.txt"), "deleted after sending\n");
    EXPECT_EQ(ReadFile(in + "/trunc.txt"), "truncated after sending\n");
    EXPECT_EQ(ReadFile(files + "/keep.txt"), "kept after sending\n");
    EXPECT_FALSE(PathExists(files + "/kill.txt"));
    ASSERT_TRUE(PathExists(files + "/trunc.txt"));
    EXPECT_EQ(ReadFile(files + "/trunc.txt"), "");

    const std::string node = tmp / "cm";
    Shell("bash " + Quote(kPeers + "/crashmail-node.sh") + " " + Quote(node) + " 2:5020/2");
    std::string tossed = Shell("crashmail SETTINGS " + Quote(node + "/crashmail.prefs") + " TOSSDIR " + Quote(in) +
                               " NOSECURITY");
    EXPECT_EQ(FilesIn(node + "/netmail", ".msg").size(), 4u) << tossed;
}

namespace {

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

// A binkp client that presents address and password, then says nothing more:
// the answering binkd holds the session's busy flag meanwhile.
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

}  // namespace

TEST(RoutePeers, LinkHeldByBinkdIsBusyAndTheNextLinkIsRouted) {
    if (!HaveBinkd() || !HavePython()) GTEST_SKIP() << "binkd or python3 is missing";
    TempDir tmp;
    const std::string pair = tmp / "pair";
    ASSERT_EQ(Pair("setup", pair), 0);
    const int port = std::stoi(ReadFile(pair + "/port"));
    // We are node B (2:5020/2); binkd answers A's call and holds 139c0001.bsy.
    const std::string out = pair + "/b/outbound";
    const std::string net = tmp / "net";
    fs::create_directories(net);
    MakeMsg({net + "/2.msg", "Sysop Two", "Sysop One", "2:5020/2", "2:5020/1", "to the held link", "PVT,LOCAL",
             "Waits.", {}});
    MakeMsg({net + "/3.msg", "Sysop Two", "Sysop Three", "2:5020/2", "2:5020/3", "to another link", "PVT,LOCAL",
             "Goes.", {}});
    const std::string waiting = ReadFile(net + "/2.msg");

    pid_t binkd = StartBinkd({"-s", pair + "/b/binkd.cfg"}, pair + "/b/stdout");
    WaitFor([&] { return ReadFile(pair + "/b/stdout").find("listen on") != std::string::npos; }, 50);
    int fd = StalledClient(port, "2:5020/1@fidonet", "pairpw");
    const bool held = WaitFor([&] { return PathExists(out + "/139c0001.bsy"); }, 100);
    std::string console;
    if (held) {
        int rc = -1;
        console = RunPondelIn(tmp.path(),
                              "Address: 2:5020/2\nLogLevel: 2\nOutbound: \"pair/b/outbound\"\n"
                              "ScanDir: \"net\"\nMask: * * * * * *\nAction: Route Normal %\n",
                              &rc);
        EXPECT_EQ(rc, 0) << console;
        EXPECT_TRUE(PathExists(out + "/139c0001.bsy"));  // binkd's flag stays binkd's
    }
    kill(binkd, SIGTERM);
    int status = 0;
    waitpid(binkd, &status, 0);
    if (fd >= 0) close(fd);
    ASSERT_TRUE(held) << ReadFile(pair + "/b/stdout");

    EXPECT_NE(console.find("2:5020/1 is Busy now.\n"), std::string::npos) << console;
    EXPECT_EQ(ReadFile(net + "/2.msg"), waiting);
    EXPECT_FALSE(PathExists(out + "/139c0001.out"));
    EXPECT_FALSE(PathExists(net + "/3.msg"));
    EXPECT_TRUE(PathExists(out + "/139c0003.out"));
    EXPECT_FALSE(PathExists(out + "/139c0003.bsy"));
}
