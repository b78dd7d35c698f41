// Every disk call of a route, move or copy scan failing once, call by call:
// a clean scan first records which calls it makes (and on which files), then
// each of them fails in a fresh scan. The failure must be reported, and after
// a second scan on a sound disk every message is in its base, its target or
// one whole bundle.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "action.h"
#include "diskinterface.h"
#include "faultydisk.h"
#include "ftndata.h"
#include "log.h"
#include "logcapture.h"
#include "makebase.h"
#include "mask.h"
#include "scandir.h"
#include "testrun.h"
#include "testutil.h"
#include "faultmail.h"
#include "ledger.h"

namespace fs = std::filesystem;

namespace {

// The same count goes to WriteTokenNetmails and to TokensOf, so the ledger looks for just the
// messages that Prepare wrote.
constexpr int kMessages = 6;
constexpr int kLinks = 3;
// The sweep takes its operations from this list. One left out would still be recorded but would
// never be made to fail.
constexpr std::array<DiskOp, 7> kOps = {DiskOp::Open, DiskOp::Read, DiskOp::Write, DiskOp::Fstat,
                                        DiskOp::Pwrite, DiskOp::Lseek, DiskOp::Ftruncate};

// The index is the numeric value of DiskOp, not the place in kOps, where Fstat stands before
// Pwrite. The names must follow the enum's order.
const char* OpName(DiskOp op) {
    static const char* const names[] = {"Open", "Read", "Write", "Pwrite", "Lseek", "Ftruncate", "Fstat"};
    return names[static_cast<size_t>(op)];
}

// The real disk, noting each call and the file it went to.
class RecordingDisk final : public DiskInterface {
public:
    explicit RecordingDisk(std::string root) : root_(std::move(root)) {}
    int Open(const char* path, int flags, mode_t mode) const override {
        int fd = RealDisk::Instance().Open(path, flags, mode);
        std::string rel = path;
        // Cuts off the root and the slash after it: with root /t/a, /t/a/net/1.msg becomes
        // net/1.msg. The root must therefore come without a trailing slash. Paths outside it stay
        // whole.
        if (rel.rfind(root_, 0) == 0) rel = rel.substr(root_.size() + 1);
        // Noted even if the open failed, as that too is a call the sweep has to hit.
        Note(DiskOp::Open, rel);
        // The system reuses descriptor numbers after a close, so a new open overwrites the name
        // that an earlier file left under the same number.
        if (fd >= 0) files_[fd] = rel;
        return fd;
    }
    int OpenAt(int dirFd, const char* name, int flags, mode_t mode) const override {
        // Recorded as the Open of the whole path would be.
        int fd = RealDisk::Instance().OpenAt(dirFd, name, flags, mode);
        // The name is relative to dirFd, so the full path has to be built before the root can be
        // cut off.
        std::string rel = PathAt(dirFd, name);
        if (rel.rfind(root_, 0) == 0) rel = rel.substr(root_.size() + 1);
        Note(DiskOp::Open, rel);
        if (fd >= 0) files_[fd] = rel;
        return fd;
    }
    // The file name comes from the descriptor that Open or OpenAt registered. A descriptor opened
    // elsewhere is noted with an empty name, as the lookup then inserts one.
    ssize_t Read(int fd, void* buf, size_t len) const override {
        Note(DiskOp::Read, files_[fd]);
        return RealDisk::Instance().Read(fd, buf, len);
    }
    ssize_t Write(int fd, const void* buf, size_t len) const override {
        Note(DiskOp::Write, files_[fd]);
        return RealDisk::Instance().Write(fd, buf, len);
    }
    ssize_t Pwrite(int fd, const void* buf, size_t len, off_t offset) const override {
        Note(DiskOp::Pwrite, files_[fd]);
        return RealDisk::Instance().Pwrite(fd, buf, len, offset);
    }
    off_t Lseek(int fd, off_t offset, int whence) const override {
        Note(DiskOp::Lseek, files_[fd]);
        return RealDisk::Instance().Lseek(fd, offset, whence);
    }
    int Ftruncate(int fd, off_t length) const override {
        Note(DiskOp::Ftruncate, files_[fd]);
        return RealDisk::Instance().Ftruncate(fd, length);
    }
    int Fstat(int fd, struct stat* st) const override {
        Note(DiskOp::Fstat, files_[fd]);
        return RealDisk::Instance().Fstat(fd, st);
    }
    /// The files of op's calls in call order.
    const std::vector<std::string>& Calls(DiskOp op) const { return calls_[static_cast<size_t>(op)]; }

private:
    // An entry's position in its list later becomes the number of calls to let pass, so one call
    // must add exactly one entry.
    void Note(DiskOp op, const std::string& file) const { calls_[static_cast<size_t>(op)].push_back(file); }
    std::string root_;
    // Mutable, like the call lists, because the methods of DiskInterface are const and recording
    // still has to change state.
    mutable std::map<int, std::string> files_;
    mutable std::array<std::vector<std::string>, 7> calls_;
};

// The name also becomes the suffix of the test's name, where googletest accepts only letters,
// digits and underscores.
struct Scenario {
    const char* name;
    ActionKind kind;
    const char* target;  // Move, Copy: the receiving base
};

std::unique_ptr<Mask> AnyMask() {
    auto mask = std::make_unique<Mask>(nullptr);
    mask->fromAddr.ParseText("*");
    mask->toAddr.ParseText("*");
    mask->fromName = mask->toName = mask->subject = "*";
    return mask;
}

// One scan of dir/net on disk; the log lines it wrote (level 3) in log.
bool Scan(const Scenario& s, const std::string& dir, const DiskInterface& disk, std::string* log) {
    TestRun run(disk);
    run.setup.addresses.SetMain(FtnAddress(2, 5020, 1, 0));
    run.setup.settings.outbound = dir + "/out";
    run.setup.settings.badMessages = BadMessageMode::Skip;  // an unreadable message is passed over
    ScanDir scan;
    scan.base = CreateMessageBase(dir + "/net", run.station, disk);
    // An ASSERT macro returns without a value and would not compile in a function returning bool.
    // A failed Set is therefore only recorded, and the scan goes on.
    EXPECT_TRUE(scan.base->Set(dir + "/net", BaseMode::Scan));
    MaskGroup& group = scan.NewGroup();
    group.AddMask(AnyMask());
    auto action = std::make_unique<Action>(&scan, nullptr, nullptr);
    action->kind = s.kind;
    if (s.kind == ActionKind::Route) {
        action->address.ParseText("%");
        // Set after ParseText, so that zero stands whatever the parsing left in the field.
        action->address.point = 0;
    } else {
        action->base = CreateMessageBase(dir + "/" + s.target, run.station, disk);
        EXPECT_TRUE(action->base->Set(dir + "/" + s.target, BaseMode::Receive));
        action->base->Rewind();
    }
    group.AddAction(std::move(action));
    if (s.kind == ActionKind::Copy) {
        // Copied mail leaves its base, so that one place holds each message.
        auto remove = std::make_unique<Action>(&scan, nullptr, nullptr);
        remove->kind = ActionKind::Delete;
        group.AddAction(std::move(remove));
    }
    // Declared outside the lambda because LoggedToFile hands back the log text, which leaves no
    // other way out for the scan's result.
    bool ok = false;
    *log = LoggedToFile(3, [&] { ok = scan.Scan(run.context); });
    return ok;
}

// Runs on a new directory for the clean scan and for each failing one. All start from the same
// mail, so that call n of one matches call n of the other.
void Prepare(const TempDir& dir, const Scenario& s) {
    for (const char* d : {"net", "out"}) fs::create_directories(dir / d);
    if (s.target) fs::create_directories(dir / s.target);
    WriteTokenNetmails(dir / "net", kMessages, kLinks);
}

// The lines of log that the clean scan did not write.
std::string NewLines(const std::string& log, const std::string& clean) {
    // Whole lines are compared and their number is ignored: if the clean log has a and b, a faulty
    // log of a, a, c gives only c.
    std::set<std::string> known;
    std::istringstream in(clean);
    for (std::string line; std::getline(in, line);) known.insert(line);
    std::string added;
    std::istringstream faulty(log);
    for (std::string line; std::getline(faulty, line);)
        if (!known.count(line)) added += line + "\n";
    return added;
}

class FailOnce : public ::testing::TestWithParam<Scenario> {};

}  // namespace

