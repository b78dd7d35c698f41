// Routes a *.MSG base into the outbound with the real program and, side by
// side on the same messages, with crashmail's SCAN and with a floor loop of
// the bare file operations; prints messages per second, peak memory and the
// ratios.
//
//   route_bench [--count N] [--rounds R] [--dir DIR]... [--pondel BIN] [--peers DIR]
//
// Each round also routes the messages with Pondel whose syncs do nothing
// (nosync.so preloaded, when it is beside this program): what putting the
// mail on disk costs is Pondel's time over that run's.
//
// COUNT messages (default 100000) from 2:5020/1 to 1000 different nodes of
// net 2:5020 are written twice, once for each program, and routed twice:
// all via one link (2:5020/2), then each to its own node (1000 links).
// Both programs delete what they routed (KillRoutedMessage Always; crashmail
// ALLOWKILLSENT with Kill/sent set) and neither writes a log file.
// PONDEL defaults to "pondel" beside this program, PEERS to the shared
// peers directory (crashmail-node.sh) next to the source tree.
#include <algorithm>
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

// Messages 2.msg .. (count+1).msg: crashmail keeps 1.msg for itself. The
// directory is synced after them (their data is not): the file system's
// journal then holds their creation no longer, as it would a few seconds
// after a tosser wrote them, and the first sync of the run that follows
// does not pay for committing it.
bool WriteMessages(const std::string& dir, unsigned count) {
    fs::create_directories(dir);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned n = i + 2;
        if (!WriteBytes(dir + "/" + std::to_string(n) + ".msg", StoredMsg(n, NodeOf(i)))) return false;
    }
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    return synced;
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

// Whether perf can count system calls here (a tracepoint, needs the rights).
bool PerfCountsSyscalls() {
    static const bool works = [] {
        const std::string out = Shell("perf stat -x, -e raw_syscalls:sys_enter true 2>&1 >/dev/null");
        return out.find("raw_syscalls:sys_enter") != std::string::npos && out.find("<not") == std::string::npos;
    }();
    return works;
}

