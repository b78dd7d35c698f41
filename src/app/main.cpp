// Pondel: one pass over the configured message bases, then exit.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "check.h"
#include "checkpoint.h"
#include "explain.h"
#include "clock.h"
#include "log.h"
#include "options.h"
#include "outbound.h"
#include "runctl.h"
#include "scancontext.h"
#include "startup.h"

namespace {
// 0: every ScanDir ran to its end; 1: the run stopped early on a failure;
// 2: the command line is wrong; 255: start-up failed or the run crashed.
constexpr int kExitDone = 0;
constexpr int kExitStopped = 1;
constexpr int kExitUsage = 2;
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
    KeepStartTimes(CurrentTime(), CurrentTime());

    CheckPoint = 99002;
    Options options;
    const OptionResult parsed = ParseOptions(argc, argv, options, stderr);
    if (parsed == OptionResult::Run && options.mode == RunMode::Version) {
        PrintVersion();
        return kExitDone;
    }

    CheckPoint = 99001;
    printf("\nPondel %s  %s\n", kVersion, "FidoNet netmail tracker and router for Linux");
    fflush(stdout);
    if (parsed != OptionResult::Run) {
        PrintUsage();
        return parsed == OptionResult::Help ? kExitDone : kExitUsage;
    }

    // Both read the configuration and change nothing: no exit routine.
    if (options.mode == RunMode::Check) return RunCheck(options);
    if (options.mode == RunMode::Explain) return RunExplain(options);

    CheckPoint = 99003;
    atexit(ExitRoutineAtExit);
    std::set_new_handler(OutOfMemory);

    Configuration config;  // read by StartUp, not changed after it
    NodeLists nodelists;
    if (!StartUp(options, config, nodelists)) StartupFailed();

    Outbound outbound(config.station);
    outbound.SettleEndedFlags();
    if (options.unpack) UnpackOutbound(config.bases.tempMail.get(), outbound);
    // "-t": the previous run's time is not used.
    const time_t lastTime = options.expired ? 0 : config.lastTime;
    const ScanContext context{config.station, nodelists, outbound, config.bases, lastTime};
    return RunMainLoop(config.scans, context) ? kExitDone : kExitStopped;
}
