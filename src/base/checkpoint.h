// The crash check point: what the crash handler and the exit routine read.
// A signal handler reaches nothing but globals, so this is where the run
// keeps, in fixed storage it can use without allocating, the number of the
// last significant step entered (every module sets it) and what the run
// holds that any exit must let go of or set right: the semaphore, the
// timestamp file's times, the busy flags. Run control writes the holdings.
#pragma once
#include <csignal>
#include <cstdint>
#include <ctime>

extern volatile int32_t CheckPoint;

struct ExitHoldings {
    static constexpr int kHeldSlots = 16;
    static constexpr int kPathSize = 4096;
    struct HeldFlag {
        char path[kPathSize];
        volatile sig_atomic_t state;  // 0 free, 1 held, 2 held with mail in flight
    };

    char semaphorePath[kPathSize];
    int semaphoreFd = -1;  // its lock tells other runs that we are alive
    volatile sig_atomic_t semaphoreCreated = 0;
    char timestampPath[kPathSize];   // empty: no timestamp file
    char timestampName[kPathSize];   // as configured, for the log line
    time_t startAccess = 0;
    time_t startModify = 0;
    HeldFlag held[kHeldSlots];
    volatile sig_atomic_t exitRoutineStarted = 0;
};

extern ExitHoldings gExitHoldings;
