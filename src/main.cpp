// Pondel: one pass over the configured message bases, then exit.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "crash.h"
#include "log.h"
#include "options.h"
#include "ownaddr.h"
#include "runctl.h"
#include "settings.h"
#include "startup.h"

namespace {
constexpr int kExitFailure = 255;

void ExitRoutineAtExit() { ExitRoutine(false); }

// Containers allocate through new: running out of memory ends the run the same way.
void OutOfMemory() {
    std::set_new_handler(nullptr);
    gLog.Line(100) << "Internal Error. Out of memory." << '\n';
    exit(kExitFailure);
}

[[noreturn]] void StartupFailed() {
    exit(kExitFailure);
}
}  // namespace

int main(int argc, char** argv) {
    CheckPoint = 99000;
    // A console reader that went away (cron's mailer, a closed pipe) must not
    // end the run in the middle, without the exit routine.
    signal(SIGPIPE, SIG_IGN);
    setlocale(LC_CTYPE, "");
    gRun.startAccess = CurrentTime();
    gRun.startModify = CurrentTime();

    CheckPoint = 99001;
    printf("\nPondel %s  %s\n", kVersion, "FidoNet netmail tracker and router for Linux");
    fflush(stdout);

    CheckPoint = 99002;
    Options options;
    if (ParseOptions(argc, argv, options, stderr) == OptionResult::Usage) {
        PrintUsage();
        return 0;
    }
    gRun.unpack = options.unpack;
    gRun.expired = options.expired;

    CheckPoint = 99003;
    atexit(ExitRoutineAtExit);
    std::set_new_handler(OutOfMemory);

    if (!StartUp(options)) StartupFailed();

    if (gRun.expired) gRun.lastTime = 0;
    RunMainLoop();
    return 0;
}
