/*
 * Tests, sizes, deletes, copies and moves the files that a message's subject names, or rewrites
 * their paths there. AttachedNames splits the subject, AttachedFilePath turns a name into a path,
 * Allowed decides whether that path may be touched, and a small helper handles the one file. The
 * tests, deleting and copying run through ForEachAttachedFile, which stops at the first false, so
 * a callback returns true for a name it merely passes over. Moving and path changing walk the
 * names themselves, because the new subject must be checked as a whole before anything changes.
 * Both alter the message in memory and leave storing it to the caller.
 */
#include "attach.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "attachsafety.h"
#include "checkpoint.h"
#include "fileutil.h"
#include "log.h"
#include "message.h"
#include "platform.h"

namespace {

constexpr size_t kMaxSubject = Message::kSubjectSize;  // the new subject must stay below this

// The part after the last separator, or after the last colon, or the whole name.
std::string BaseNameOf(const std::string& name) {
    // A slash or backslash wins over a colon: "C:\in\a.zip" gives "a.zip", and so does "C:a.zip",
    // where the colon is the only mark. A name ending in a separator gives an empty string.
    size_t cut = name.find_last_of("/\\");
    if (cut == std::string::npos) cut = name.find_last_of(':');
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::string WithSeparator(const std::string& dir) {
    // An empty directory must stay empty: ChangeAttachedPaths relies on it to strip paths, and "/"
    // here would turn "a.zip" into "/a.zip".
    if (dir.empty() || IsPathSeparator(dir.back())) return dir;
    return dir + '/';
}

bool Allowed(const Message& message, const std::string& path, const std::string& fileInbound,
             const std::string& messageName) {
    return AttachedPathAllowed(message, path, fileInbound, messageName, "Left untouched.");
}

// Absent: missing, not a regular file, or hidden when SkipHiddenFiles is on.
bool RegularFileThere(const std::string& path, HiddenFiles hidden) {
    std::string disk = FindOnDisk(path);
    if (!IsRegularFile(disk)) return false;
    if (hidden == HiddenFiles::Skip) {
        // The dot is looked for in the name found on disk, not in the name as the subject writes
        // it.
        std::string base = BaseNameOf(disk);
        if (!base.empty() && base[0] == '.') return false;
    }
    return true;
}

// Only regular files are attached files: a directory, device or socket named
// in a subject counts as missing, whatever the action.
bool AddSize(const std::string& path, long long& total) {
    std::string disk = FindOnDisk(path);
    // A missing file adds nothing and is no failure, so the sum goes on with the next name.
    if (!IsRegularFile(disk)) return true;
    FILE* f = fopen(disk.c_str(), "rb");
    if (f == nullptr) {
        gLog.Line(100) << "   Unable to open file: '" << path << "', Errno: " << errno << '\n';
        return false;
    }
    struct stat st;
    // Size and type are read from the open handle, so both belong to the file just opened even if
    // the path has changed since the check above. Opening first also makes an unreadable file fail
    // the sum.
    bool ok = fstat(fileno(f), &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        errno = EISDIR;
        ok = false;
    }
    // fclose may overwrite errno, so the value for the log line is saved first.
    int err = errno;
    fclose(f);
    if (!ok) {
        gLog.Line(100) << "   Unable to get size of file: '" << path << "', Errno: " << err << '\n';
        return false;
    }
    total += static_cast<long long>(st.st_size);
    return true;
}

bool DeleteOne(const std::string& path) {
    std::string disk = FindOnDisk(path);
    if (!IsRegularFile(disk)) {
        gLog.Line(102) << "   File not found: '" << path << "'" << '\n';
        // True lets the loop reach the remaining names; a failed unlink below returns false and
        // ends it there.
        return true;
    }
    if (unlink(disk.c_str()) != 0) {
        gLog.Line(100) << "   Unable to delete: '" << path << "'" << '\n';
        return false;
    }
    gLog.Line(102) << "   Delete: '" << path << "'" << '\n';
    return true;
}

// Copy (or move) one file into dir under its own base name.
bool TransferOne(const std::string& name, const std::string& path, const std::string& dir, bool move) {
    if (!IsRegularFile(FindOnDisk(path))) {
        gLog.Line(102) << "   File not found: '" << path << "'" << '\n';
        return true;
    }
    // Plain joining: dir must already end in a separator or be empty, which the callers ensure
    // with WithSeparator.
    const std::string target = dir + BaseNameOf(name);
    bool ok = move ? MoveFile(target, path) : CopyFile(target, path);
    if (!ok) {
        gLog.Line(100) << (move ? "   Unable to move file '" : "   Unable to copy file '") << path << "' to " << dir
                       << '\n';
        return false;
    }
    gLog.Line(102) << (move ? "   Move: '" : "   Copy: '") << path << "' ==> " << dir << '\n';
    return true;
}

// The subject with every name put into dir; refused names (when given) stay as written.
std::string NewSubject(const std::vector<std::string>& names, const std::string& dir,
                       const std::vector<bool>* allowed) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // With dir "/out/", the names "/in/a.zip" and "b.zip" become "/out/a.zip /out/b.zip"; if
        // the second is refused, the result is "/out/a.zip b.zip".
        text += (allowed == nullptr || (*allowed)[i]) ? dir + BaseNameOf(names[i]) : names[i];
        text += ' ';
    }
    // Drops the space left after the last name, which would otherwise count towards the length
    // limit.
    if (!text.empty()) text.pop_back();
    return text;
}

