// Routes a *.MSG base into the outbound with the real program and, side by
// side on the same messages, with crashmail's SCAN and with a floor loop of
// the bare file operations; prints messages per second, peak memory and the
// ratios.
//
//   route_bench [COUNT [PONDEL [PEERS]]]
//
// COUNT messages (default 100000) from 2:5020/1 to 1000 different nodes of
// net 2:5020 are written twice, once for each program, and routed twice:
// all via one link (2:5020/2), then each to its own node (1000 links).
// Both programs delete what they routed (KillRoutedMessage Always; crashmail
// ALLOWKILLSENT with Kill/sent set) and neither writes a log file.
// PONDEL defaults to "pondel" beside this program, PEERS to the shared
// peers directory (crashmail-node.sh) next to the source tree.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "benchutil.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kLinks = 1000;

void PutWord(std::string& b, size_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// A stored netmail of a few lines to 2:5020/node: Pvt, Kill/sent, Local.
std::string StoredMsg(unsigned n, unsigned node) {
    std::string b(190, '\0');
    b.replace(0, 9, "Sysop One");
    b.replace(36, 8, "Node Two");
    std::string subject = "benchmark message " + std::to_string(n);
    b.replace(72, subject.size(), subject);
    b.replace(144, 19, "13 Mar 24  11:00:00");
    PutWord(b, 166, node);
    PutWord(b, 168, 1);
    PutWord(b, 172, 5020);
    PutWord(b, 174, 5020);
    PutWord(b, 186, 0x0001 | 0x0080 | 0x0100);
    char serial[16];
    snprintf(serial, sizeof serial, "%08x", n);
    b += "\x01INTL 2:5020/" + std::to_string(node) + " 2:5020/1\r";
    b += "\x01MSGID: 2:5020/1 " + std::string(serial) + "\r";
    b += "\x01PID: Bench 1.0\r";
    b += "Hello,\r\rthis is a netmail of a few lines, about as long as most.\r"
         "It has a second paragraph as well.\r\rBye.\r";
    b += "--- Bench\r * Origin: Benchmark node (2:5020/1)\r";
    b += '\0';
    return b;
}

unsigned NodeOf(unsigned i) { return 2 + i % kLinks; }

// Messages 2.msg .. (count+1).msg: crashmail keeps 1.msg for itself.
bool WriteMessages(const std::string& dir, unsigned count) {
    fs::create_directories(dir);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned n = i + 2;
        if (!WriteBytes(dir + "/" + std::to_string(n) + ".msg", StoredMsg(n, NodeOf(i)))) return false;
    }
    return true;
}

std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// What a run left: messages still in the base, bundles and their bytes.
struct Left {
    unsigned messages = 0, bundles = 0;
    unsigned long long bundleBytes = 0;
};

Left Count(const std::string& base, const std::string& outbound) {
    Left l;
    for (const auto& e : fs::directory_iterator(base))
        if (e.path().extension() == ".msg") ++l.messages;
    for (const auto& e : fs::recursive_directory_iterator(outbound)) {
        std::string ext = e.path().extension().string();
        if (ext.size() == 4 && ext.substr(2) == "ut") {
            ++l.bundles;
            l.bundleBytes += fs::file_size(e.path());
        }
    }
    return l;
}

// crashmail's prefs from crashmail-node.sh, with the route of the scenario,
// killing of what was sent, and no log file (as the program is run here).
bool CrashmailNode(const std::string& peers, const std::string& dir, bool oneLink) {
    Shell("bash '" + peers + "/crashmail-node.sh' '" + dir + "' 2:5020/1 2:5020/2 > /dev/null");
    std::ifstream in(dir + "/crashmail.prefs");
    if (!in) return false;
    std::ostringstream prefs;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("LOGLEVEL", 0) == 0) line = "LOGLEVEL 1";
        if (line.rfind("ROUTE ", 0) == 0 && !oneLink) line = "ROUTE \"*:*/*.*\" \"*:*/*.*\" 2:5020/1";
        prefs << line << '\n';
    }
    prefs << "ALLOWKILLSENT\n";
    std::ofstream(dir + "/crashmail.prefs") << prefs.str();
    return true;
}

void PondelNode(const std::string& dir, bool oneLink) {
    fs::create_directories(dir + "/outbound");
    std::ofstream(dir + "/pondel.cfg") << "Address: 2:5020/1\nLogLevel: 0\nOutbound: \"outbound\"\n"
                                          "ScanDir: \"netmail\"\nMask: * * * * * *\n"
                                       << "Action: Route Normal " << (oneLink ? "2:5020/2" : "%") << "\n";
}

