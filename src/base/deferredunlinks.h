// Files to delete once what replaces them is safely on disk. The deletes run
// on a helper thread, so the run does not wait for the device.
#pragma once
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
    /// Deletes what was added, in that order, on the helper thread (after
    /// the earlier Start's deletes are done).
    void Start();
    /// Returns once every started delete is done. The files that could not be
    /// deleted, each with its error number, are handed back for the log.
    std::vector<std::pair<std::string, int>> Wait();

private:
    std::vector<std::string> pending_;
    std::vector<std::string> running_;
    std::vector<std::pair<std::string, int>> failed_;
    std::thread worker_;
};
