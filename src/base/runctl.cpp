/*
 * Lets one run at a time hold a locked semaphore file, and cleans up after the run when it exits.
 * The functions called during the run record paths, times and flag slots in gExitHoldings;
 * ExitRoutine works from that record, so it needs no arguments beyond the kind of exit. It ends
 * the log, sets the timestamp file's times, then deletes the held flags and last the semaphore.
 * KeepStartTimes must have run before an exit that follows ReadTimestamp, because the times are
 * written as they stand. The exit path also serves signal handlers, which is why it relies on
 * fixed buffers and plain system calls.
 */
#include "runctl.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "checkpoint.h"
#include "log.h"
#include "platform.h"

namespace {

ExitHoldings& H() { return gExitHoldings; }

void KeepText(char (&buffer)[ExitHoldings::kPathSize], std::string text) {
    // Text of exactly the buffer's size is cut too, because the copy below includes the
    // terminating zero.
    if (text.size() >= sizeof buffer) text.resize(sizeof buffer - 1);
    memcpy(buffer, text.c_str(), text.size() + 1);
}

void Keep(char (&buffer)[ExitHoldings::kPathSize], const std::string& path) { KeepText(buffer, NativePath(path)); }

// Uses write directly, since a signal may have interrupted code that holds a stdio lock. A write
// may take only part of the text, so the loop goes on with the rest; errors other than EINTR end
// it silently.
void PutRaw(const char* s) {
    size_t len = strlen(s);
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, s, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s += n;
        len -= static_cast<size_t>(n);
    }
}

void SetTimestampTimes(bool fromSignal) {
    // An empty path means that no timestamp file was recorded, so there is nothing to set.
    if (H().timestampPath[0] == '\0') return;
    struct timespec times[2];
    times[0].tv_sec = H().startAccess;
    times[0].tv_nsec = 0;
    times[1].tv_sec = H().startModify;
    times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, H().timestampPath, times, 0) == 0) return;
    // Saved at once, because the calls that print the message can change errno.
    int err = errno;
    if (!fromSignal) {
        gLog.Line(100) << "Unable to set modification time for file '" << H().timestampName
                       << "'. Errno: " << err << '\n';
        return;
    }
    char number[16];
    // The digits are built from the end of the buffer backwards, as snprintf is not
    // async-signal-safe: 13 stores '3', then '1', and p points at "13". The do loop gives 0 one
    // digit as well.
    char* p = number + sizeof number;
    *--p = '\0';
    do {
        *--p = static_cast<char>('0' + err % 10);
        err /= 10;
    } while (err);
    PutRaw("Unable to set modification time for file '");
    PutRaw(H().timestampPath);
    PutRaw("'. Errno: ");
    PutRaw(p);
    PutRaw("\n");
}
}  // namespace


namespace {

// The outcome of one attempt. Present means the name is in use or has changed hands and may be
// tried again; Held means another open file has the lock; Failed ends the waiting. From
// LockSemaphore, Created says only that the file may be used, whether it is new or old.
enum class SemTake { Created, TakenOver, Present, Held, Failed };

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Our lock on fd, which must still be the file named path. Present when the
// name now belongs to another file (try again).
SemTake LockSemaphore(int fd, const std::string& path) {
    // LOCK_NB returns at once instead of waiting. The kernel drops the lock when its holder's
    // descriptors are closed, so a killed run leaves the file behind but not the lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return SemTake::Held;
        // A file system without locks: no live holder can be told, as before.
        gLog.Line(105) << "TakeSemaphore: no lock on '" << path << "', Errno: " << errno << '\n';
    }
    struct stat held, named;
    // Between our open and the lock, the former holder may have deleted the file and another run
    // made a new one. A lock on the nameless old file would keep nobody out.
    if (fstat(fd, &held) != 0 || stat(path.c_str(), &named) != 0 || !SameFile(held, named)) return SemTake::Present;
    return SemTake::Created;
}

// One attempt at the semaphore: made anew exclusively, or, with takeOver, an
// existing file that no live run holds locked is taken as it is.
SemTake TrySemaphore(const std::string& path, bool takeOver) {
    // Another run can remove or replace the file between the steps, so a round may have to start
    // over. After ten rounds the answer is Held, which the caller treats as a refusal.
    for (int attempt = 0; attempt < 10; ++attempt) {
        bool created = true;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        bool writable = true;
        if (fd < 0) {
            if (errno != EEXIST) return SemTake::Failed;
            if (!takeOver) return SemTake::Present;
            created = false;
            fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 && errno == EACCES) {
                writable = false;  // someone else's file: locked to test it, then replaced
                fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            }
            if (fd < 0) {
                if (errno == ENOENT) continue;
                return SemTake::Failed;
            }
        }
        SemTake state = LockSemaphore(fd, path);
        if (state == SemTake::Held && created) state = SemTake::Present;  // another run won the race
        if (state != SemTake::Created) {
            // Only the descriptor is closed. The name stays, since it may by now stand for another
            // run's file.
            close(fd);
            if (state == SemTake::Present) {
                if (!takeOver) return state;
                continue;
            }
            return state;
        }
        if (!writable) {
            // The name goes while the lock is still held, and the next round creates a file of our
            // own. If the directory does not allow the deletion, the rounds run out and the result
            // is Held.
            unlink(path.c_str());
            close(fd);
            continue;
        }
        char text[24];
        int len = snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
        // Truncated first, so that a shorter process id leaves no digits of the old one behind. On
        // failure, only a file made here is deleted.
        if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(len), 0) != len) {
            if (created) unlink(path.c_str());
            close(fd);
            return SemTake::Failed;
        }
        // The descriptor stays open for the rest of the run: closing it would give up the lock.
        H().semaphoreFd = fd;
        return created ? SemTake::Created : SemTake::TakenOver;
    }
    return SemTake::Held;
}

