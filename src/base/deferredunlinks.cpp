#include "deferredunlinks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

void DeferredUnlinks::Start(std::vector<int> syncFds, std::vector<std::string> syncDirs) {
    bool failedSync = false;
    auto failedBefore = Wait(&failedSync);
    failed_ = std::move(failedBefore);  // kept for the next Wait
    syncFailed_ = failedSync;
    if (pending_.empty() && syncFds.empty() && syncDirs.empty()) return;
    running_.swap(pending_);
    pending_.clear();
    syncFds_ = std::move(syncFds);
    syncDirs_ = std::move(syncDirs);
    done_.store(false, std::memory_order_release);
    // Signals are for the main thread: the helper starts with all of them blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    worker_ = std::thread([this] { Work(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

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

}  // namespace

void DeferredUnlinks::Work() {
    // Writeback of every file starts before the first wait for one of them.
    for (int fd : syncFds_) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    bool synced = SyncData(syncFds_);
    for (const std::string& dir : syncDirs_) {
        const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        synced = fd >= 0 && fsync(fd) == 0 && synced;
        if (fd >= 0) close(fd);
    }
    if (!synced) {
        syncFailed_ = true;  // nothing is deleted: the copies may not be on disk
    } else {
        for (const std::string& path : running_)
            if (unlink(path.c_str()) != 0) failed_.emplace_back(path, errno);
    }
    done_.store(true, std::memory_order_release);
}

std::vector<std::pair<std::string, int>> DeferredUnlinks::Wait(bool* syncFailed) {
    if (worker_.joinable()) worker_.join();
    running_.clear();
    syncFds_.clear();
    syncDirs_.clear();
    if (syncFailed != nullptr) *syncFailed = syncFailed_;
    syncFailed_ = false;
    std::vector<std::pair<std::string, int>> failed;
    failed.swap(failed_);
    return failed;
}
