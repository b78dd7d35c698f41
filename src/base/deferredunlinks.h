// Files to delete once what replaces them is safely on disk. A helper thread
// first syncs the files (and directories) that hold the replacements, then
// deletes, so the run does not wait for the device. A batch started while the
// one before is still deleting syncs meanwhile, and deletes after it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class DeferredUnlinks {
public:
    DeferredUnlinks();
    ~DeferredUnlinks();
    DeferredUnlinks(const DeferredUnlinks&) = delete;
    DeferredUnlinks& operator=(const DeferredUnlinks&) = delete;

    /// path goes with the next Start.
    void Add(std::string path) { pending_.push_back(std::move(path)); }
    /// Files added since the last Start.
    size_t Pending() const { return pending_.size(); }
    /// The files added since the last Start are not to be deleted after all.
    void DropPending() { pending_.clear(); }
    /// Every started batch is done: a Wait now does not block.
    bool Idle() const;
    /// The number of the last batch whose deletes are all made (batches are
    /// numbered from 1 as they start, and finish in that order); 0 when none.
    uint64_t Done() const { return done_.load(std::memory_order_acquire); }
    /// On a helper thread: syncs the data of the descriptors syncFds and the
    /// entries of the directories syncDirs, then, once the batches started
    /// before are done and when no sync of theirs or of this one failed,
    /// deletes what was added, in the order it was added. The descriptors
    /// must stay open until Wait. Returns the batch's number (that of the
    /// batch before when there was nothing to do).
    uint64_t Start(std::vector<int> syncFds, std::vector<std::string> syncDirs);
    /// Returns once every started batch is done. The files that could not be
    /// deleted, each with its error number, are handed back for the log;
    /// syncFailed tells whether a sync failed (nothing of that batch, nor of
    /// any started after it, was deleted).
    std::vector<std::pair<std::string, int>> Wait(bool* syncFailed = nullptr);

private:
    struct Batch;
    std::vector<std::string> pending_;
    std::unique_ptr<Batch> last_;  // the newest batch; it owns the one before it until that is done
    uint64_t started_ = 0;
    std::atomic<uint64_t> done_{0};
};