// The process id written in the semaphore file; 0 when there is none.
long SemaphoreHolder(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[32] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 ? strtol(text, nullptr, 10) : 0;
}

}  // namespace

bool TakeSemaphore(const std::string& name, unsigned wait) {
    CheckPoint = 14501;
    if (name.empty()) return true;
    std::string path = FindOnDisk(name);
    Keep(H().semaphorePath, path);
    unsigned left = wait;
    bool waited = false;
    bool timedOut = false;
    SemTake state;
    CheckPoint = 14502;
    for (;;) {
        // The timeout allows one last attempt that may take over an unlocked file; the loop then
        // ends whatever the outcome.
        state = TrySemaphore(path, timedOut);
        if (timedOut || (state != SemTake::Present && state != SemTake::Held)) break;
        if (!waited) gLog.Line(101) << "Detected semaphore file '" << name << "'." << '\n';
        waited = true;
        sleep(1);
        // A wait of 3 reaches 0 after three sleeps. A wait of 0 fails the first test each time, so
        // it never times out.
        if (left > 0 && --left == 0) timedOut = true;
    }
    CheckPoint = 14503;
    if (state == SemTake::Held || state == SemTake::Present) {
        // A live run must never be taken over: the wait was too short for it.
        long holder = SemaphoreHolder(path);
        gLog.Line(100) << "Semaphore file '" << name << "' is held by running process ";
        if (holder > 0) gLog << holder << ' ';
        gLog << "and not taken over." << '\n';
        return false;
    }
    if (state == SemTake::Failed) {
        gLog.Line(100) << "Unable to create semaphore file '" << name << "'." << '\n';
        return false;
    }
    if (waited) {
        gLog.Line(101) << "Semaphore file '" << name
                       << (state == SemTake::TakenOver ? "' now ignored by time." : "' now released.") << '\n';
    }
    // Set last, when path and descriptor are both in place, because RemoveSemaphore relies on them
    // once it sees this.
    H().semaphoreCreated = 1;
    return true;
}

void RemoveSemaphore() {
    ExitHoldings& h = H();
    if (!h.semaphoreCreated) return;
    // Cleared first, so that a signal handler arriving during the removal does not start it again.
    h.semaphoreCreated = 0;
    // Only the file we hold: a name that is not ours any more is left alone.
    struct stat held, named;
    if (fstat(h.semaphoreFd, &held) == 0 && stat(h.semaphorePath, &named) == 0 && SameFile(held, named))
        unlink(h.semaphorePath);
    close(h.semaphoreFd);  // the lock goes only after the name
    h.semaphoreFd = -1;
}

void KeepStartTimes(time_t access, time_t modify) {
    H().startAccess = access;
    H().startModify = modify;
}

bool ReadTimestamp(const std::string& name, time_t& lastTime) {
    CheckPoint = 14511;
    std::string path = FindOnDisk(name);
    Keep(H().timestampPath, path);
    KeepText(H().timestampName, name);
    // A missing file is no error. Its path is already recorded, so a file made later in the run
    // still gets its times at exit.
    if (!FileExists(path)) {
        lastTime = 0;
        return true;
    }
    time_t mtime;
    if (!FileModTime(path, mtime)) {
        gLog.Line(100) << "Unable to get time from file '" << name << "'" << '\n';
        return false;
    }
    lastTime = mtime;
    return true;
}

void ExitRoutine(bool fromSignal) {
    // A signal during an ordinary exit enters here again and must not repeat the steps.
    if (H().exitRoutineStarted) return;
    H().exitRoutineStarted = 1;
    CheckPoint = 99200;
    static const char stopLine[] = "--- Pondel " PONDEL_VERSION " stopped.\n";
    if (!fromSignal) {
        CheckPoint = 99201;
        if (gLog.IsOpen()) {
            gLog.Line(100) << stopLine;
            gLog.Close();
        }
    } else {
        gLog.WriteStopLineAndCloseFromSignal(stopLine);
    }
    CheckPoint = 99203;
    SetTimestampTimes(fromSignal);
    CheckPoint = 99205;
    // The flags go before the semaphore, so a run waiting for the semaphore does not meet them.
    RemoveHeldFlags();
    RemoveSemaphore();
}

// ---------------------------------------------------------------- held busy flags

int HoldFlag(const std::string& path) {
    ExitHoldings::HeldFlag* held = H().held;
    // Too long a path is refused rather than cut, since a cut path would name a different file.
    if (path.size() >= sizeof held[0].path) return -1;
    // State 0 is a free slot, 1 a flag to delete at exit, and 2 a flag in flight that stays on
    // disk.
    for (int i = 0; i < ExitHoldings::kHeldSlots; ++i) {
        if (held[i].state != 0) continue;
        memcpy(held[i].path, path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);  // the path is whole before the slot counts
        held[i].state = 1;
        return i;
    }
    return -1;
}

void SetFlagInFlight(int slot, bool inFlight) {
    ExitHoldings::HeldFlag* held = H().held;
    // A free slot stays free, so a late call cannot bring a released path back.
    if (slot >= 0 && slot < ExitHoldings::kHeldSlots && held[slot].state != 0) held[slot].state = inFlight ? 2 : 1;
}

void ReleaseFlag(int slot) {
    if (slot >= 0 && slot < ExitHoldings::kHeldSlots) H().held[slot].state = 0;
}

void RemoveHeldFlags() {
    for (ExitHoldings::HeldFlag& slot : H().held) {
        if (slot.state != 1) continue;
        // Freed before the unlink, so that a handler interrupting this loop does not delete the
        // same path again.
        slot.state = 0;
        unlink(slot.path);
    }
}
