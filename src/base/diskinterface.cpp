/*
 * Passes each file operation straight to its system call and hands back the result and errno
 * untouched. Short transfers and EINTR are therefore left to the caller to deal with.
 */
#include "diskinterface.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const RealDisk& RealDisk::Instance() {
    // Built on the first call, so it can be used even while other globals are being initialised.
    static const RealDisk disk{};
    return disk;
}

int RealDisk::Open(const char* path, int flags, mode_t mode) const { return ::open(path, flags, mode); }

int RealDisk::OpenAt(int dirFd, const char* name, int flags, mode_t mode) const {
    return ::openat(dirFd, name, flags, mode);
}

ssize_t RealDisk::Read(int fd, void* buf, size_t len) const { return ::read(fd, buf, len); }

ssize_t RealDisk::Write(int fd, const void* buf, size_t len) const { return ::write(fd, buf, len); }

ssize_t RealDisk::Pwrite(int fd, const void* buf, size_t len, off_t offset) const {
    return ::pwrite(fd, buf, len, offset);
}

off_t RealDisk::Lseek(int fd, off_t offset, int whence) const { return ::lseek(fd, offset, whence); }

int RealDisk::Ftruncate(int fd, off_t length) const { return ::ftruncate(fd, length); }

int RealDisk::Fstat(int fd, struct stat* st) const { return ::fstat(fd, st); }
