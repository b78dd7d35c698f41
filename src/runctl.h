// Run control: the semaphore file, the timestamp file, the run's clock,
// and the exit routine that runs on every exit after option parsing.
#pragma once
#include <ctime>
#include <string>

#define PONDEL_VERSION "3.01/386"
inline constexpr const char* kVersion = PONDEL_VERSION;

struct RunState {
    time_t startAccess = 0;
    time_t startModify = 0;
    time_t lastTime = 0;      // previous run's start, 0 when unknown
    bool unpack = false;      // "-u"
    bool expired = false;     // "-t"
};
extern RunState gRun;

/// Waits for and then takes the configured semaphore; false if it cannot be created.
bool TakeSemaphore();
/// Deletes the semaphore file if this run created it; safe in a signal handler.
void RemoveSemaphore();
/// LastTime from the file's modification time (0 when it does not exist).
bool ReadTimestamp(const std::string& name);
/// The exit routine; fromSignal keeps to async-signal-safe calls.
void ExitRoutine(bool fromSignal);
/// Time source for the run; tests may fix it through PONDEL_TEST_NOW.
time_t CurrentTime();