TEST_P(FailOnce, EveryCallReportedNothingLost) {
    const Scenario& s = GetParam();
    TempDir cleanDir;
    Prepare(cleanDir, s);
    RecordingDisk recorder(cleanDir.path());
    std::string cleanLog;
    ASSERT_TRUE(Scan(s, cleanDir.path(), recorder, &cleanLog)) << cleanLog;
    // The clean scan must itself account for all messages, or a loss found later could not be
    // blamed on the injected failure.
    ASSERT_TRUE(Ledger::Of(cleanDir.path()).Check(TokensOf(kMessages)).report.empty());

    int swept = 0, silent = 0, duplicated = 0;
    for (DiskOp op : kOps) {
        const std::vector<std::string>& calls = recorder.Calls(op);
        // n counts from 0 and equals the calls let through first: at n = 2 two calls pass, the
        // third fails, and the label says #3.
        for (size_t n = 0; n < calls.size(); ++n) {
            const std::string what = std::string(OpName(op)) + " #" + std::to_string(n + 1) + " (" + calls[n] + ")";
            SCOPED_TRACE(what);
            TempDir dir;
            Prepare(dir, s);
            FaultyDisk disk;
            // The two writing operations fail as on a full disk, the others with a plain I/O
            // error.
            const bool writes = op == DiskOp::Write || op == DiskOp::Pwrite;
            disk.Inject(op, DiskFault{.error = writes ? ENOSPC : EIO, .passFirst = static_cast<int>(n), .failures = 1});
            std::string log;
            // The result is ignored on purpose: what counts here is whether the log tells of the
            // failure, and the scan may end either way.
            Scan(s, dir.path(), disk, &log);
            const std::string reported = NewLines(log, cleanLog);
            // ADD_FAILURE does not end the test, so one silent call does not hide the results of
            // the calls after it.
            if (reported.empty()) {
                ++silent;
                ADD_FAILURE() << "failure not reported; log:\n" << log;
            }
            // The second scan runs in the same directory, over whatever the failed one left, so
            // the fault has to be gone first.
            disk.Heal();
            std::string again;
            Scan(s, dir.path(), disk, &again);
            const Ledger ledger = Ledger::Of(dir.path());
            for (const std::string& d : ledger.damage()) ADD_FAILURE() << d << "\n" << reported;
            const Ledger::Account a = ledger.Check(TokensOf(kMessages));
            // Only a loss fails the test. A message found twice is printed and counted, but
            // accepted.
            EXPECT_EQ(a.lost, 0) << a.report << reported << again;
            if (a.duplicated > 0) std::cout << s.name << " " << what << ": " << a.report;
            duplicated += a.duplicated;
            ++swept;
        }
    }
    std::cout << s.name << ": " << swept << " calls failed one by one, " << silent << " unreported, " << duplicated
              << " messages duplicated" << std::endl;
    // Without this the test would pass with nothing tried if the recorder had noted no calls.
    EXPECT_GT(swept, 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FailOnce,
                         ::testing::Values(Scenario{"Route", ActionKind::Route, nullptr},
                                           Scenario{"Move", ActionKind::Move, "moved"},
                                           Scenario{"CopyThenDelete", ActionKind::Copy, "copied"}),
                         [](const auto& info) { return std::string(info.param.name); });
