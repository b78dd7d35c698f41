// apibase_bench [COUNT]: stores COUNT (default 100000) netmails with
// SaveMsg into a new Squish area and a new JAM base through the program's
// MSGAPI class, then scans each the way a ScanDir does (Open, Rewind,
// ReadMsg and Next for every message, Close) and prints messages/second.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "apibase.h"
#include "benchutil.h"
#include "msgapi.h"
#include "settings.h"

namespace {

void Fail(const char* what, const std::string& base) {
    fprintf(stderr, "%s failed for %s\n", what, base.c_str());
    exit(1);
}

void Run(const char* kind, BaseKind baseKind, const std::string& name, unsigned count) {
    MSGAPI base(baseKind, BenchStation());
    if (!base.Set(name, BaseMode::Receive)) Fail("Set", name);

    auto t = Clock::now();
    if (!base.Open()) Fail("Open", name);
    for (unsigned n = 1; n <= count; ++n) {
        Message m = SampleMessage(n, "Node " + std::to_string(n % 97), static_cast<int32_t>(2 + n % 50));
        if (!base.SaveMsg(m)) Fail("SaveMsg", name);
    }
    base.Close();
    double w = Seconds(t);
    printf("%-6s SaveMsg %u messages: %.2f s, %.0f messages/s\n", kind, count, w, count / w);

    for (int pass = 1; pass <= 2; ++pass) {
        t = Clock::now();
        if (!base.Open()) Fail("Open", name);
        unsigned long read = 0, bytes = 0;
        Message m;
        if (base.Rewind()) {
            do {
                if (base.ReadMsg(m)) {
                    ++read;
                    bytes += m.MsgSize();
                }
            } while (base.Next());
        }
        base.Close();
        double s = Seconds(t);
        printf("%-6s scan pass %d (Open, Rewind, ReadMsg/Next each, Close): %lu messages, %.1f MB of body, "
               "%.3f s, %.0f messages/s\n",
               kind, pass, read, bytes / 1e6, s, read / s);
        if (read != count) Fail("the scan (messages missing)", name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    unsigned count = argc > 1 ? static_cast<unsigned>(strtoul(argv[1], nullptr, 10)) : 100000;
    if (count == 0) count = 100000;
    msgapi::MINF minf;
    msgapi::MsgOpenApi(&minf);
    BenchSetup().settings.createMissingBase = true;
    const std::string dir = MakeTempDir("apibase-bench");
    Run("Squish", BaseKind::Squish, "$" + dir + "/netmail", count);
    Run("JAM", BaseKind::Jam, "@" + dir + "/netmail", count);
    std::filesystem::remove_all(dir);
    return 0;
}
