/*
 * Splits a message's subject into attached file names and decides whether a path may be used for
 * that message. Control bytes in the path are refused for every message; after that a message with
 * loc set passes, and others need a path inside FileInbound. Both paths are resolved on disk
 * before they are compared, so links and ".." are already followed. Every refusal is logged with
 * the consequence text the caller supplies.
 */
#include "attachsafety.h"

#include <climits>
#include <cstring>
#include <cstdlib>
#include <unistd.h>

#include "checkpoint.h"
#include "log.h"
#include "message.h"
#include "platform.h"

namespace {

std::string RealPath(const std::string& path) {
    // With a null buffer realpath allocates the result, which must be freed here. An empty string
    // tells the callers that it failed.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::string();
    std::string out(resolved);
    free(resolved);
    return out;
}

bool HasControlBytes(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// The text with control bytes shown as '?', safe for one log line.
std::string Printable(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    return out;
}

std::string Describe(const Message& msg, const std::string& messageName) {
    if (!messageName.empty()) return messageName;
    return "from " + msg.fromAddr.Text() + " to " + msg.toAddr.Text();
}

}  // namespace

std::vector<std::string> AttachedNames(const Message& msg) {
    // The length is bounded by the array, so a subject filling it without a closing null is read
    // correctly.
    const std::string subject(msg.subject, strnlen(msg.subject, sizeof msg.subject));
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < subject.size()) {
        // Runs of blanks are skipped, so "a.zip  b.zip" gives two names and no empty one.
        const size_t start = subject.find_first_not_of(' ', pos);
        if (start == std::string::npos) break;
        size_t end = subject.find(' ', start);
        if (end == std::string::npos) end = subject.size();
        names.push_back(subject.substr(start, end - start));
        pos = end;
    }
    return names;
}

std::string ResolvedPath(const std::string& path) {
    CheckPoint = 61801;
    std::string native = FindOnDisk(path);
    if (native.empty()) return std::string();
    std::string whole = RealPath(native);
    if (!whole.empty()) return whole;

    // A file that is not there yet: resolve its directory, keep the name.
    size_t slash = native.rfind('/');
    // For a file directly under the root the part before the slash is empty, so "/" is named
    // outright.
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
    std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    // Only a plain last name may be joined to the resolved directory; a ".." added there would
    // lead out of it again.
    if (name.empty() || name == "." || name == "..") return std::string();
    std::string resolvedDir = RealPath(dir);
    if (resolvedDir.empty()) return std::string();
    return resolvedDir == "/" ? "/" + name : resolvedDir + "/" + name;
}

bool AttachedPathAllowed(const Message& msg, const std::string& path, const std::string& fileInbound,
                         const std::string& messageName, const char* consequence) {
    CheckPoint = 61802;
    if (HasControlBytes(path)) {
        gLog.Line(100) << "Attached file '" << Printable(path) << "' of message " << Describe(msg, messageName)
                       << " has control characters in its name. " << consequence << '\n';
        return false;
    }
    if (msg.loc) return true;

    CheckPoint = 61803;
    std::string file = ResolvedPath(path);
    std::string inbound = fileInbound.empty() ? std::string() : RealPath(FindOnDisk(fileInbound));
    // The character after the prefix must be a slash: with inbound "/ftn/in" the file
    // "/ftn/in2/a.zip" shares the prefix but has "2" there and is outside. The root already ends
    // in a slash, hence its own case. If either path cannot be resolved the file is refused, and
    // so is the inbound directory itself.
    bool inside = !file.empty() && !inbound.empty() && file.size() > inbound.size() &&
                  file.compare(0, inbound.size(), inbound) == 0 &&
                  (inbound == "/" || file[inbound.size()] == '/');
    if (inside) return true;
    gLog.Line(100) << "Attached file '" << Printable(path) << "' of message " << Describe(msg, messageName)
                   << " is outside FileInbound. " << consequence << '\n';
    return false;
}
