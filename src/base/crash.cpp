/*
 * Handles the signals that end a run and lets a critical stretch hold the stop signals back.
 * CrashHandler prints a notice, appends date, version, check point and signal number to
 * Pondel.err, runs the clean-up routines and exits with 255. DeferStopSignals and
 * RestoreSignalMask work as a pair on one saved mask, and StopSignalWaiting can be asked in
 * between.
 */
#include "crash.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "log.h"
#include "runctl.h"


namespace {
// Everything here may run while the interrupted code holds a C library lock,
// so only write(2), open(2), close(2) and our own formatting are used.
void Put(int fd, const char* s) {
    size_t len = strlen(s);
    while (len > 0) {
        ssize_t n = write(fd, s, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s += n;
        len -= static_cast<size_t>(n);
    }
}

void PutNumber(int fd, long long v) {
    char buf[24];
    char* p = buf + sizeof buf;
    *--p = '\0';
    bool negative = v < 0;
    // Negating in unsigned arithmetic also covers the smallest long long, whose positive value
    // does not fit the signed type.
    unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative) *--p = '-';
    Put(fd, p);
}

void WriteReport(int signal) {
    int fd = open("Pondel.err", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    static const char kRule[] = "---------------------------------------\n";
    char date[24];
    FormatDateTimeSignalSafe(time(nullptr), date);
    Put(fd, kRule);
    Put(fd, date);
    Put(fd, " Pondel ");
    Put(fd, kVersion);
    Put(fd, "\nCheck point: ");
    PutNumber(fd, CheckPoint);
    Put(fd, "\nSignal: ");
    PutNumber(fd, signal);
    Put(fd, "\n");
    Put(fd, kRule);
    close(fd);
}

void CrashHandler(int signal) {
    Put(STDOUT_FILENO, "Internal Error!!! Please, read report.err in documentation.\n");
    Put(STDOUT_FILENO, "See CRASH REPORT in pondel(1).\n");
    WriteReport(signal);
    // The report is written before the clean-up: all signals are blocked here, so a fault in these
    // calls kills the process at once.
    RemoveHeldFlags();
    RemoveSemaphore();
    ExitRoutine(true);
    // Unlike exit, _exit runs no atexit handlers or static destructors, which might need a lock
    // the interrupted code holds.
    _exit(255);
}
}  // namespace

void InstallCrashHandler() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = CrashHandler;
    sigfillset(&sa.sa_mask);  // no second signal while the report is written
    for (int s : {SIGINT, SIGILL, SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE}) sigaction(s, &sa, nullptr);
}

void DeferStopSignals(sigset_t& saved) {
    sigset_t stop;
    sigemptyset(&stop);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, s);
    sigprocmask(SIG_BLOCK, &stop, &saved);
}

void RestoreSignalMask(const sigset_t& saved) { sigprocmask(SIG_SETMASK, &saved, nullptr); }

bool StopSignalWaiting() {
    sigset_t waiting;
    if (sigpending(&waiting) != 0) return false;
    return sigismember(&waiting, SIGTERM) == 1 || sigismember(&waiting, SIGINT) == 1 ||
           sigismember(&waiting, SIGHUP) == 1;
}
