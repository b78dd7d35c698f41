/*
 * Drives the external programs that the tests talk to. Most calls build a command line, quote its
 * paths and run it through Shell, which gives back the output and the exit code. binkd as a server
 * is started with fork instead, so that it runs beside the test until StopBinkd. Small socket
 * helpers play a peer that stops answering.
 */
#include "peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// One binkp command frame.
std::string Frame(char command, const std::string& text) {
    // The length counts the command byte too, and the top bit marks a command frame. Frame(1,
    // "2:5020/1") has length 9 and starts with 80 09 01. Text may have at most 32766 bytes, or the
    // length would run into that bit.
    size_t len = text.size() + 1;
    std::string frame;
    frame += static_cast<char>(0x80 | (len >> 8));
    frame += static_cast<char>(len & 0xFF);
    frame += command;
    return frame + text;
}

}  // namespace

std::string PeersDir() { return std::string(SHARED_DIR) + "/peers"; }

bool HaveCrashmail() { return fs::exists("/usr/bin/crashmail"); }
bool HaveCrashwrite() { return fs::exists("/usr/bin/crashwrite"); }
bool HaveBinkd() { return fs::exists("/usr/sbin/binkd"); }
bool HavePython() { return system("python3 -c '' >/dev/null 2>&1") == 0; }

std::string Quote(const std::string& text) {
    std::string q = "'";
    // A quote inside the text closes the string, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Shell(const std::string& command, int* rc) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    // A command ended by a signal gives -1. When popen fails rc is not written, so callers set it
    // to -1 beforehand.
    if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string FtnFile(const std::vector<std::string>& args, int* rc) {
    std::string command = "python3 " + Quote(PeersDir() + "/ftnfile.py");
    for (const std::string& a : args) command += " " + Quote(a);
    return Shell(command, rc);
}

std::string CrashmailNode(const std::string& dir, const std::string& aka, const std::string& link, int* rc) {
    return Shell("bash " + Quote(PeersDir() + "/crashmail-node.sh") + " " + Quote(dir) + " " + aka +
                     (link.empty() ? "" : " " + link),
                 rc);
}

std::string CrashmailToss(const std::string& node, const std::string& dir) {
    return Shell("crashmail SETTINGS " + Quote(node + "/crashmail.prefs") + " TOSSDIR " + Quote(dir) +
                 " NOSECURITY");
}

int CollectBundles(const std::string& dir, const std::string& toss, bool packets) {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string ext = e.path().extension().string();
        // The last two letters match .out, .cut and the other flavours of netmail bundle. toss may
        // lie inside dir: the copies end in .pkt and are passed over unless packets is set.
        if (ext.size() != 4 || (ext.substr(2) != "ut" && !(packets && ext == ".pkt"))) continue;
        char name[32];
        // Numbered names keep bundles of the same name from different directories apart. copy_file
        // throws if the target exists, so toss must not already hold these numbers.
        snprintf(name, sizeof name, "/%08x.pkt", ++n);
        fs::copy_file(e.path(), toss + name);
    }
    return n;
}

int BinkdPair(const std::string& mode, const std::string& dir, const std::string& addrB, std::string* log) {
    int rc = -1;
    std::string out = Shell("PAIR_TIMEOUT=20 ADDR_B=" + addrB + " bash " + Quote(PeersDir() + "/binkd-pair.sh") +
                                " " + mode + " " + Quote(dir),
                            &rc);
    if (log) *log = out;
    return rc;
}

pid_t StartBinkd(const std::vector<std::string>& args, const std::string& outPath) {
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // timeout ends binkd after 20 seconds even if the test never reaches StopBinkd.
        std::vector<const char*> argv = {"timeout", "20", "/usr/sbin/binkd"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execv("/usr/bin/timeout", const_cast<char* const*>(argv.data()));
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    return pid;
}

void StopBinkd(pid_t pid) {
    // pid belongs to timeout, which passes the signal on to binkd. waitpid then collects it so
    // that no zombie stays.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

int SilentListener(int port) {
    // Nothing here accepts: the kernel completes connections up to the backlog, and the caller
    // gets no answer. Close-on-exec keeps the socket out of programs started later. The caller
    // closes it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = Loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int StalledClient(int port, const std::string& address, const std::string& password) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    // The frames are sent without waiting for the other side. The caller holds the returned socket
    // open to keep the session stalled, and closes it.
    const std::string frames = Frame(0, "SYS stalled test client") +  // M_NUL
                               Frame(1, address) +                    // M_ADR
                               Frame(2, password);                    // M_PWD
    if (write(fd, frames.data(), frames.size()) != static_cast<ssize_t>(frames.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

bool WaitFor(const std::function<bool()>& ready, int tenths) {
    for (int i = 0; i < tenths; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One more check follows the last sleep, so ready is asked at least once even when tenths is
    // 0.
    return ready();
}
