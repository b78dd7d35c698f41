// The file operations whose failures matter to the writers and readers of
// mail: the program runs on the real disk, tests on one that fails on request.
#pragma once
#include <cstddef>
#include <sys/types.h>

struct stat;

/// Each operation is its system call, with its results.
class DiskInterface {
public:
    virtual ~DiskInterface() = default;

    /// A descriptor for path (mode counts with O_CREAT); -1 with errno set on failure.
    virtual int Open(const char* path, int flags, mode_t mode) const = 0;
    /// Open for name in the directory open at dirFd.
    virtual int OpenAt(int dirFd, const char* name, int flags, mode_t mode) const = 0;
    /// Bytes read into buf, 0 at end of file; -1 with errno set on failure.
    virtual ssize_t Read(int fd, void* buf, size_t len) const = 0;
    /// Bytes written, perhaps fewer than len; -1 with errno set on failure.
    virtual ssize_t Write(int fd, const void* buf, size_t len) const = 0;
    /// Bytes written at offset, perhaps fewer than len; -1 with errno set on failure.
    virtual ssize_t Pwrite(int fd, const void* buf, size_t len, off_t offset) const = 0;
    /// The new file offset; -1 with errno set on failure.
    virtual off_t Lseek(int fd, off_t offset, int whence) const = 0;
    /// 0 once the file is length bytes long; -1 with errno set on failure.
    virtual int Ftruncate(int fd, off_t length) const = 0;
    /// 0 with st filled; -1 with errno set on failure.
    virtual int Fstat(int fd, struct stat* st) const = 0;
};

/// The system calls themselves. It holds nothing, so one instance serves all.
class RealDisk final : public DiskInterface {
public:
    /// The instance users without a disk of their own run on.
    static const RealDisk& Instance();

    int Open(const char* path, int flags, mode_t mode) const override;
    int OpenAt(int dirFd, const char* name, int flags, mode_t mode) const override;
    ssize_t Read(int fd, void* buf, size_t len) const override;
    ssize_t Write(int fd, const void* buf, size_t len) const override;
    ssize_t Pwrite(int fd, const void* buf, size_t len, off_t offset) const override;
    off_t Lseek(int fd, off_t offset, int whence) const override;
    int Ftruncate(int fd, off_t length) const override;
    int Fstat(int fd, struct stat* st) const override;
};