// System calls per message of args run in cwd (not timed): counted by perf's
// system-call tracepoint on the whole run, which barely slows it; without it,
// by strace -f -c (slow enough to change what a run does, so kept to a tenth
// of the messages by the caller). -1 when neither can count.
double SyscallsPerMessage(const std::string& cwd, std::vector<std::string> args, unsigned messages) {
    if (messages == 0) return -1;
    const std::string out = cwd + "/syscalls.txt";
    const bool perf = PerfCountsSyscalls();
    if (perf)
        args.insert(args.begin(), {"perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-o", out});
    else if (fs::exists("/usr/bin/strace"))
        args.insert(args.begin(), {"/usr/bin/strace", "-f", "-c", "-o", out});
    else
        return -1;
    RunChild(cwd, args);
    std::ifstream in(out);
    std::string line, last;
    while (std::getline(in, line))
        if (line.find(perf ? "raw_syscalls:sys_enter" : "total") != std::string::npos) last = line;
    if (perf) return std::strtod(last.c_str(), nullptr) / messages;  // "123456,,raw_syscalls:sys_enter,..."
    std::istringstream fields(last);
    std::string percent, seconds, usecs, calls;
    fields >> percent >> seconds >> usecs >> calls;
    // "100.00 0.012 1 24000 12 total": calls is the fourth field.
    return calls.empty() ? -1 : std::strtod(calls.c_str(), nullptr) / messages;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Sample {
    std::vector<double> seconds;
    long maxRssKb = 0;
    double syscalls = -1;
    bool failed = false;
    double Rate(unsigned count) const {
        const double m = Median(seconds);
        return m > 0 ? count / m : 0;
    }
};

struct Options {
    unsigned count = 100000;
    unsigned rounds = 3;
    std::vector<std::string> dirs;
    std::string pondel, peers;
    std::string noSync;  // the preload that makes syncs do nothing; empty: not measured
};

// One setting (a file system, one link or many): ROUNDS rounds of Pondel,
// crashmail and the floor, one after the other, each on a fresh copy of the
// same messages.
void RunSetting(const Options& o, const std::string& fsDir, bool oneLink, bool crashmail, int& failures) {
    const std::string root = fsDir + "/route_bench-" + std::to_string(getpid());
    Sample pondel, unsynced, peer, floor;
    for (unsigned round = 0; round < o.rounds; ++round) {
        const std::string p = root + "/pondel", c = root + "/crashmail", f = root + "/floor";
        auto runPondel = [&](Sample& sample, const std::vector<std::string>& env) {
            PondelNode(p, oneLink);
            if (!WriteMessages(p + "/netmail", o.count)) exit(1);
            ChildRun ps = RunChild(p, {o.pondel, "-c", "pondel.cfg"}, env);
            Left pl = Count(p + "/netmail", p + "/outbound");
            sample.seconds.push_back(ps.seconds);
            sample.maxRssKb = std::max(sample.maxRssKb, ps.maxRssKb);
            if (ps.status != 0 || pl.messages != 0) sample.failed = true;
            fs::remove_all(p);
        };
        runPondel(pondel, {});
        if (!o.noSync.empty()) runPondel(unsynced, {"LD_PRELOAD=" + o.noSync});

        if (crashmail) {
            if (!CrashmailNode(o.peers, c, oneLink) || !WriteMessages(c + "/netmail", o.count)) exit(1);
            ChildRun cs = RunChild(c, {"crashmail", "SETTINGS", c + "/crashmail.prefs", "SCAN"});
            peer.seconds.push_back(cs.seconds);
            peer.maxRssKb = std::max(peer.maxRssKb, cs.maxRssKb);
            fs::remove_all(c);
        }

        if (!WriteMessages(f + "/netmail", o.count)) exit(1);
        const double fl = FloorSeconds(f, o.count, oneLink);
        if (fl > 0) floor.seconds.push_back(fl);
        fs::remove_all(f);
    }
    // System calls, untimed: all the messages under perf, a tenth under strace.
    const unsigned counted = PerfCountsSyscalls() ? o.count : std::max(1u, o.count / 10);
    {
        const std::string p = root + "/pondel";
        PondelNode(p, oneLink);
        if (WriteMessages(p + "/netmail", counted)) pondel.syscalls = SyscallsPerMessage(p, {o.pondel, "-c", "pondel.cfg"}, counted);
        fs::remove_all(p);
    }
    if (crashmail) {
        const std::string c = root + "/crashmail";
        if (CrashmailNode(o.peers, c, oneLink) && WriteMessages(c + "/netmail", counted))
            peer.syscalls =
                SyscallsPerMessage(c, {"/usr/bin/crashmail", "SETTINGS", c + "/crashmail.prefs", "SCAN"}, counted);
        fs::remove_all(c);
    }
    fs::remove_all(root);

    const std::string setting = std::string(oneLink ? "1 link" : "1000 links");
    const double pr = pondel.Rate(o.count), cr = peer.Rate(o.count), fr = floor.Rate(o.count);
    auto row = [&](const char* who, const Sample& s, double rate) {
        printf("row|route %s|%s|%s|%.0f|%.1f|%s|%s|%s\n", setting.c_str(), fsDir.c_str(), who, rate,
               s.maxRssKb / 1024.0, s.syscalls >= 0 ? std::to_string(s.syscalls).substr(0, 5).c_str() : "-",
               cr > 0 && rate > 0 ? std::to_string(rate / cr).substr(0, 4).c_str() : "-",
               fr > 0 && rate > 0 ? std::to_string(fr / rate).substr(0, 4).c_str() : "-");
    };
    printf("%s on %s, %u messages, median of %u rounds:\n", setting.c_str(), fsDir.c_str(), o.count, o.rounds);
    printf("  Pondel    %10.0f msg/s  %6.1f MB peak  %5.1f syscalls/msg%s\n", pr, pondel.maxRssKb / 1024.0,
           pondel.syscalls, pondel.failed ? "  FAILED (exit status or messages left)" : "");
    if (crashmail)
        printf("  crashmail %10.0f msg/s  %6.1f MB peak  %5.1f syscalls/msg   Pondel/crashmail: %.2f x the rate\n", cr,
               peer.maxRssKb / 1024.0, peer.syscalls, cr > 0 ? pr / cr : 0.0);
    printf("  floor     %10.0f msg/s   Pondel's time / the floor's: %.2f\n", fr, pr > 0 ? fr / pr : 0.0);
    const double ur = unsynced.Rate(o.count);
    if (ur > 0 && pr > 0)
        printf("  no syncs  %10.0f msg/s   putting the mail on disk costs %.0f%% of the route time%s\n", ur,
               100.0 * (1.0 - pr / ur), unsynced.failed ? "  FAILED (exit status or messages left)" : "");
    row("Pondel", pondel, pr);
    if (ur > 0) row("no syncs", unsynced, ur);
    if (crashmail) row("crashmail", peer, cr);
    row("floor", floor, fr);
    fflush(stdout);
    if (pondel.failed || unsynced.failed) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.pondel = (fs::absolute(fs::path(argv[0])).parent_path() / "pondel").string();
    const fs::path noSync = fs::absolute(fs::path(argv[0])).parent_path() / "nosync.so";
    if (fs::exists(noSync)) o.noSync = noSync.string();
    o.peers = (fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared/peers").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--count" && v) o.count = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
        else if (a == "--rounds" && v) o.rounds = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
        else if (a == "--dir" && v) o.dirs.push_back(argv[++i]);
        else if (a == "--pondel" && v) o.pondel = argv[++i];
        else if (a == "--peers" && v) o.peers = argv[++i];
        else {
            fprintf(stderr, "usage: %s [--count N] [--rounds R] [--dir DIR]... [--pondel BIN] [--peers DIR]\n", argv[0]);
            return 2;
        }
    }
    if (o.dirs.empty()) o.dirs.push_back(fs::temp_directory_path().string());
    o.pondel = fs::absolute(o.pondel).string();
    if (!fs::exists(o.pondel)) {
        fprintf(stderr, "no program at %s\n", o.pondel.c_str());
        return 1;
    }
    const bool crashmail = fs::exists("/usr/bin/crashmail") && fs::exists(o.peers + "/crashmail-node.sh");
    if (!crashmail) fprintf(stderr, "crashmail or %s/crashmail-node.sh missing: Pondel alone\n", o.peers.c_str());
    int failures = 0;
    for (const std::string& dir : o.dirs)
        for (bool oneLink : {true, false}) RunSetting(o, dir, oneLink, crashmail, failures);
    return failures == 0 ? 0 : 1;
}
