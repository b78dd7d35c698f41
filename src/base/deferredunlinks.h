// Files to delete once what replaces them is safely on disk. A helper thread
// first syncs the files (and directories) that hold the replacements, then
// deletes, so the run does not wait for the device.
#pragma once
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class DeferredUnlinks {
public:
    DeferredUnlinks() = default;
    ~DeferredUnlinks() { Wait(); }
    DeferredUnlinks(const DeferredUnlinks&) = delete;
    DeferredUnlinks& operator=(const DeferredUnlinks&) = delete;

    /// path goes with the next Start.
    void Add(std::string path) { pending_.push_back(std::move(path)); }
    /// Files added since the last Start.
    size_t Pending() const { return pending_.size(); }
    /// The files added since the last Start are not to be deleted after all.
    void DropPending() { pending_.clear(); }
    /// The helper has nothing left to do: a Start now does not wait.
    bool Idle() const { return !worker_.joinable() || done_.load(std::memory_order_acquire); }
    /// On the helper thread, after the earlier Start's work: syncs the data
    /// of the descriptors syncFds and the entries of the directories
    /// syncDirs, then, when all of that went well, deletes what was added,
    /// in that order. The descriptors must stay open until Wait.
    void Start(std::vector<int> syncFds, std::vector<std::string> syncDirs);
    /// Returns once the started work is done. The files that could not be
    /// deleted, each with its error number, are handed back for the log;
    /// syncFailed tells whether a sync failed (nothing of that batch was deleted).
    std::vector<std::pair<std::string, int>> Wait(bool* syncFailed = nullptr);

private:
    void Work();

    std::vector<std::string> pending_;
    std::vector<std::string> running_;
    std::vector<int> syncFds_;
    std::vector<std::string> syncDirs_;
    std::vector<std::pair<std::string, int>> failed_;
    bool syncFailed_ = false;
    std::atomic<bool> done_{false};
    std::thread worker_;
};
