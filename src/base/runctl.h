// Run control: the semaphore file, the timestamp file, busy flags held,
// and the exit routine that runs on every exit after option parsing.
#pragma once
#include <ctime>
#include <string>

#define PONDEL_VERSION "3.01/386"
inline constexpr const char* kVersion = PONDEL_VERSION;

/// Waits up to wait seconds (0: for ever) for and then takes the semaphore
/// file name (none when empty), locked for the whole run and holding our
/// process id; false if it cannot be made, or if a live run still holds it
/// at the end of the wait.
bool TakeSemaphore(const std::string& name, unsigned wait);
/// Deletes the semaphore file if this run holds it; safe in a signal handler.
void RemoveSemaphore();

/// Busy flags this run holds, kept in fixed slots for the exit routine and
/// the crash handler. The slot, or -1 when none is free (the flag then only
/// goes by its owner).
int HoldFlag(const std::string& path);
/// A flag that records mail in flight stays on a crash: the next run settles it.
void SetFlagInFlight(int slot, bool inFlight);
void ReleaseFlag(int slot);
/// Deletes every held flag that is not in flight; safe in a signal handler.
void RemoveHeldFlags();
/// The times the exit routine gives the timestamp file: the run's start.
void KeepStartTimes(time_t access, time_t modify);
/// lastTime from the file's modification time (0 when it does not exist);
/// the exit routine then sets the file's times.
bool ReadTimestamp(const std::string& name, time_t& lastTime);
/// The exit routine; fromSignal keeps to async-signal-safe calls.
void ExitRoutine(bool fromSignal);
