/*
 * Gives the fuzz targets their scratch directory, file helpers and message comparison. The
 * directory is created once per process and shared by all inputs, so targets empty it, or their
 * part of it, before use. The comparison renders two messages as text, canonicalises what may
 * legitimately differ and compares the results.
 */
#include "fuzzutil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "address.h"
#include "log.h"
#include "message.h"
#include "msgapi.h"

void FuzzFail(const char* file, int line, const char* text) {
    fprintf(stderr, "%s:%d: check failed: %s\n", file, line, text);
    abort();
}

const std::string& FuzzDir() {
    // Never freed: the exit handler below still needs it after static destructors ran.
    static const std::string* dir = [] {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pondel-fuzz-XXXXXX";
        // mkdtemp fills in the X's in place, so it needs a writable, zero-terminated copy.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) FuzzFail(__FILE__, __LINE__, "mkdtemp");
        // Runs on normal exit only: abort() skips exit handlers, so a failed check leaves its
        // files behind for inspection.
        atexit([] {
            EmptyDir(FuzzDir());
            rmdir(FuzzDir().c_str());
        });
        return new std::string(buf.data());
    }();
    return *dir;
}

void FuzzQuietLog() {
    gLog.Close();
    gLog.SetLevel(65535);
}

void FuzzOpenMsgApi() {
    static const bool opened = [] {
        msgapi::MINF minf;
        msgapi::MsgOpenApi(&minf);
        msgapi::MsgSetLockWait(0);
        return true;
    }();
    (void)opened;
}

std::string FuzzBytes(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only at fclose, so its result counts too; it is called
    // first so that the file is closed even after a short write.
    return fclose(f) == 0 && ok;
}

std::string ReadBytes(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void EmptyDir(const std::string& dir) {
    for (const std::string& name : Names(dir)) {
        std::string path = dir + "/" + name;
        struct stat st;
        // lstat does not follow links, so a link to a directory, such as the one to / in the
        // attach target, is unlinked and its target left alone.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // Without owner permissions the directory could not be listed or emptied.
            chmod(path.c_str(), 0700);
            EmptyDir(path);
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
}

std::string KludgeText(const Message& m) {
    std::string out;
    for (const Kludge& k : m.kludges)
        if (k.HasName()) k.AppendTo(out);
    return out;
}

std::string BodyAndTailText(const Message& m) {
    std::string out;
    if (!m.empty && m.body) out = *m.body + '\r';
    for (const Kludge& k : m.vias)
        if (k.HasName()) k.AppendTo(out);
    return out;
}

// The added CR ends the last line, so non-empty output always ends in CR. For example, "a \t
// b\n\nc" becomes "a b\rc\r": the tab and second blank merge into the first, and the empty line
// goes.
std::string CanonicalText(const std::string& text) {
    std::string out;
    for (char c : text + '\r') {
        if (c == '\n') c = '\r';
        if (c == '\t') c = ' ';
        // Blanks are stripped before the empty-line test below, so a line of blanks only is
        // dropped as well.
        if (c == '\r')
            while (!out.empty() && out.back() == ' ') out.pop_back();
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        if (c == '\r' && (out.empty() || out.back() == '\r')) continue;
        out += c;
    }
    return out;
}

std::vector<std::string> SortedLines(const std::string& text) {
    const std::string canonical = CanonicalText(text);
    std::vector<std::string> lines;
    // Each canonical line ends in CR, so find always succeeds here.
    for (size_t pos = 0; pos < canonical.size();) {
        size_t end = canonical.find('\r', pos);
        lines.push_back(canonical.substr(pos, end - pos));
        pos = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool KnownAddress(const FtnAddress& a) {
    return FtnAddress::IsNumber(a.Zone()) && FtnAddress::IsNumber(a.net) && FtnAddress::IsNumber(a.node) &&
           !a.IsNegated();
}

// The caller must take firstHadKludges before writing the message, since writing normalises the
// kludges and may change what KludgeText(first) returns. When it is true, order matters in both
// comparisons; otherwise a line may move between header, body and tail, but none may be lost,
// added or altered beyond blanks.
bool SameLines(const Message& first, bool firstHadKludges, const Message& back) {
    if (firstHadKludges && KludgeText(back) != KludgeText(first)) return false;
    if (firstHadKludges) return CanonicalText(BodyAndTailText(back)) == CanonicalText(BodyAndTailText(first));
    // Header Via lines are kept with the tail lines and written after the body.
    return SortedLines(KludgeText(back) + BodyAndTailText(back)) ==
           SortedLines(KludgeText(first) + BodyAndTailText(first));
}
