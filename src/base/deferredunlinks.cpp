#include "deferredunlinks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

// One Start's work, on a thread of its own.
struct DeferredUnlinks::Batch {
    std::vector<std::string> paths;
    std::vector<int> syncFds;
    std::vector<std::string> syncDirs;
    uint64_t number = 0;
    std::atomic<uint64_t>* doneUpTo = nullptr;  // set to number once the deletes are made
    std::unique_ptr<Batch> before;  // still running when this one started
    // This batch's results, with those of the batches before it once they are done.
    std::vector<std::pair<std::string, int>> failed;
    bool syncFailed = false;
    std::atomic<bool> done{false};
    std::thread worker;

    void Work();
    /// Joins the batch before this one and takes over its results.
    void AfterBefore();
};

namespace {

// The data of every file in fds on disk; false when one sync failed. A file
// system gathers the syncs that wait at the same time into one journal
// commit, so many files are synced from a few threads at once.
bool SyncData(const std::vector<int>& fds) {
    constexpr size_t kFilesPerThread = 16;
    constexpr size_t kMaxThreads = 8;
    const size_t threads = std::min(kMaxThreads, (fds.size() + kFilesPerThread - 1) / kFilesPerThread);
    std::atomic<size_t> next{0};
    std::atomic<bool> synced{true};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < fds.size();)
            if (fdatasync(fds[i]) != 0) synced.store(false, std::memory_order_relaxed);
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);  // they inherit our blocked signals
    work();
    for (std::thread& t : helpers) t.join();
    return synced.load();
}

bool SyncDirectories(const std::vector<std::string>& dirs) {
    bool synced = true;
    for (const std::string& dir : dirs) {
        const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        synced = fd >= 0 && fsync(fd) == 0 && synced;
        if (fd >= 0) close(fd);
    }
    return synced;
}

}  // namespace

void DeferredUnlinks::Batch::AfterBefore() {
    if (!before) return;
    before->worker.join();
    failed.insert(failed.begin(), before->failed.begin(), before->failed.end());
    syncFailed = syncFailed || before->syncFailed;
    before.reset();
}

void DeferredUnlinks::Batch::Work() {
    // Writeback of every file starts before the first wait for one of them.
    for (int fd : syncFds) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    const bool dataSynced = SyncData(syncFds);
    const bool dirsSynced = SyncDirectories(syncDirs);
    // Deletes go in the order they were added, after those of the batches
    // before: what a kill leaves in its base is then the tail of what was
    // routed, which the next run can take back out of the bundle.
    AfterBefore();
    // A failed sync may have dropped written data, which a later sync does
    // not report again: from then on nothing is deleted.
    if (!dataSynced || !dirsSynced) syncFailed = true;
    if (!syncFailed) {
        for (const std::string& path : paths)
            if (unlink(path.c_str()) != 0) failed.emplace_back(path, errno);
        doneUpTo->store(number, std::memory_order_release);
    }
    done.store(true, std::memory_order_release);
}

DeferredUnlinks::DeferredUnlinks() = default;

DeferredUnlinks::~DeferredUnlinks() { Wait(); }

bool DeferredUnlinks::Idle() const { return !last_ || last_->done.load(std::memory_order_acquire); }

uint64_t DeferredUnlinks::Start(std::vector<int> syncFds, std::vector<std::string> syncDirs) {
    if (pending_.empty() && syncFds.empty() && syncDirs.empty()) return started_;
    auto batch = std::make_unique<Batch>();
    batch->number = ++started_;
    batch->doneUpTo = &done_;
    batch->paths.swap(pending_);
    batch->syncFds = std::move(syncFds);
    batch->syncDirs = std::move(syncDirs);
    batch->before = std::move(last_);
    // Signals are for the main thread: the helper starts with all of them blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    Batch* work = batch.get();
    batch->worker = std::thread([work] { work->Work(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    last_ = std::move(batch);
    return started_;
}

std::vector<std::pair<std::string, int>> DeferredUnlinks::Wait(bool* syncFailed) {
    std::vector<std::pair<std::string, int>> failed;
    bool failedSync = false;
    if (last_) {
        last_->worker.join();
        failed.swap(last_->failed);
        failedSync = last_->syncFailed;
        last_.reset();
    }
    if (syncFailed != nullptr) *syncFailed = failedSync;
    return failed;
}
