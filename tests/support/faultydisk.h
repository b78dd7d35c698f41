// A disk for tests: the real one, except where a fault is injected.
#pragma once
#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "diskinterface.h"

/// The operations of DiskInterface, to name the one a fault hits.
enum class DiskOp { Open, Read, Write, Pwrite, Lseek, Ftruncate, Fstat };

/// How calls of one operation fail. Calls the fault does not match, and those
/// before or after its failures, go to the real disk.
struct DiskFault {
    int error = EIO;    // errno of a failing call
    int passFirst = 0;  // matching calls that pass before the first failure
    int failures = -1;  // matching calls that fail before the fault is spent; -1: all
    int whence = -1;    // Lseek: only seeks from this origin match; -1: any
    off_t offset = -1;  // Pwrite: only writes at this offset match; -1: any
    const char* pathPart = nullptr;  // Open: only paths containing this match; null: any
};

/// The path of name in the directory open at dirFd, as the kernel names it.
std::string PathAt(int dirFd, const char* name);

/// Forwards to the real disk, failing where told.
class FaultyDisk final : public DiskInterface {
public:
    /// From now on op fails as fault says (in place of its earlier fault).
    void Inject(DiskOp op, const DiskFault& fault);
    /// Write and Pwrite store at most bytes more in all: the write reaching
    /// the limit is short, later ones fail with ENOSPC.
    void FillAfter(size_t bytes);
    /// Every operation passes again.
    void Heal();

    int Open(const char* path, int flags, mode_t mode) const override;
    /// An Open fault matches the whole path: the directory's, then name.
    int OpenAt(int dirFd, const char* name, int flags, mode_t mode) const override;
    ssize_t Read(int fd, void* buf, size_t len) const override;
    ssize_t Write(int fd, const void* buf, size_t len) const override;
    ssize_t Pwrite(int fd, const void* buf, size_t len, off_t offset) const override;
    off_t Lseek(int fd, off_t offset, int whence) const override;
    int Ftruncate(int fd, off_t length) const override;
    int Fstat(int fd, struct stat* st) const override;

private:
    /// True, with errno set, when the fault of op makes this call fail.
    bool Fails(DiskOp op, int whence = -1, off_t offset = -1, const char* path = nullptr) const;
    /// Cuts len to the room left; false, with errno ENOSPC, when the disk is full.
    bool Fit(size_t& len) const;
    /// Takes n written bytes (-1 for none) off the room left.
    void Use(ssize_t n) const;

    // The calls use up faults and room through the const interface.
    mutable std::array<std::optional<DiskFault>, 7> faults_;
    mutable std::optional<size_t> room_;  // none: the disk never fills
};
