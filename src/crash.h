// Check points and the crash handler that reports them in "Pondel.err".
#pragma once
#include <csignal>
#include <cstdint>

/// The number of the last significant step entered; read only by the crash handler.
extern volatile int32_t CheckPoint;

/// Installs the handler for SIGINT, SIGILL, SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE.
void InstallCrashHandler();
