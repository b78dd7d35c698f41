/*
 * Turns pieces streamed into the log into lines on the console and dated lines in the log file. A
 * piece that passes the level filter goes to the console buffer from level 100 up and to the file
 * buffer below level 200, so levels 100 to 199 reach both. A piece ending in a newline flushes the
 * buffers. Signal handlers have their own way out, which avoids stdio and formats the date by
 * arithmetic from the UTC offset that Now last stored.
 */
#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

Log gLog;

namespace {
char gDateBuffer[60];
// Stays 0 until the first call of Now, so a date formatted for a signal before that is in UTC.
volatile long gUtcOffsetSeconds = 0;

// 0, or the error number of a failed write.
int WriteAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
void CivilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
    // Counts from 1 March of year 0, so that a leap day ends its year. Day 0 gives era 4, yoe 369,
    // doy 306 and mp 10: 1 January, with the year raised from 1969 to 1970.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2));
}

void PutDigits(char* p, unsigned v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}
}  // namespace

Log::~Log() { Close(); }

void Log::Open(const std::string& path) {
    if (path.empty()) {
        fputs("Log file is not specified\n", stderr);
        return;
    }
    // An empty path has left the present log open, but from here on the old one is closed even if
    // the new one cannot be opened.
    Close();
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "Unable to open log file '%s'\n", path.c_str());
        return;
    }
    fd_ = fd;
    atLineStart_ = true;
}

void Log::Close() {
    // Must come before fd_ is reset, since file text is flushed only while a descriptor is open.
    FlushPending();
    if (fd_ >= 0) {
        fsync(fd_);
        close(fd_);
        fd_ = -1;
    }
}

int Log::Append(Pending& p, int fd, const char* data, size_t len) {
    // An empty piece may come without storage (a default string_view).
    if (len == 0) return 0;
    int error = 0;
    // A piece that does not fit pushes out the waiting text first, which keeps the order. One
    // larger than the whole buffer is then written directly, and the earlier of two errors is
    // returned.
    if (p.len + len > sizeof p.data) {
        error = Flush(p, fd);
        if (len > sizeof p.data) {
            const int written = WriteAll(fd, data, len);
            return error != 0 ? error : written;
        }
    }
    memcpy(p.data + p.len, data, len);
    p.len += len;
    return error;
}

int Log::Flush(Pending& p, int fd) {
    if (p.len == 0) return 0;
    size_t len = p.len;
    // Emptied before the write, so text whose write fails is dropped, and a signal arriving during
    // the write does not send it again.
    p.len = 0;
    return WriteAll(fd, p.data, len);
}

void Log::FlushPending() {
    if (console_.len > 0) {
        fflush(stdout);  // keep order with anything printed through stdio
        Flush(console_, STDOUT_FILENO);
    }
    if (fd_ >= 0) FileWritten(Flush(file_, fd_));
}

void Log::FileWritten(int error) {
    // Said once on the console: the log file itself cannot tell (a full disk, say).
    if (error == 0 || fileFailed_) return;
    fileFailed_ = true;
    fflush(stdout);
    Flush(console_, STDOUT_FILENO);
    char line[64];
    const int n = snprintf(line, sizeof line, "Unable to write to log file, Errno: %d\n", error);
    if (n > 0) WriteAll(STDOUT_FILENO, line, static_cast<size_t>(n));
}

void Log::Piece(const char* data, size_t len) {
    if (!Shows(current_)) return;
    if (current_ >= 100) Append(console_, STDOUT_FILENO, data, len);
    if (current_ < 200 && fd_ >= 0) {
        // The date goes only into the file; the console shows the line without it.
        if (atLineStart_) {
            const char* now = Now();
            FileWritten(Append(file_, fd_, now, strlen(now)));
            FileWritten(Append(file_, fd_, " ", 1));
        }
        FileWritten(Append(file_, fd_, data, len));
    }
    // An empty piece at a line start has already written the date, so it clears the flag and the
    // next piece adds no second one. Only the last character counts: text after a newline inside a
    // piece gets no date.
    atLineStart_ = len > 0 && data[len - 1] == '\n';
    if (atLineStart_) FlushPending();
}

Log& Log::operator<<(std::string_view s) {
    // A newline ends the line even when the line is filtered out.
    if (!Shows(current_)) {
        if (!s.empty() && s.back() == '\n') atLineStart_ = true;
        return *this;
    }
    Piece(s.data(), s.size());
    return *this;
}

Log& Log::operator<<(char c) { return *this << std::string_view(&c, 1); }

Log& Log::operator<<(int v) { return *this << static_cast<long long>(v); }
Log& Log::operator<<(unsigned v) { return *this << static_cast<unsigned long long>(v); }
Log& Log::operator<<(long v) { return *this << static_cast<long long>(v); }
Log& Log::operator<<(unsigned long v) { return *this << static_cast<unsigned long long>(v); }

Log& Log::operator<<(long long v) {
    // The longest value takes 20 characters, so the text is never cut and n is its true length.
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%lld", v);
    return *this << std::string_view(buf, static_cast<size_t>(n));
}

Log& Log::operator<<(unsigned long long v) {
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%llu", v);
    return *this << std::string_view(buf, static_cast<size_t>(n));
}

const char* Log::Now() {
    time_t t = time(nullptr);
    struct tm lt;
    localtime_r(&t, &lt);
    gUtcOffsetSeconds = lt.tm_gmtoff;
    strftime(gDateBuffer, sizeof gDateBuffer, "%d.%m.%Y %H:%M:%S", &lt);
    // The buffer is shared, so the next call overwrites the text returned here.
    return gDateBuffer;
}

void FormatDateTimeSignalSafe(long long t, char* buf) {
    long long local = t + gUtcOffsetSeconds;
    // Rounds down for times before 1970 too: with offset 0, t = -1 gives day -1 and second 86399,
    // which is 31.12.1969 23:59:59.
    long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    unsigned secs = static_cast<unsigned>(local - days * 86400);
    int y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    PutDigits(buf, d, 2);
    buf[2] = '.';
    PutDigits(buf + 3, m, 2);
    buf[5] = '.';
    PutDigits(buf + 6, static_cast<unsigned>(y), 4);
    buf[10] = ' ';
    PutDigits(buf + 11, secs / 3600, 2);
    buf[13] = ':';
    PutDigits(buf + 14, secs / 60 % 60, 2);
    buf[16] = ':';
    PutDigits(buf + 17, secs % 60, 2);
    // The text has a fixed length of 19, so buf needs at least 20 bytes.
    buf[19] = '\0';
}

void Log::WriteStopLineAndCloseFromSignal(const char* stopLine) {
    Flush(console_, STDOUT_FILENO);
    // Without an open log file the stop line is not written at all, not even to the console.
    if (fd_ < 0) return;
    Flush(file_, fd_);
    size_t len = strlen(stopLine);
    if (Shows(100)) WriteAll(STDOUT_FILENO, stopLine, len);
    int fd = fd_;
    // Cleared before the last writes, so a later call or Close does not use this descriptor again.
    fd_ = -1;
    // Ends a line that was interrupted halfway, so the stop line starts on its own with a date.
    if (!atLineStart_) WriteAll(fd, "\n", 1);
    char date[24];
    FormatDateTimeSignalSafe(time(nullptr), date);
    WriteAll(fd, date, strlen(date));
    WriteAll(fd, " ", 1);
    WriteAll(fd, stopLine, len);
    close(fd);
}
