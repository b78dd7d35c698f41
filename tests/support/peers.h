// The real peers as tests drive them: crashmail, crashwrite, binkd and the
// set-up scripts and message tool in shared/peers.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

/// shared/peers (SHARED_DIR).
std::string PeersDir();

bool HaveCrashmail();
bool HaveCrashwrite();
bool HaveBinkd();
bool HavePython();

/// text in single quotes for the shell.
std::string Quote(const std::string& text);
/// Output of a shell command (stdout and stderr); rc gets its exit status.
std::string Shell(const std::string& command, int* rc = nullptr);
/// ftnfile.py (the independent message tool) with args; its output.
std::string FtnFile(const std::vector<std::string>& args, int* rc = nullptr);

/// crashmail-node.sh: a crashmail node in dir for aka, routing to link when given.
std::string CrashmailNode(const std::string& dir, const std::string& aka, const std::string& link = "",
                          int* rc = nullptr);
/// crashmail of node tossing the packets in dir; its output.
std::string CrashmailToss(const std::string& node, const std::string& dir);
/// Copies every bundle below dir (any depth), with packets also every .pkt,
/// into toss as NNNNNNNN.pkt; how many.
int CollectBundles(const std::string& dir, const std::string& toss, bool packets = false);

/// binkd-pair.sh mode dir with node B at addrB; its exit status, its output in log.
int BinkdPair(const std::string& mode, const std::string& dir, const std::string& addrB = "2:5020/2",
              std::string* log = nullptr);
/// binkd with args under a time limit, its output in outPath; its pid.
pid_t StartBinkd(const std::vector<std::string>& args, const std::string& outPath);
void StopBinkd(pid_t pid);
/// A TCP listener on 127.0.0.1:port that never answers: a session that hangs.
int SilentListener(int port);
/// A binkp client that presents address and password, then says nothing more:
/// the answering binkd holds the session's busy flag meanwhile.
int StalledClient(int port, const std::string& address, const std::string& password);

/// Polls ready every tenth of a second, tenths times at the most.
bool WaitFor(const std::function<bool()>& ready, int tenths);
