// Check points and the crash handler that reports them in "Pondel.err".
#pragma once
#include <csignal>
#include <cstdint>

#include "checkpoint.h"


/// Installs the handler for SIGINT, SIGILL, SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE.
void InstallCrashHandler();

/// Keeps the stop signals (SIGINT, SIGTERM, SIGHUP) waiting, so that they do
/// not end the run while it holds a busy flag; the mask before goes to saved.
void DeferStopSignals(sigset_t& saved);
/// Puts back the mask DeferStopSignals saved; a stop signal that waited arrives now.
void RestoreSignalMask(const sigset_t& saved);
/// A stop signal is waiting to be let in.
bool StopSignalWaiting();
