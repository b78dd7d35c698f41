// Unpacks an outbound with the real program ("-u" into a *.MSG TempMail
// base) and, side by side on the same packets, tosses them with crashmail
// into its *.MSG netmail area; prints messages per second, peak memory and
// the ratio of the two.
//
//   unpack_bench [COUNT [BUNDLES [PONDEL [PEERS]]]]
//
// COUNT netmails (default 100000) to 2:5020/1 are spread over BUNDLES
// bundles (default 1000), one per link 2:5020/2 ... of the outbound; crashmail
// gets the same packets in its inbound. Neither program writes a log file.
// PONDEL defaults to "pondel" beside this program, PEERS to the shared
// peers directory (crashmail-node.sh) next to the source tree.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "benchutil.h"
#include "packet.h"

namespace fs = std::filesystem;

namespace {

// One bundle from link node to 2:5020/1 holding the messages first .. first + count - 1.
std::string BundleBytes(unsigned node, unsigned first, unsigned count) {
    const FtnAddress from(2, 5020, static_cast<int32_t>(node), 0);
    const FtnAddress to(2, 5020, 1, 0);
    std::string bytes = PacketHeader(from, to, "", 1710327600);
    for (unsigned n = first; n < first + count; ++n) {
        Message m = SampleMessage(n, "Sysop", 1);
        m.fromAddr = from;
        m.toAddr = to;
        m.loc = false;
        bytes += PackedMessage(m, BenchStation());
    }
    return bytes + std::string(2, '\0');
}

unsigned CountFiles(const std::string& dir, const std::string& ext) {
    unsigned n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ext) ++n;
    return n;
}

void Report(const char* who, unsigned count, const ChildRun& s, unsigned stored, unsigned left) {
    printf("  %-9s %8.2f s %10.0f msg/s %8.1f MB peak   status %d, %u messages stored, %u packets left\n", who,
           s.seconds, s.seconds > 0 ? count / s.seconds : 0.0, s.maxRssKb / 1024.0, s.status, stored, left);
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned count = argc > 1 ? static_cast<unsigned>(strtoul(argv[1], nullptr, 10)) : 100000;
    unsigned bundles = argc > 2 ? static_cast<unsigned>(strtoul(argv[2], nullptr, 10)) : 1000;
    const std::string pondel =
        argc > 3 ? argv[3] : (fs::absolute(fs::path(argv[0])).parent_path() / "pondel").string();
    const std::string peers =
        argc > 4 ? argv[4] : (fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared/peers").string();
    if (bundles == 0 || bundles > count) bundles = count;
    if (!fs::exists(pondel)) {
        fprintf(stderr, "no program at %s\n", pondel.c_str());
        return 1;
    }
    const bool crashmail = fs::exists("/usr/bin/crashmail") && fs::exists(peers + "/crashmail-node.sh");
    if (!crashmail) fprintf(stderr, "crashmail or %s/crashmail-node.sh missing: Pondel alone\n", peers.c_str());

    const std::string root = MakeTempDir("unpack_bench");
    const std::string p = root + "/pondel";
    const std::string c = root + "/crashmail";
    fs::create_directories(p + "/outbound");
    fs::create_directories(p + "/temp");
    std::ofstream(p + "/pondel.cfg") << "Address: 2:5020/1\nLogLevel: 0\nOutbound: \"outbound\"\nTempMail: \"temp\"\n";
    if (crashmail) {
        std::system(("bash '" + peers + "/crashmail-node.sh' '" + c + "' 2:5020/1 > /dev/null").c_str());
        // No log file for either program.
        std::ifstream in(c + "/crashmail.prefs");
        std::string prefs, line;
        while (std::getline(in, line)) prefs += (line.rfind("LOGLEVEL", 0) == 0 ? "LOGLEVEL 1" : line) + "\n";
        std::ofstream(c + "/crashmail.prefs") << prefs;
    }

    auto start = Clock::now();
    const unsigned per = count / bundles;
    unsigned written = 0;
    for (unsigned b = 0; b < bundles; ++b) {
        const unsigned n = b + 1 == bundles ? count - written : per;
        const std::string bytes = BundleBytes(2 + b, written + 1, n);
        char name[32];
        snprintf(name, sizeof name, "%04x%04x.out", 5020u, 2 + b);
        if (!WriteBytes(p + "/outbound/" + name, bytes)) return 1;
        snprintf(name, sizeof name, "%08x.pkt", b + 1);
        if (crashmail && !WriteBytes(c + "/inbound/" + name, bytes)) return 1;
        written += n;
    }
    printf("%u messages in %u bundles, %s (written in %.1f s)\n", count, bundles, root.c_str(), Seconds(start));

    ChildRun ps = RunChild(p, {pondel, "-u", "-c", "pondel.cfg"});
    Report("Pondel", count, ps, CountFiles(p + "/temp", ".msg"), CountFiles(p + "/outbound", ".out"));
    int failures = ps.status != 0 || CountFiles(p + "/temp", ".msg") != count;
    const std::string where = fs::temp_directory_path().string();
    const double pr = ps.seconds > 0 ? count / ps.seconds : 0;
    if (!crashmail) printf("row|unpack %u bundles|%s|Pondel|%.0f|%.1f|-|-|-\n", bundles, where.c_str(), pr, ps.maxRssKb / 1024.0);
    if (crashmail) {
        ChildRun cs = RunChild(c, {"crashmail", "SETTINGS", c + "/crashmail.prefs", "TOSS"});
        const double cr = cs.seconds > 0 ? count / cs.seconds : 0;
        printf("row|unpack %u bundles|%s|Pondel|%.0f|%.1f|-|%.2f|-\n", bundles, where.c_str(), pr, ps.maxRssKb / 1024.0,
               cr > 0 ? pr / cr : 0.0);
        printf("row|unpack %u bundles|%s|crashmail|%.0f|%.1f|-|1.00|-\n", bundles, where.c_str(), cr,
               cs.maxRssKb / 1024.0);
        Report("crashmail", count, cs, CountFiles(c + "/netmail", ".msg"), CountFiles(c + "/inbound", ".pkt"));
        if (cs.seconds > 0 && ps.seconds > 0)
            printf("  ratio     Pondel/crashmail: %.2f x the time, %.2f x the messages per second, "
                   "%.2f x the peak memory\n",
                   ps.seconds / cs.seconds, cs.seconds / ps.seconds,
                   cs.maxRssKb ? static_cast<double>(ps.maxRssKb) / cs.maxRssKb : 0.0);
    }
    fs::remove_all(root);
    return failures == 0 ? 0 : 1;
}
