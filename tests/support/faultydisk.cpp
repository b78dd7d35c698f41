/*
 * Passes disk calls on to RealDisk unless an injected fault or the room limit stops them. Each
 * call first asks Fails, which looks at the single fault slot of its operation; Open and OpenAt
 * share one. Write and Pwrite then let Fit shorten the length and tell Use how much was stored.
 * Counters and room change with each matching call, so the order of calls decides which one fails.
 */
#include "faultydisk.h"

#include <algorithm>
#include <string>
#include <unistd.h>

void FaultyDisk::Inject(DiskOp op, const DiskFault& fault) { faults_[static_cast<size_t>(op)] = fault; }

void FaultyDisk::FillAfter(size_t bytes) { room_ = bytes; }

void FaultyDisk::Heal() {
    faults_.fill(std::nullopt);
    room_.reset();
}

bool FaultyDisk::Fails(DiskOp op, int whence, off_t offset, const char* path) const {
    std::optional<DiskFault>& fault = faults_[static_cast<size_t>(op)];
    if (!fault) return false;
    if (fault->pathPart != nullptr && (path == nullptr || std::string_view(path).find(fault->pathPart) == std::string_view::npos))
        return false;
    if (fault->whence >= 0 && whence != fault->whence) return false;
    if (fault->offset >= 0 && offset != fault->offset) return false;
    // Only calls that passed the filters above reach the counters. With passFirst 1 and failures
    // 2, the first matching call passes, the second and third fail, and the fourth passes again.
    if (fault->passFirst > 0) {
        --fault->passFirst;
        return false;
    }
    if (fault->failures == 0) return false;
    // A negative count is not lowered, so such a fault lasts until Heal or another Inject.
    if (fault->failures > 0) --fault->failures;
    errno = fault->error;
    return true;
}

bool FaultyDisk::Fit(size_t& len) const {
    if (!room_) return true;
    if (*room_ == 0) {
        errno = ENOSPC;
        return false;
    }
    // With 10 bytes of room a write of 16 is cut to 10, and the next one fails with ENOSPC.
    len = std::min(len, *room_);
    return true;
}

void FaultyDisk::Use(ssize_t n) const {
    // n cannot exceed the length Fit allowed, so the subtraction does not wrap below zero.
    if (room_ && n > 0) *room_ -= static_cast<size_t>(n);
}

int FaultyDisk::Open(const char* path, int flags, mode_t mode) const {
    return Fails(DiskOp::Open, -1, -1, path) ? -1 : RealDisk::Instance().Open(path, flags, mode);
}

std::string PathAt(int dirFd, const char* name) {
    char dir[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(dirFd);
    // readlink adds no NUL, so the length comes from n. If the link cannot be read, the bare name
    // is returned.
    const ssize_t n = readlink(link.c_str(), dir, sizeof dir);
    return (n > 0 ? std::string(dir, static_cast<size_t>(n)) + "/" : std::string()) + name;
}

int FaultyDisk::OpenAt(int dirFd, const char* name, int flags, mode_t mode) const {
    return Fails(DiskOp::Open, -1, -1, PathAt(dirFd, name).c_str()) ? -1
                                                                    : RealDisk::Instance().OpenAt(dirFd, name, flags, mode);
}

ssize_t FaultyDisk::Read(int fd, void* buf, size_t len) const {
    return Fails(DiskOp::Read) ? -1 : RealDisk::Instance().Read(fd, buf, len);
}

ssize_t FaultyDisk::Write(int fd, const void* buf, size_t len) const {
    if (Fails(DiskOp::Write) || !Fit(len)) return -1;
    ssize_t n = RealDisk::Instance().Write(fd, buf, len);
    Use(n);
    return n;
}

ssize_t FaultyDisk::Pwrite(int fd, const void* buf, size_t len, off_t offset) const {
    if (Fails(DiskOp::Pwrite, -1, offset) || !Fit(len)) return -1;
    ssize_t n = RealDisk::Instance().Pwrite(fd, buf, len, offset);
    Use(n);
    return n;
}

off_t FaultyDisk::Lseek(int fd, off_t offset, int whence) const {
    return Fails(DiskOp::Lseek, whence) ? -1 : RealDisk::Instance().Lseek(fd, offset, whence);
}

int FaultyDisk::Ftruncate(int fd, off_t length) const {
    return Fails(DiskOp::Ftruncate) ? -1 : RealDisk::Instance().Ftruncate(fd, length);
}

int FaultyDisk::Fstat(int fd, struct stat* st) const {
    return Fails(DiskOp::Fstat) ? -1 : RealDisk::Instance().Fstat(fd, st);
}
