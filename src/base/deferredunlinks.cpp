#include "deferredunlinks.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

void DeferredUnlinks::Start() {
    auto failedBefore = Wait();
    failed_ = std::move(failedBefore);  // kept for the next Wait
    if (pending_.empty()) return;
    running_.swap(pending_);
    pending_.clear();
    // Signals are for the main thread: the helper starts with all of them blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    worker_ = std::thread([this] {
        for (const std::string& path : running_)
            if (unlink(path.c_str()) != 0) failed_.emplace_back(path, errno);
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

std::vector<std::pair<std::string, int>> DeferredUnlinks::Wait() {
    if (worker_.joinable()) worker_.join();
    running_.clear();
    std::vector<std::pair<std::string, int>> failed;
    failed.swap(failed_);
    return failed;
}
