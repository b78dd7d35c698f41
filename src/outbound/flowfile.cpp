/*
 * Loads a flow file into memory, lets callers add lines or mark them as sent, and writes the
 * result back whole. ReadFlowFile fills lines_ through AddFlowLine, so duplicates in the file
 * collapse on loading; nothing on disk changes until WriteFlowFile, which empties the list again.
 * No locking happens here: routing in the outbound takes the link's busy flag before it reads and
 * holds it past the write.
 */
#include "flowfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "checkpoint.h"
#include "fileutil.h"
#include "log.h"
#include "platform.h"
#include "runctl.h"
#include "runtag.h"

namespace {

// The casts matter: toupper is undefined for a negative char, which bytes above 127 can be.
bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool WriteAll(const DiskInterface& disk, int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = disk.Write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure; retrying it could loop forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Appends to out, and on failure leaves there what was read so far, so the caller must not use it
// then.
bool ReadAll(int fd, std::string& out) {
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buffer, static_cast<size_t>(n));
    }
}

// Every missing directory along path; existing ones are reused in any case.
void MakeParentDirs(const std::string& path) {
    // Starts at 1 to pass over a leading slash, and handles only what stands before a slash:
    // "/out/a.pnt/x.flo" makes "/out" and "/out/a.pnt". A failed mkdir shows up when the temporary
    // file is opened.
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string dir = FindOnDisk(path.substr(0, i));
        if (!IsDirectory(dir)) mkdir(dir.c_str(), 0777);
    }
}

}  // namespace

// "00010002.CUT" gives "00010002.clo": the new extension is lower case whatever the old one was,
// so callers pass the result through FindOnDisk.
std::string FlowFileNameFor(const std::string& name) {
    static const char* const kPairs[][2] = {{".dut", ".dlo"}, {".cut", ".clo"}, {".hut", ".hlo"}, {".out", ".flo"}};
    if (name.size() >= 4) {
        std::string ext = name.substr(name.size() - 4);
        for (const auto& pair : kPairs) {
            if (SameNoCase(ext, pair[0])) return name.substr(0, name.size() - 4) + pair[1];
        }
    }
    return name;
}

bool FlowList::ReadFlowFile(const std::string& name) {
    CheckPoint = 61501;
    Release();
    loaded_ = true;
    std::string path = FindOnDisk(FlowFileNameFor(name));
    if (!FileExists(path)) return true;

    CheckPoint = 61502;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    bool ok = fd >= 0 && ReadAll(fd, text);
    if (fd >= 0) close(fd);
    if (!ok) {
        gLog.Line(105) << "ReadFlowFile: unable to read '" << path << "', Errno: " << errno << '\n';
        Release();
        return false;
    }
    CheckPoint = 61503;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a line end still counts.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // CR LF and LF alike: a CR never becomes part of a path; a DOS EOF is no line.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\x1a')) line.pop_back();
        if (!line.empty()) AddFlowLine(line);
        pos = end + 1;
    }
    return true;
}

bool FlowList::WriteFlowFile(const std::string& name) {
    CheckPoint = 61510;
    // No lines at all differs from lines all marked "~": the first leaves the file alone, the
    // second gives empty content below and deletes it.
    if (lines_.empty()) {
        Release();
        return true;
    }
    std::string content;
    for (const std::string& line : lines_) {
        if (line.empty() || line[0] == '~') continue;
        content += line;
        content += "\r\n";
    }
    // The text is already in content, so every later return, failed ones too, leaves the list
    // empty; a retry must read and change it again.
    Release();

    std::string path = FindOnDisk(FlowFileNameFor(name));
    if (content.empty()) {
        CheckPoint = 61511;
        if (FileExists(path) && unlink(path.c_str()) != 0) {
            gLog.Line(105) << "WriteFlowFile: unable to delete '" << path << "', Errno: " << errno << '\n';
            return false;
        }
        return true;
    }

    CheckPoint = 61512;
    MakeParentDirs(path);
    std::string temp = RunTempName(path);
    int fd = disk_.Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        gLog.Line(105) << "WriteFlowFile: unable to create '" << temp << "', Errno: " << errno << '\n';
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);  // keep the old file's mode
    // On disk before it replaces the old one: the message it lists files for
    // leaves its base next.
    bool ok = WriteAll(disk_, fd, content) && fdatasync(fd) == 0;
    // A write error may be reported only by close, so it has to count before the rename.
    if (close(fd) != 0) ok = false;
    CheckPoint = 61513;
    // The rename is tried only after a complete write; until it succeeds, the old flow file stays
    // as it was.
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        gLog.Line(105) << "WriteFlowFile: unable to write '" << path << "', Errno: " << errno << '\n';
        unlink(temp.c_str());
        return false;
    }
    // The new name lives in the directory, which fdatasync on the file does not cover.
    SyncDirectoryOf(path);
    return true;
}

namespace {
// The file a flow line names, absolute, whatever its send prefix.
std::string NamedFile(const std::string& line) {
    size_t skip = !line.empty() && (line[0] == '^' || line[0] == '#') ? 1 : 0;
    return AbsolutePath(line.substr(skip));
}
}  // namespace

// One line per file: a line naming the same file in another form (relative,
// other case, other prefix) is not added again; a sent ("~") line is no longer one.
void FlowList::AddFlowLine(const std::string& line) {
    loaded_ = true;
    const std::string file = NamedFile(line);
    for (const std::string& existing : lines_) {
        // The first line wins: after "^/in/a.zip", adding "#/IN/A.ZIP" changes nothing and the "^"
        // stays.
        if (!existing.empty() && existing[0] != '~' && SameNoCase(NamedFile(existing), file)) return;
    }
    lines_.push_back(line);
}

void FlowList::MarkFlowLineSent(const std::string& path) {
    CheckPoint = 61520;
    bool verbose = gLog.Level() > 4;
    if (verbose) gLog.Line(105) << "Delete " << path << " from ?lo" << '\n';
    for (std::string& line : lines_) {
        if (line.empty()) continue;
        size_t skip = (line[0] == '^' || line[0] == '#') ? 1 : 0;
        // Compared as written, without making paths absolute, so path must have the form used in
        // the line. A line without prefix loses its first character to the "~", which does no harm
        // since WriteFlowFile drops such lines.
        if (SameNoCase(line.substr(skip), path)) line[0] = '~';
    }
    if (verbose) gLog.Line(105) << "Done" << '\n';
}

void FlowList::Release() {
    lines_.clear();
    loaded_ = false;
}
