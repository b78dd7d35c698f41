/*
 * Starts the PONDEL_BIN program as a child process and reports how it ended. The launching
 * functions share Spawn, which forks and sets up the child's directory, descriptors and
 * environment; DecodeStatus later folds the wait status into one number. RunPondel waits and
 * collects the output itself, while StartPondel hands back a pid that has to go to WaitPondel.
 * ClockAt builds the environment that the fixture's Run passes on for a repeatable clock.
 */
#include "run_pondel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {
// The parent gets the pid at once; the rest runs in the child, so chdir and setenv leave the test
// process unchanged.
pid_t Spawn(const std::string& cwd, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, int outFd, int errFd) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(PONDEL_BIN));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PONDEL_BIN, argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
    // would run and flush a second time.
    _exit(127);
}

// A child killed by signal 9 gives 128 + 9 = 137, as a shell would report it.
int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}
}  // namespace

RunResult RunPondel(const std::string& cwd, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env) {
    // Output goes through files: no pipe can fill up and stall the child.
    char outName[] = "/tmp/pondel-out-XXXXXX";
    char errName[] = "/tmp/pondel-err-XXXXXX";
    int outFd = mkstemp(outName);
    int errFd = mkstemp(errName);
    pid_t pid = Spawn(cwd, args, env, outFd, errFd);
    RunResult r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = DecodeStatus(status);
    close(outFd);
    close(errFd);
    r.out = ReadFile(outName);
    r.err = ReadFile(errName);
    unlink(outName);
    unlink(errName);
    return r;
}

int StartPondel(const std::string& cwd, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env) {
    int outFd = open((cwd + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int errFd = open((cwd + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = Spawn(cwd, args, env, outFd, errFd);
    close(outFd);
    close(errFd);
    return pid;
}

int WaitPondel(int pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return DecodeStatus(status);
}


std::map<std::string, std::string> ClockAt(time_t t, bool utc) {
    struct tm parts;
    if (utc)
        gmtime_r(&t, &parts);
    else
        localtime_r(&t, &parts);
    char text[32];
    // libfaketime reads this text as local time, so the zone used here and the child's TZ have to
    // agree.
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    std::map<std::string, std::string> env = {
        {"LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"},
        {"FAKETIME", text},
        {"NO_FAKE_STAT", "1"}};  // file times stay as on disk
    if (utc) env["TZ"] = "UTC";
    return env;
}

const std::map<std::string, std::string> kFixedClock = ClockAt(1710331200, true);

RunResult PondelRunTest::Run(const std::string& config, int exitCode) {
    Put("pondel.cfg", head_ + config);
    RunResult r = RunPondel(dir_.path(), {}, kFixedClock);
    EXPECT_EQ(r.exitCode, exitCode) << r.out;
    return r;
}

int RunPondelIntoClosedPipe(const std::string& cwd, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // The read end must be closed before the fork: a copy inherited by the child would count as a
    // reader, and its writes would succeed.
    close(fds[0]);
    int errFd = open("/dev/null", O_WRONLY);
    pid_t pid = Spawn(cwd, args, {}, fds[1], errFd);
    close(fds[1]);
    close(errFd);
    return WaitPondel(pid);
}
