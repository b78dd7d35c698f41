// Times a scan of a *.MSG directory: Rewind plus ReadMsg of every message,
// as the ScanDir engine walks a base. Also times SaveMsg, which syncs every
// new message to disk before it takes its number.
//
//   msgdir_bench [COUNT [DIR]]
//
// COUNT messages (default 100000) are written as 1.msg .. COUNT.msg into a
// new temporary directory, removed afterwards. With DIR the messages already
// there are scanned instead (nothing is written or removed).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "benchutil.h"
#include "log.h"

namespace fs = std::filesystem;

namespace {

Message Sample(unsigned n) { return SampleMessage(n, "Node Two", 2); }

bool WriteMessages(const std::string& dir, unsigned count) {
    Message m = Sample(0);
    const std::string bytes = StoredBytes(m);
    for (unsigned n = 1; n <= count; ++n)
        if (!WriteBytes(dir + "/" + MsgFileName(n), bytes)) return false;
    return true;
}

// Rewind and read every message; the number read, or -1 on a failed read.
long Scan(const std::string& dir, double& rewindSeconds, double& totalSeconds, unsigned long long& bytes) {
    MSGBASE base(BenchStation());
    if (!base.Set(dir, BaseMode::Scan)) return -1;
    Message m;
    long count = 0;
    bytes = 0;
    auto start = Clock::now();
    bool any = base.Rewind();
    rewindSeconds = Seconds(start);
    while (any) {
        if (!base.ReadMsg(m)) return -1;
        bytes += m.MsgSize();
        ++count;
        any = base.Next();
    }
    totalSeconds = Seconds(start);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned count = argc > 1 ? static_cast<unsigned>(strtoul(argv[1], nullptr, 10)) : 100000;
    std::string dir = argc > 2 ? argv[2] : "";
    bool own = dir.empty();
    gLog.SetLevel(0);

    if (own) {
        dir = MakeTempDir("msgdir_bench");
        auto start = Clock::now();
        if (!WriteMessages(dir, count)) return 1;
        printf("wrote %u messages into %s in %.3f s\n", count, dir.c_str(), Seconds(start));
    }
    for (int pass = 1; pass <= 2; ++pass) {
        double rewind = 0, total = 0;
        unsigned long long bodyBytes = 0;
        long read = Scan(dir, rewind, total, bodyBytes);
        if (read < 0) {
            fprintf(stderr, "scan of %s failed\n", dir.c_str());
            return 1;
        }
        printf("pass %d: Rewind %.3f s, Rewind + ReadMsg of %ld messages %.3f s (%.1f us each, %llu body bytes)\n",
               pass, rewind, read, total, read ? total * 1e6 / read : 0.0, bodyBytes);
    }

    if (own) {
        // SaveMsg syncs each message before it takes its number: time a smaller batch.
        unsigned saves = count < 1000 ? count : 1000;
        std::string target = MakeTempDir("msgdir_bench_save");
        MSGBASE base(BenchStation());
        base.Set(target, BaseMode::Receive);
        base.Rewind();
        Message m = Sample(1);
        auto start = Clock::now();
        for (unsigned i = 0; i < saves; ++i) {
            if (!base.SaveMsg(m)) {
                fprintf(stderr, "SaveMsg failed\n");
                return 1;
            }
        }
        double total = Seconds(start);
        printf("SaveMsg of %u messages %.3f s (%.1f us each)\n", saves, total, saves ? total * 1e6 / saves : 0.0);
        fs::remove_all(target);
        fs::remove_all(dir);
    }
    return 0;
}
