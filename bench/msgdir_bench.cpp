// Times a scan of a *.MSG directory: Rewind plus ReadMsg of every message,
// as the ScanDir engine walks a base. Also times SaveMsg, which syncs every
// new message to disk before it takes its number.
//
//   msgdir_bench [COUNT [DIR]]
//
// COUNT messages (default 100000) are written as 1.msg .. COUNT.msg into a
// new temporary directory, removed afterwards. With DIR the messages already
// there are scanned instead (nothing is written or removed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "log.h"
#include "message.h"
#include "msgdir.h"
#include "msgtext.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A typical routed netmail: INTL, FMPT, MSGID, PID, a few body lines, Via lines.
Message Sample(unsigned n) {
    Message m;
    m.SetFromName("Sysop One");
    m.SetToName("Node Two");
    m.SetSubject("benchmark message " + std::to_string(n));
    m.fromAddr = FtnAddress(2, 5020, 1, 7);
    m.toAddr = FtnAddress(2, 5020, 2, 0);
    m.date = FtsDate(std::string_view("07 Mar 05  14:05:09"));
    m.pvt = m.loc = true;
    Message::AddLine(m.kludges, "\x01PID: Bench 1.0");
    m.SetBody("Hello,\r\rthis is a netmail of a few lines, about as long as most.\r"
              "It has a second paragraph as well.\r\rBye.\r");
    Message::AddLine(m.vias, "--- Bench");
    Message::AddLine(m.vias, " * Origin: Benchmark node (2:5020/1.7)");
    Message::AddLine(m.vias, "\x01Via 2:5020/1 @20050307.140509 Bench 1.0");
    return m;
}

std::string StoredBytes(Message& m) {
    MsgHeader header;
    header.FromMessage(m);
    std::string bytes(reinterpret_cast<const char*>(header.bytes), MsgHeader::kSize);
    m.AppendText(bytes);
    return bytes;
}

bool WriteMessages(const std::string& dir, unsigned count) {
    Message m = Sample(0);
    std::string bytes = StoredBytes(m);
    for (unsigned n = 1; n <= count; ++n) {
        std::string path = dir + "/" + MsgFileName(n);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            perror(path.c_str());
            if (fd >= 0) close(fd);
            return false;
        }
        close(fd);
    }
    return true;
}

// Rewind and read every message; the number read, or -1 on a failed read.
long Scan(const std::string& dir, double& rewindSeconds, double& totalSeconds, unsigned long long& bytes) {
    MSGBASE base;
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

std::string MakeTempDir(const char* name) {
    std::string tmpl = (fs::temp_directory_path() / name).string() + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        perror("mkdtemp");
        exit(1);
    }
    return tmpl;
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
        MSGBASE base;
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
