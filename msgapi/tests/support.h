// Test support for msgapi: temporary directories, file bytes, a small JSON
// reader for the fixtures' expected.json, and message helpers.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "msgapi.h"

namespace mt {

namespace fs = std::filesystem;

// SHARED_DIR must expand to something a std::string can be built from, such as a string literal.
inline std::string SharedDir() { return SHARED_DIR; }
inline std::string FixtureDir() { return SharedDir() + "/fixtures/msgapi"; }

/// A fresh directory removed with everything in it at the end of its scope.
class TempDir {
public:
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and it
    // creates the directory under a name not yet in use. If it fails, the exception leaves no
    // object, so the destructor has nothing to remove.
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "msgapi-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        path_ = tmpl;
    }
    ~TempDir() {
        // The error_code form does not throw on a file system error, which matters in a
        // destructor; a directory that can't be removed is simply left behind.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A file that can't be opened gives an empty string and no error. LoadJson then fails in the
// parser with "JSON ends early".
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

/// Copies base.<ext> for each ext that exists into dst (a base path), writable.
inline void CopyArea(const std::string& src, const std::string& dst, const std::vector<std::string>& exts) {
    for (const auto& e : exts) {
        // Not every area has all its files, so a missing one is skipped and stays missing in the
        // copy.
        if (!fs::exists(src + "." + e)) continue;
        WriteFile(dst + "." + e, ReadFile(src + "." + e));
        // The mode is set explicitly because the one a new file gets depends on the umask.
        chmod((dst + "." + e).c_str(), 0660);
    }
}
// The list is a function-local static, so the reference stays valid for as long as tests run.
inline const std::vector<std::string>& SquishExts() {
    static const std::vector<std::string> e{"sqd", "sqi", "sql"};
    return e;
}
inline const std::vector<std::string>& JamExts() {
    static const std::vector<std::string> e{"jhr", "jdt", "jdx", "jlr"};
    return e;
}
/// All files of an area, concatenated with their names (to see whether anything changed).
inline std::string AreaBytes(const std::string& base, const std::vector<std::string>& exts) {
    std::string all;
    // The bracketed extension makes a missing file differ from an empty one: an empty sql file
    // still adds "[sql]". Two results compare only if exts has the same order.
    for (const auto& e : exts)
        if (fs::exists(base + "." + e)) all += "[" + e + "]" + ReadFile(base + "." + e);
    return all;
}

// ---- JSON -------------------------------------------------------------------

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double num = 0;
    std::string str;  // bytes: \u00XX is the byte XX
    std::vector<Json> arr;
    // Members stay in file order and duplicates are kept; the lookup below returns the first
    // match.
    std::vector<std::pair<std::string, Json>> obj;

    // A missing key throws and so does a value that is no object, since its obj is empty. Has lets
    // a caller ask first.
    const Json& operator[](const std::string& key) const {
        for (const auto& [k, v] : obj)
            if (k == key) return v;
        throw std::runtime_error("no key " + key);
    }
    const Json& operator[](size_t i) const { return arr.at(i); }
    bool Has(const std::string& key) const {
        for (const auto& kv : obj)
            if (kv.first == key) return true;
        return false;
    }
    // Drops any fraction. A double holds whole numbers exactly up to 2^53, far beyond 32-bit
    // fields.
    long long Int() const { return static_cast<long long>(num); }
    // For anything but an array this counts object members, so a string or a number has size 0.
    size_t size() const { return kind == Array ? arr.size() : obj.size(); }
};

// A recursive descent parser: Value looks at one character to choose the kind and calls itself for
// nested values, while i_ only moves forward. Errors are thrown, so a caller never gets half a
// tree.
class JsonParser {
public:
    explicit JsonParser(const std::string& text) : t_(text) {}
    Json Parse() {
        Json v = Value();
        // Blanks after the value are allowed, but anything else there is an error.
        Ws();
        if (i_ != t_.size()) throw std::runtime_error("trailing JSON");
        return v;
    }

private:
    // Only a reference is kept, so the text must outlive the parser. A temporary string passed to
    // the constructor would be gone before Parse ran in a later statement.
    const std::string& t_;
    size_t i_ = 0;
    void Ws() {
        while (i_ < t_.size() && isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
    }
    // Skips blanks and returns the next character without consuming it, so callers can decide
    // first and step over it themselves.
    char Peek() {
        Ws();
        if (i_ >= t_.size()) throw std::runtime_error("JSON ends early");
        return t_[i_];
    }
    void Expect(char c) {
        if (Peek() != c) throw std::runtime_error(std::string("JSON: expected ") + c);
        ++i_;
    }
    // After the opening quote the characters are taken directly and not through Peek, which would
    // swallow blanks inside the string.
    std::string Str() {
        Expect('"');
        std::string out;
        while (i_ < t_.size() && t_[i_] != '"') {
            char c = t_[i_++];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            char e = t_[i_++];
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'u': {
                    unsigned v = static_cast<unsigned>(std::stoul(t_.substr(i_, 4), nullptr, 16));
                    i_ += 4;
                    if (v > 255) throw std::runtime_error("JSON: code point above 255");
                    out.push_back(static_cast<char>(v));
                    break;
                }
                // Covers the quote, the backslash and the slash, which stand for themselves.
                default: out.push_back(e);
            }
        }
        ++i_;
        return out;
    }
    Json Value() {
        Json v;
        char c = Peek();
        if (c == '{') {
            v.kind = Json::Object;
            ++i_;
            // The empty object needs its own test because the loop below insists on a key first;
            // the array branch does the same for its first value.
            if (Peek() == '}') {
                ++i_;
                return v;
            }
            for (;;) {
                std::string k = Str();
                Expect(':');
                // Value recurses here and returns with i_ just behind the member, where a comma or
                // the closing brace must follow.
                v.obj.emplace_back(k, Value());
                if (Peek() == ',') {
                    ++i_;
                    continue;
                }
                Expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++i_;
            if (Peek() == ']') {
                ++i_;
                return v;
            }
            for (;;) {
                v.arr.push_back(Value());
                if (Peek() == ',') {
                    ++i_;
                    continue;
                }
                Expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            v.str = Str();
            return v;
        }
        if (t_.compare(i_, 4, "true") == 0) {
            i_ += 4;
            v.kind = Json::Bool;
            v.b = true;
            return v;
        }
        if (t_.compare(i_, 5, "false") == 0) {
            i_ += 5;
            v.kind = Json::Bool;
            return v;
        }
        // kind is already Null by default, so only the position moves.
        if (t_.compare(i_, 4, "null") == 0) {
            i_ += 4;
            return v;
        }
        size_t used = 0;
        // The copy is limited to 40 characters so that the rest of the file isn't copied for each
        // number. stod reports how much it used: "12, 7" gives 12 with used = 2, leaving the
        // comma. It throws if no number starts here.
        v.num = std::stod(t_.substr(i_, 40), &used);
        i_ += used;
        v.kind = Json::Number;
        return v;
    }
};

inline Json LoadJson(const std::string& path) {
    // Held in a named variable because the parser refers to it and doesn't copy it.
    std::string text = ReadFile(path);
    return JsonParser(text).Parse();
}

// ---- formatting as the fixtures do ----------------------------------------------

inline std::string Addr(const msgapi::NETADDR& a) {
    char b[64];
    snprintf(b, sizeof b, "%u:%u/%u.%u", a.zone, a.net, a.node, a.point);
    return b;
}
inline std::string Date(msgapi::Stamp s) {
    char b[64];
    snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", s.Year(), s.Month(), s.Day(), s.Hour(), s.Minute(),
             s.Second());
    return b;
}
inline std::string Hex32(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%08X", v);
    return b;
}
// A field that is filled completely has no terminating NUL, so the length is limited to n.
inline std::string Field(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }

// ---- messages -----------------------------------------------------------------

/// A message as read back through the library.
struct ReadBack {
    bool ok = false;
    uint16_t err = 0;
    msgapi::XMSG hdr;
    uint32_t ctrlLen = 0, textLen = 0, ret = 0;
    std::string ctrl, text;
};

// Failure to open and failure to read both leave ok false with the code in err. The message handle
// is closed on either outcome of the read.
inline ReadBack ReadMessage(msgapi::HAREA a, uint32_t n) {
    ReadBack r;
    msgapi::HMSG m = msgapi::MsgOpenMsg(a, msgapi::MOPEN_READ, n);
    if (!m) {
        r.err = msgapi::msgapierr;
        return r;
    }
    r.ctrlLen = msgapi::MsgGetCtrlLen(m);
    r.textLen = msgapi::MsgGetTextLen(m);
    // One byte more than needed keeps the buffers non-empty, and NUL-ended, even when a length is
    // 0.
    std::vector<char> ctrl(r.ctrlLen + 1, 0), text(r.textLen + 1, 0);
    r.ret = msgapi::MsgReadMsg(m, &r.hdr, 0, r.textLen, text.data(), r.ctrlLen, ctrl.data());
    // Copied before MsgCloseMsg, which might set the global error itself.
    r.err = msgapi::msgapierr;
    msgapi::MsgCloseMsg(m);
    if (r.ret == 0xFFFFFFFFu) return r;
    r.ctrl.assign(ctrl.data(), r.ctrlLen);
    // The text is as long as the read reported, not as long as textLen announced, so tests can
    // compare the count the library returned.
    r.text.assign(text.data(), r.ret);
    r.ok = true;
    return r;
}

/// A netmail header.
inline msgapi::XMSG MakeHeader(const std::string& from, const std::string& to, const std::string& subj,
                               msgapi::NETADDR orig, msgapi::NETADDR dest, uint32_t attr = msgapi::MSGPRIVATE |
                                                                                           msgapi::MSGLOCAL) {
    msgapi::XMSG h;
    h.attr = attr;
    // Longer text is cut to the field. Text of exactly the field's size leaves no room for a NUL,
    // which Field copes with.
    memcpy(h.from, from.data(), std::min(from.size(), sizeof h.from));
    memcpy(h.to, to.data(), std::min(to.size(), sizeof h.to));
    memcpy(h.subj, subj.data(), std::min(subj.size(), sizeof h.subj));
    h.orig = orig;
    h.dest = dest;
    // The second is even because a Stamp stores seconds in steps of two; 14 therefore survives a
    // round trip and agrees with ftsc_date below.
    h.date_written = msgapi::MakeStamp(2024, 3, 5, 13, 14, 14);
    h.date_arrived = msgapi::MakeStamp(2024, 3, 5, 14, 0, 0);
    strcpy(h.ftsc_date, "05 Mar 24  13:14:14");
    return h;
}

/// Writes a new message the way Pondel does (lengths + 1, NULs written); 0 or -1.
inline int WriteNew(msgapi::HAREA a, msgapi::XMSG h, const std::string& text, const std::string& ctrl,
                    uint32_t number = 0) {
    msgapi::HMSG m = msgapi::MsgOpenMsg(a, msgapi::MOPEN_CREATE, number);
    if (!m) return -1;
    uint32_t tl = static_cast<uint32_t>(text.size()) + 1;
    int rc = msgapi::MsgWriteMsg(m, 0, &h, text.c_str(), tl, tl, static_cast<uint32_t>(ctrl.size()) + 1, ctrl.c_str());
    // The caller looks at msgapierr after a failed write, so the value is kept across MsgCloseMsg
    // and put back.
    uint16_t err = msgapi::msgapierr;
    msgapi::MsgCloseMsg(m);
    msgapi::msgapierr = err;
    return rc;
}

inline msgapi::NETADDR A(uint16_t z, uint16_t n, uint16_t f, uint16_t p = 0) { return msgapi::NETADDR{z, n, f, p}; }

/// Subjects of messages 1..high as read (empty string for a message that fails).
inline std::vector<std::string> Subjects(msgapi::HAREA a) {
    std::vector<std::string> out;
    uint32_t high = msgapi::MsgGetHighMsg(a);
    for (uint32_t n = 1; n <= high; ++n) {
        ReadBack r = ReadMessage(a, n);
        // A message that can't be read adds no entry, so the result may be shorter than high. With
        // five numbers of which one was deleted by another program, four subjects come back.
        if (r.ok) out.push_back(Field(r.hdr.subj, 72));
    }
    return out;
}

/// Runs fn in a child process; its exit status.
template <typename F>
int InChild(F fn) {
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int rc = fn();
        // _exit skips destructors and exit handlers; otherwise the child could remove the parent's
        // TempDir. Only the low eight bits of rc reach the parent.
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 128 stands for a child that did not exit normally, for example one killed by a signal, so a
    // crash is not taken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

/// Another process holding a classic fcntl write lock on byte 0 of path,
/// until the object is destroyed.
class ForeignLock {
public:
    explicit ForeignLock(const std::string& path) {
        // Two pipes: the child reports on toParent whether it has the lock, then sleeps on toChild
        // until it is told to let go.
        int toChild[2], toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0) throw std::runtime_error("pipe");
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // The child must not keep its own copy of the write end. With it closed, the read
            // below also ends if the parent dies.
            close(toChild[1]);
            close(toParent[0]);
            int fd = open(path.c_str(), O_RDWR);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = 0;
            fl.l_len = 1;
            char ok = (fd >= 0 && fcntl(fd, F_SETLKW, &fl) == 0) ? 'y' : 'n';
            if (write(toParent[1], &ok, 1) != 1) _exit(1);
            char c;
            // Only an error, such as an interrupting signal, repeats the read. A byte or the end
            // of the pipe ends it, and the exit that follows releases the lock.
            while (read(toChild[0], &c, 1) < 0) {
            }
            _exit(0);
        }
        close(toChild[0]);
        close(toParent[1]);
        release_ = toChild[1];
        char ok = 'n';
        // Waits for the child's answer, so the lock is really held once the constructor returns.
        if (read(toParent[0], &ok, 1) != 1 || ok != 'y') throw std::runtime_error("foreign lock not taken");
        close(toParent[0]);
    }
    ~ForeignLock() {
        char c = 'x';
        if (write(release_, &c, 1) != 1) {
        }
        close(release_);
        int status;
        // Waiting for the child's end guarantees that the lock is free when the destructor
        // returns; the next call in the test may depend on it.
        waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

}  // namespace mt