// Refuses a long subject instead of letting it be cut, since a shortened list would name the wrong
// files. A text of exactly kMaxSubject characters is already too long.
bool SubjectFits(const std::string& text) {
    if (text.size() < kMaxSubject) return true;
    gLog.Line(100) << "New subject too long. '" << text << "'" << '\n';
    return false;
}

}  // namespace

bool ForEachAttachedFile(const Message& message, const std::function<bool(const std::string&)>& op) {
    CheckPoint = 79001;
    std::vector<std::string> names = AttachedNames(message);
    // An empty subject is a failure here, so callers that want to treat it as nothing to do must
    // test for it beforehand.
    if (names.empty()) return false;
    for (const std::string& name : names)
        if (!op(name)) return false;
    return true;
}

std::string AttachedFilePath(const std::string& name, const std::string& fileInbound) {
    // With fileInbound "/in", "a.zip" becomes "/in/a.zip", while "sub/a.zip" and "C:a.zip" are
    // returned as they are, without being joined to it.
    if (name.find_first_of("/\\:") != std::string::npos) return name;
    return WithSeparator(fileInbound) + name;
}

bool AttachedFilesExist(const Message& message, const std::string& fileInbound, HiddenFiles hidden,
                        const std::string& messageName) {
    CheckPoint = 79010;
    return ForEachAttachedFile(message, [&](const std::string& name) {
        std::string path = AttachedFilePath(name, fileInbound);
        // A refused name makes the whole test false, just like a missing file, and later names are
        // not looked at.
        return Allowed(message, path, fileInbound, messageName) && RegularFileThere(path, hidden);
    });
}

long long AttachedFilesSize(const Message& message, const std::string& fileInbound,
                            const std::string& messageName) {
    CheckPoint = 79020;
    long long total = 0;
    bool ok = ForEachAttachedFile(message, [&](const std::string& name) {
        std::string path = AttachedFilePath(name, fileInbound);
        return Allowed(message, path, fileInbound, messageName) && AddSize(path, total);
    });
    // The partial total is dropped on failure, so a caller sees either the full sum or -1. Zero is
    // a valid sum, for instance when the named files are missing.
    return ok ? total : -1;
}

unsigned AttachSize(const Message& message, const std::string& fileInbound) {
    long long total = AttachedFilesSize(message, fileInbound);
    return total < 0 ? 0u : static_cast<unsigned>(total);
}

bool DeleteAttachedFiles(const Message& message, const std::string& fileInbound, const std::string& messageName) {
    CheckPoint = 79030;
    return ForEachAttachedFile(message, [&](const std::string& name) {
        std::string path = AttachedFilePath(name, fileInbound);
        if (!Allowed(message, path, fileInbound, messageName)) return true;  // refused: left alone
        return DeleteOne(path);
    });
}

bool CopyAttachedFiles(const Message& message, const std::string& fileInbound, const std::string& directory,
                       const std::string& messageName) {
    CheckPoint = 79040;
    const std::string dir = WithSeparator(directory);
    return ForEachAttachedFile(message, [&](const std::string& name) {
        std::string path = AttachedFilePath(name, fileInbound);
        if (!Allowed(message, path, fileInbound, messageName)) return true;
        // The subject is left alone, so the message goes on naming the original files.
        return TransferOne(name, path, dir, false);
    });
}

bool ChangeAttachedPaths(Message& message, const std::string& directory) {
    CheckPoint = 79050;
    std::vector<std::string> names = AttachedNames(message);
    if (names.empty()) return false;
    // The null list means no name is refused: just the text changes. An empty directory turns
    // "/in/a.zip" into "a.zip".
    std::string text = NewSubject(names, WithSeparator(directory), nullptr);
    if (!SubjectFits(text)) return false;
    message.SetSubject(text);
    return true;
}

bool MoveAttachedFiles(Message& message, const std::string& fileInbound, const std::string& directory,
                       const std::string& messageName) {
    CheckPoint = 79060;
    std::vector<std::string> names = AttachedNames(message);
    if (names.empty()) return false;
    const std::string dir = WithSeparator(directory);
    // The verdicts are taken once and kept, so the new subject and the move loop agree on which
    // files go, and a refusal is logged once per name.
    std::vector<bool> allowed;
    for (const std::string& name : names)
        allowed.push_back(Allowed(message, AttachedFilePath(name, fileInbound), fileInbound, messageName));
    std::string text = NewSubject(names, dir, &allowed);
    if (!SubjectFits(text)) return false;  // nothing moved yet

    CheckPoint = 79061;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!allowed[i]) continue;
        if (!TransferOne(names[i], AttachedFilePath(names[i], fileInbound), dir, true)) return false;
    }
    // Set after the last transfer, so a failed move returns with the subject still as it was.
    message.SetSubject(text);
    return true;
}