// The floor: the file operations routing cannot do without, in a plain loop.
// One busy flag and one open bundle per link for the whole run; per message
// one open, read and close of its file, one append to its link's bundle, one
// unlink. No parsing, no packing, no log, no sync.
double FloorSeconds(const std::string& dir, unsigned count, bool oneLink) {
    const auto start = Clock::now();
    const std::string out = dir + "/outbound";
    fs::create_directories(out);
    std::vector<int> bundles(kLinks + 2, -1);
    std::vector<char> buffer(1 << 16);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned node = oneLink ? 2 : NodeOf(i);
        int& bundle = bundles[node];
        if (bundle < 0) {
            char name[32];
            snprintf(name, sizeof name, "/139c%04x", node);
            const std::string base = out + name;
            close(open((base + ".bsy").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            bundle = open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
        const std::string file = dir + "/netmail/" + std::to_string(i + 2) + ".msg";
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd < 0 ? -1 : read(fd, buffer.data(), buffer.size());
        if (fd >= 0) close(fd);
        if (n > 0 && write(bundle, buffer.data(), static_cast<size_t>(n)) != n) return -1;
        unlink(file.c_str());
    }
    for (size_t node = 0; node < bundles.size(); ++node) {
        if (bundles[node] < 0) continue;
        close(bundles[node]);
        char name[32];
        snprintf(name, sizeof name, "/139c%04zx.bsy", node);
        unlink((out + name).c_str());
    }
    return Seconds(start);
}

void Report(const char* who, unsigned count, const ChildRun& s, const Left& l) {
    printf("  %-9s %8.2f s %10.0f msg/s %8.1f MB peak   status %d, left %u messages, %u bundles, %llu bytes\n",
           who, s.seconds, s.seconds > 0 ? count / s.seconds : 0.0, s.maxRssKb / 1024.0, s.status, l.messages,
           l.bundles, l.bundleBytes);
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned count = argc > 1 ? static_cast<unsigned>(strtoul(argv[1], nullptr, 10)) : 100000;
    const std::string pondel =
        argc > 2 ? argv[2] : (fs::absolute(fs::path(argv[0])).parent_path() / "pondel").string();
    const std::string peers =
        argc > 3 ? argv[3] : (fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared/peers").string();
    if (!fs::exists(pondel)) {
        fprintf(stderr, "no program at %s\n", pondel.c_str());
        return 1;
    }
    const bool crashmail = fs::exists("/usr/bin/crashmail") && fs::exists(peers + "/crashmail-node.sh");
    if (!crashmail) fprintf(stderr, "crashmail or %s/crashmail-node.sh missing: Pondel alone\n", peers.c_str());

    const std::string root = MakeTempDir("route_bench");
    printf("%u messages to %u nodes of 2:5020, %s\n", count, count < kLinks ? count : kLinks, root.c_str());
    int failures = 0;
    for (bool oneLink : {true, false}) {
        const std::string scenario = root + (oneLink ? "/one" : "/many");
        const std::string p = scenario + "/pondel";
        const std::string c = scenario + "/crashmail";
        auto start = Clock::now();
        PondelNode(p, oneLink);
        if (!WriteMessages(p + "/netmail", count)) return 1;
        if (crashmail && (!CrashmailNode(peers, c, oneLink) || !WriteMessages(c + "/netmail", count))) return 1;
        printf("%s (messages written in %.1f s):\n", oneLink ? "1 link (Route Normal 2:5020/2)"
                                                            : "1000 links (Route Normal %)",
               Seconds(start));

        ChildRun ps = RunChild(p, {pondel, "-c", "pondel.cfg"});
        Left pl = Count(p + "/netmail", p + "/outbound");
        Report("Pondel", count, ps, pl);
        const std::string f = scenario + "/floor";
        if (!WriteMessages(f + "/netmail", count)) return 1;
        const double floor = FloorSeconds(f, count, oneLink);
        if (floor > 0)
            printf("  %-9s %8.2f s %10.0f msg/s   Pondel's time / the floor's: %.2f\n", "floor", floor, count / floor,
                   ps.seconds / floor);
        if (ps.status != 0 || pl.messages != 0) ++failures;
        if (!crashmail) continue;
        ChildRun cs = RunChild(c, {"crashmail", "SETTINGS", c + "/crashmail.prefs", "SCAN"});
        Left cl = Count(c + "/netmail", c + "/outbound");
        Report("crashmail", count, cs, cl);
        if (cs.seconds > 0 && ps.seconds > 0)
            printf("  ratio     Pondel/crashmail: %.2f x the time, %.2f x the messages per second, "
                   "%.2f x the peak memory\n",
                   ps.seconds / cs.seconds, cs.seconds / ps.seconds,
                   cs.maxRssKb ? static_cast<double>(ps.maxRssKb) / cs.maxRssKb : 0.0);
        fs::remove_all(scenario);
    }
    fs::remove_all(root);
    return failures == 0 ? 0 : 1;
}
