// Pieces the benchmarks share: the clock, temporary directories, a typical
// netmail and writing stored messages.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "message.h"
#include "msgdir.h"
#include "msgtext.h"
#include "station.h"

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

/// A new directory under the system temp dir named after name; ends the program when it cannot be made.
inline std::string MakeTempDir(const std::string& name) {
    std::string tmpl = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        perror("mkdtemp");
        exit(1);
    }
    return tmpl;
}

/// A typical routed netmail: INTL, FMPT, MSGID, PID, a few body lines, Via lines.
inline Message SampleMessage(unsigned n, const std::string& toName, int32_t toNode) {
    Message m;
    m.SetFromName("Sysop One");
    m.SetToName(toName);
    m.SetSubject("benchmark message " + std::to_string(n));
    m.fromAddr = FtnAddress(2, 5020, 1, 7);
    m.toAddr = FtnAddress(2, 5020, toNode, 0);
    m.date = FtsDate(std::string_view("07 Mar 05  14:05:09"));
    m.pvt = m.loc = true;
    Message::AddLine(m.kludges, "\x01PID: Bench 1.0");
    m.SetBody("Hello,\r\rthis is a netmail of a few lines, about as long as most.\r"
              "It has a second paragraph as well.\r\rBye.\r");
    Message::AddLine(m.vias, "--- Bench");
    Message::AddLine(m.vias, " * Origin: Benchmark node (2:5020/1.7)");
    Message::AddLine(m.vias, "\x01Via 2:5020/1 @20050307.140509 Bench 1.0");
    return m;
}

/// The benchmarks' system: default settings, no addresses.
inline Setup& BenchSetup() {
    static Setup setup;
    return setup;
}
inline Station& BenchStation() {
    static Station station(BenchSetup());
    return station;
}

/// m as a *.MSG file holds it: header, then text.
inline std::string StoredBytes(Message& m) {
    MsgHeader header;
    header.FromMessage(m);
    std::string bytes(reinterpret_cast<const char*>(header.bytes), MsgHeader::kSize);
    AppendStoredText(m, BenchStation(), bytes);
    return bytes;
}

/// Writes bytes as the file path; false (and a message) when it cannot.
inline bool WriteBytes(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        perror(path.c_str());
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

/// How a program run by RunChild ended: its exit status (128 + signal when
/// killed, -1 when it could not be run), wall time and peak memory.
struct ChildRun {
    int status = -1;
    double seconds = 0;
    long maxRssKb = 0;
};

/// Runs args in cwd with its output thrown away; env ("NAME=value") is added
/// to its environment.
inline ChildRun RunChild(const std::string& cwd, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}) {
    ChildRun run;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.maxRssKb = usage.ru_maxrss;
    }
    run.seconds = Seconds(start);
    return run;
}
