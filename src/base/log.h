// The program's one log: a text file plus a copy on the console, written
// piece by piece. Levels 0-99 file only, 100-199 both, 200+ console only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

class Log {
public:
    Log() = default;
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    /// Opens path for appending; failures go to stderr, never to the caller.
    void Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    void SetLevel(unsigned n) { level_ = n; }
    unsigned Level() const { return level_; }
    /// Starts a line at level n; the pieces follow through operator<<.
    Log& Line(unsigned n) { current_ = n; return *this; }
    /// True when a line started at level n would be shown anywhere.
    bool Shows(unsigned n) const {
        if (n < 100) return n <= level_;
        if (n < 200) return n - 100 <= level_;
        return n - 200 <= level_;
    }

    /// The line started last is shown: pieces that are costly to make are made only then.
    bool Showing() const { return Shows(current_); }

    Log& operator<<(std::string_view s);
    Log& operator<<(const char* s) { return *this << std::string_view(s ? s : "(null)"); }
    Log& operator<<(const std::string& s) { return *this << std::string_view(s); }
    Log& operator<<(char c);
    Log& operator<<(int v);
    Log& operator<<(unsigned v);
    Log& operator<<(long v);
    Log& operator<<(unsigned long v);
    Log& operator<<(long long v);
    Log& operator<<(unsigned long long v);

    /// Current local date and time as "%d.%m.%Y %H:%M:%S" in a static buffer.
    static const char* Now();

    /// Ends the log from the crash path: only write(2) and close(2), so it is
    /// safe inside a signal handler that interrupted anything.
    void WriteStopLineAndCloseFromSignal(const char* stopLine);

private:
    // A line is gathered here and written when it ends, one write per
    // destination; the crash path writes out whatever is pending.
    struct Pending {
        char data[4096];
        size_t len = 0;
    };
    void Piece(const char* data, size_t len);
    /// 0, or the error number of a failed write.
    static int Append(Pending& p, int fd, const char* data, size_t len);
    static int Flush(Pending& p, int fd);
    /// Reports the first failed write to the log file.
    void FileWritten(int error);
    void FlushPending();

    Pending console_;
    Pending file_;
    int fd_ = -1;
    bool fileFailed_ = false;
    unsigned level_ = 0;
    unsigned current_ = 0;
    volatile bool atLineStart_ = true;
};

extern Log gLog;

/// Formats t as local time "%d.%m.%Y %H:%M:%S" without the C library's
/// locks, using the UTC offset seen at the last ordinary call. buf >= 20.
void FormatDateTimeSignalSafe(long long t, char* buf);
