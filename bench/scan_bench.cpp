// Times the real program scanning a *.MSG base through many mask groups:
// COUNT messages (default 100000) pass 50 groups of mixed kinds that never
// match (header masks with names, addresses and flags, kludge masks, body
// masks, "+" alternatives) and end in a final group that ignores them.
//
//   scan_bench PONDEL_BIN [COUNT [ROUNDS]]
//
// Runs PONDEL_BIN under /usr/bin/time -v in a new temporary directory
// (removed afterwards), ROUNDS times (default 5), each time followed by the
// floor, a plain C loop that lists the directory and opens, reads and closes
// every message file; prints the medians' messages per second, peak memory
// and Pondel's time over the floor's.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "benchutil.h"

namespace fs = std::filesystem;

namespace {

constexpr int kGroups = 50;

// To 50 nodes under 97 names, so that the masks have something to compare.
Message Sample(unsigned n) {
    return SampleMessage(n, "Node " + std::to_string(n % 97), static_cast<int32_t>(2 + n % 50));
}

bool WriteMessages(const std::string& dir, unsigned count) {
    for (unsigned n = 1; n <= count; ++n) {
        Message m = Sample(n);
        if (!WriteBytes(dir + "/" + MsgFileName(n), StoredBytes(m))) return false;
    }
    return true;
}

// Group i: one of five kinds, none of which matches a sample message.
std::string Group(int i) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
        case 0: return "Mask: * * \"Nobody " + n + "*\" * * *\n";
        case 1: return "KludgeMask: \"?NOSUCH" + n + "\" \"*\" *\n";
        case 2: return "BodyMask: \"~needle " + n + "\" * *\n";
        case 3: return "Mask: * 3:*/*.* * * \"~spam" + n + "\" +c-l\n";
        default: return "Mask: \"Sysop*\" * * * * +c\n+Mask: * * * 2:5020/" + n + " * *\n";
    }
}

std::string Config() {
    std::ostringstream cfg;
    cfg << "Address: 2:5020/1\nLogFile: \"bench.log\"\nLogLevel: 2\nBadMessages: Skip\nNoLogIgnore\n"
        << "ScanDir: \"net\"\n";
    for (int i = 0; i < kGroups; ++i) cfg << Group(i) << "Action: Flag \"never" << i << ".flg\"\n";
    cfg << "Mask: * * * * * *\nAction: Ignore\n";
    return cfg.str();
}

// The value after "label: " in /usr/bin/time -v output, or empty.
std::string TimeField(const std::string& text, const std::string& label) {
    size_t p = text.find(label + ": ");
    if (p == std::string::npos) return "";
    p += label.size() + 2;
    return text.substr(p, text.find('\n', p) - p);
}

// The least any scan of dir costs: list it, then open, read and close each
// *.msg file. Seconds taken; files gets the number of files read.
double FloorSeconds(const std::string& dir, unsigned& files) {
    static char buf[64 * 1024];
    char path[4096];
    files = 0;
    Clock::time_point start = Clock::now();
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const size_t len = strlen(e->d_name);
        if (len > 4 && strcasecmp(e->d_name + len - 4, ".msg") == 0) names.emplace_back(e->d_name);
    }
    closedir(d);
    for (const std::string& name : names) {
        snprintf(path, sizeof path, "%s/%s", dir.c_str(), name.c_str());
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (read(fd, buf, sizeof buf) >= 0) ++files;
        close(fd);
    }
    return Seconds(start);
}

// The median of v (not empty).
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct PondelRun {
    double seconds = 0;
    int status = -1;
    std::string timeText;  // /usr/bin/time -v output
};

PondelRun RunPondel(const std::string& bin, const std::string& dir) {
    const std::string command = "cd '" + dir + "' && /usr/bin/time -v '" + bin +
                                "' -c pondel.cfg > /dev/null 2> time.txt";
    PondelRun run;
    Clock::time_point start = Clock::now();
    run.status = system(command.c_str());
    run.seconds = Seconds(start);
    std::ifstream in(dir + "/time.txt");
    std::stringstream text;
    text << in.rdbuf();
    run.timeText = text.str();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PONDEL_BIN [COUNT [ROUNDS]]\n", argv[0]);
        return 2;
    }
    const std::string bin = fs::absolute(argv[1]).string();
    const unsigned count = argc > 2 ? static_cast<unsigned>(strtoul(argv[2], nullptr, 10)) : 100000;
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 5;

    const std::string dir = MakeTempDir("scan_bench");
    fs::create_directory(dir + "/net");
    std::ofstream(dir + "/pondel.cfg") << Config();

    Clock::time_point start = Clock::now();
    if (!WriteMessages(dir + "/net", count)) {
        fprintf(stderr, "cannot write messages into %s\n", dir.c_str());
        return 1;
    }
    printf("wrote %u messages in %.1f s\n", count, Seconds(start));

    // A first read of a new file also writes its access time: one untimed pass
    // of the floor takes that off both runs.
    unsigned files = 0;
    FloorSeconds(dir + "/net", files);

    // Pondel and the floor take turns, so that both see the same disk and cache.
    std::vector<double> pondelTimes, floorTimes;
    PondelRun last;
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        last = RunPondel(bin, dir);
        pondelTimes.push_back(last.seconds);
        ok = ok && WEXITSTATUS(last.status) == 0;
        floorTimes.push_back(FloorSeconds(dir + "/net", files));
        ok = ok && files == count;
    }
    const double seconds = Median(pondelTimes);
    const double floor = Median(floorTimes);
    const std::string& text = last.timeText;

    // Ignore is not logged: every message must still be there, and no group's flag made.
    unsigned flags = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".flg") ++flags;
    ok = ok && flags == 0;

    printf("scan: %u messages, %d mask groups + Ignore, median of %d rounds %.2f s, %.0f messages/s\n", count,
           kGroups, rounds, seconds, seconds > 0 ? count / seconds : 0.0);
    printf("flags made by groups that should not match: %u, exit status %d\n", flags, WEXITSTATUS(last.status));
    printf("peak memory: %s KB (Maximum resident set size)\n",
           TimeField(text, "\tMaximum resident set size (kbytes)").c_str());
    printf("last round: user %s s, system %s s\n", TimeField(text, "\tUser time (seconds)").c_str(),
           TimeField(text, "\tSystem time (seconds)").c_str());
    printf("floor (list, open, read, close): %u files, median %.2f s, %.0f messages/s\n", files, floor,
           floor > 0 ? files / floor : 0.0);
    printf("pondel %.0f messages/s, floor %.0f messages/s, pondel time / floor time %.2f\n",
           seconds > 0 ? count / seconds : 0.0, floor > 0 ? files / floor : 0.0,
           floor > 0 ? seconds / floor : 0.0);
    const std::string where = fs::temp_directory_path().string();
    printf("row|scan %d groups|%s|Pondel|%.0f|%.1f|-|-|%.2f\n", kGroups, where.c_str(), seconds > 0 ? count / seconds : 0.0,
           std::strtod(TimeField(text, "\tMaximum resident set size (kbytes)").c_str(), nullptr) / 1024.0,
           floor > 0 ? seconds / floor : 0.0);
    printf("row|scan %d groups|%s|floor|%.0f|-|-|-|1.00\n", kGroups, where.c_str(), floor > 0 ? files / floor : 0.0);
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
