// A full disk under every place a run writes: bundles, flow files, *.MSG,
// Squish and JAM areas, the nodelist index, the log and the traffic log. A
// small tmpfs holds the place written to and is filled up to leave little
// room; the run must say so and lose nothing, and once there is room again a
// run takes all the mail to its place. Needs root to mount; skips otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "faultmail.h"
#include "ftndata.h"
#include "ledger.h"
#include "run_pondel.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 100;
constexpr int kAttached = 20;  // messages 1..kAttached carry a file

struct DiskCase {
    const char* name;
    std::string config;  // after the head; "disk/" is the full tmpfs
    bool attachFiles = false;
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

const std::string kScanNet = "ScanDir: \"net\"\nMask: * * * * * *\n";

const std::vector<DiskCase>& Cases() {
    static const std::vector<DiskCase> cases = {
        {"Bundle", "Outbound: \"disk/out\"\n" + kScanNet + "Action: Route Normal %\n"},
        {"FlowFile", "Outbound: \"disk/out\"\n" + kScanNet + "Action: Route Normal %\n", true},
        {"MsgDir", kScanNet + "Action: Move \"disk/moved\"\n"},
        {"Squish", "CreateMissingBase\n" + kScanNet + "Action: Move \"$disk/area/moved\"\n"},
        {"Jam", "CreateMissingBase\n" + kScanNet + "Action: Move \"@disk/area/moved\"\n"},
        {"NodelistIndex",
         "NodelistPath: \"nl\"\nNodelist: \"nodelist.*\"\nIndexFile: \"disk/pondel.ndl\"\nOutbound: \"out\"\n" +
             kScanNet + "Action: Route Normal %\n"},
        {"Log", "Outbound: \"out\"\n" + kScanNet +
                    "Action: Route Normal %\n"},
        {"TrafficLog", "TrafficLog: \"disk/traffic.log\"\nOutbound: \"out\"\n" + kScanNet + "Action: Route Normal %\n"},
    };
    return cases;
}

// Fills the file system of dir up to leave room bytes free; false when it cannot.
bool Fill(const std::string& dir, off_t room) {
    const std::string filler = dir + "/filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    std::vector<char> block(1 << 16, 'f');
    off_t size = 0;
    for (;;) {
        ssize_t n = write(fd, block.data(), block.size());
        if (n <= 0) break;
        size += n;
    }
    const bool ok = errno == ENOSPC && ftruncate(fd, size > room ? size - room : 0) == 0;
    close(fd);
    return ok;
}

class FullDisk : public ::testing::TestWithParam<DiskCase> {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "disk");
        if (mount("pondel-full", (dir_ / "disk").c_str(), "tmpfs", 0, "size=1m,nr_inodes=4096") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs (" << strerror(errno) << "); needs root";
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) umount2((dir_ / "disk").c_str(), MNT_DETACH);
    }
    TempDir dir_;
    bool mounted_ = false;
};

std::string AttachedNetmail(int id) {
    MsgFile m = ParseMsgFile(TokenNetmail(id, 10));
    m.attr |= 0x10;  // file attached
    m.subject = "files/a" + std::to_string(id) + ".bin";
    return MsgFileBytes(m);
}

// The log goes to the full disk only where that is the place under test.
std::string Head(const DiskCase& c) {
    return std::string("Address: 2:5020/1\nLogLevel: 3\nLogFile: \"") +
           (c.name == std::string("Log") ? "disk/" : "") + "pondel.log\"\n";
}

// An error line, or an exit code that says the run stopped (1) or could not start (255).
bool Reported(const RunResult& r) {
    return r.exitCode != 0 || r.out.find("rror") != std::string::npos || r.out.find("nable") != std::string::npos;
}

}  // namespace

TEST_P(FullDisk, RunSaysSoAndLosesNothing) {
    const DiskCase& c = GetParam();
    for (off_t room : {off_t(0), off_t(4096), off_t(8 * 4096)}) {
        SCOPED_TRACE("room " + std::to_string(room));
        // A fresh disk for each room: everything but the filler is removed.
        for (const auto& e : fs::directory_iterator(dir_ / "disk")) fs::remove_all(e.path());
        for (const char* d : {"net", "out", "nl", "files"}) {
            fs::remove_all(dir_ / d);
            fs::create_directories(dir_ / d);
        }
        fs::remove(dir_ / "pondel.log");
        WriteTokenNetmails(dir_ / "net", kMessages, 10);
        if (c.attachFiles)
            for (int i = 1; i <= kAttached; ++i) {
                WriteFile(dir_ / ("net/" + std::to_string(i) + ".msg"), AttachedNetmail(i));
                WriteFile(dir_ / ("files/a" + std::to_string(i) + ".bin"), "file " + std::to_string(i));
            }
        if (c.name == std::string("NodelistIndex"))
            WriteFile(dir_ / "nl/nodelist.299", ReadFile(std::string(SHARED_DIR) + "/data/nodelist/NODELIST.299"));
        for (const char* d : {"disk/out", "disk/moved", "disk/area"}) fs::create_directories(dir_ / d);
        WriteFile(dir_ / "pondel.cfg", Head(c) + c.config);
        ASSERT_TRUE(Fill(dir_ / "disk", room));

        RunResult full = RunPondel(dir_.path(), {}, kFixedClock);
        std::cout << c.name << " with " << room << " bytes free: exit " << full.exitCode << std::endl;
        EXPECT_TRUE(full.err.empty() && FilesIn(dir_.path(), ".err").empty()) << full.err;  // no crash
        // With no room at all every place fails; with some, mail left behind must be explained.
        if (room == 0 || !FilesIn(dir_ / "net").empty()) {
            EXPECT_TRUE(Reported(full)) << full.out;
        }
        const Ledger ledger = Ledger::Of(dir_.path());
        Ledger::Account a = ledger.Check(TokensOf(kMessages));
        EXPECT_EQ(a.lost, 0) << a.report << full.out;
        for (const std::string& d : ledger.damage()) ADD_FAILURE() << d << "\n" << full.out;

        fs::remove(dir_ / "disk/filler");
        RunResult roomy = RunPondel(dir_.path(), {}, kFixedClock);
        EXPECT_EQ(roomy.exitCode, 0) << roomy.out;
        const Ledger after = Ledger::Of(dir_.path());
        for (const std::string& d : after.damage()) ADD_FAILURE() << d << "\n" << roomy.out;
        a = after.Check(TokensOf(kMessages));
        EXPECT_EQ(a.lost, 0) << a.report << roomy.out;
        EXPECT_EQ(a.duplicated, 0) << a.report << full.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Places, FullDisk, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });
