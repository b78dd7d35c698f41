/*
 * Guards a run with a semaphore file and reads the time of the last run from a timestamp file.
 * TakeSemaphore and ReadTimestamp put their paths into fixed buffers; ExitRoutine, called from
 * normal code or a signal handler, later uses those buffers to set the file times and remove the
 * semaphore.
 */
#include "runctl.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crash.h"
#include "log.h"
#include "ownaddr.h"
#include "password.h"
#include "platform.h"
#include "settings.h"

RunState gRun;

namespace {
// Paths kept in fixed buffers so the crash path can use them without allocating.
char gSemaphorePath[4096];
char gTimestampPath[4096];
volatile sig_atomic_t gSemaphoreCreated = 0;
volatile sig_atomic_t gExitRoutineStarted = 0;

// Cuts a path of 4096 bytes or more to 4095, leaving room for the zero byte.
void Keep(char (&buffer)[4096], const std::string& path) {
    std::string native = NativePath(path);
    if (native.size() >= sizeof buffer) native.resize(sizeof buffer - 1);
    memcpy(buffer, native.c_str(), native.size() + 1);
}

// write() may take only part of the text or be interrupted, so the loop goes on from where it
// stopped. Unlike stdio, it may be called in a signal handler.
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
    if (gTimestampPath[0] == '\0') return;
    struct timespec times[2];
    times[0].tv_sec = gRun.startAccess;
    times[0].tv_nsec = 0;
    times[1].tv_sec = gRun.startModify;
    times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, gTimestampPath, times, 0) == 0) return;
    // Saved at once, since logging can change errno.
    int err = errno;
    if (!fromSignal) {
        gLog.Line(100) << "Unable to set modification time for file '" << gSettings.timestampFile
                       << "'. Errno: " << err << '\n';
        return;
    }
    char number[16];
    char* p = number + sizeof number;
    *--p = '\0';
    // Digits are set from the end backwards: 13 gives '3', then '1'. The do loop makes 0 come out
    // as "0".
    do {
        *--p = static_cast<char>('0' + err % 10);
        err /= 10;
    } while (err);
    PutRaw("Unable to set modification time for file '");
    PutRaw(gTimestampPath);
    PutRaw("'. Errno: ");
    PutRaw(p);
    PutRaw("\n");
}
}  // namespace

time_t CurrentTime() {
    static const char* fixed = getenv("PONDEL_TEST_NOW");
    if (fixed && *fixed) return static_cast<time_t>(strtoll(fixed, nullptr, 10));
    return time(nullptr);
}

bool TakeSemaphore() {
    CheckPoint = 14501;
    if (gSettings.semaphoreFile.empty()) return true;
    const std::string& name = gSettings.semaphoreFile;
    std::string path = FindOnDisk(name);
    unsigned left = gSettings.semaphoreWait;
    bool waited = false;
    CheckPoint = 14502;
    while (FileExists(path)) {
        if (!waited) gLog.Line(101) << "Detected semaphore file '" << name << "'." << '\n';
        waited = true;
        sleep(1);
        // With a wait of 3 the loop sleeps three times and goes on; with 0 nothing is counted and
        // it waits until the file is gone.
        if (left > 0 && --left == 0) break;
    }
    if (waited) {
        gLog.Line(101) << "Semaphore file '" << name
                       << (FileExists(path) ? "' now ignored by time." : "' now released.") << '\n';
    }
    CheckPoint = 14503;
    unlink(path.c_str());
    Keep(gSemaphorePath, path);
    int fd = open(gSemaphorePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        gSemaphorePath[0] = '\0';
        gLog.Line(100) << "Unable to create semaphore file '" << name << "'." << '\n';
        return false;
    }
    close(fd);
    // Set only once the file is made, so RemoveSemaphore does nothing after a failed start.
    gSemaphoreCreated = 1;
    return true;
}

void RemoveSemaphore() {
    if (!gSemaphoreCreated) return;
    gSemaphoreCreated = 0;
    unlink(gSemaphorePath);
}

bool ReadTimestamp(const std::string& name) {
    CheckPoint = 14511;
    std::string path = FindOnDisk(name);
    // Kept before the check, so a file made later in the run can still get its times at exit.
    Keep(gTimestampPath, path);
    if (!FileExists(path)) {
        gRun.lastTime = 0;
        return true;
    }
    time_t mtime;
    if (!FileModTime(path, mtime)) {
        gLog.Line(100) << "Unable to get time from file '" << name << "'" << '\n';
        return false;
    }
    gRun.lastTime = mtime;
    return true;
}

void ExitRoutine(bool fromSignal) {
    // A crash inside this routine can enter it again; the second call returns here.
    if (gExitRoutineStarted) return;
    gExitRoutineStarted = 1;
    CheckPoint = 99200;
    static const char stopLine[] = "--- Pondel " PONDEL_VERSION " stopped.\n";
    // Clearing the lists frees memory, which a signal handler must not do.
    if (!fromSignal) {
        ClearAkas();
        ClearPasswords();
        CheckPoint = 99201;
        if (gLog.IsOpen()) {
            gLog.Line(100) << stopLine;
            gLog.Close();
        }
    } else {
        gLog.WriteStopLineAndCloseFromSignal(stopLine);
    }
    CheckPoint = 99203;
    // The times are set before the semaphore goes, so a run waiting for it finds them in place.
    SetTimestampTimes(fromSignal);
    CheckPoint = 99205;
    RemoveSemaphore();
}
