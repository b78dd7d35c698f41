/*
 * Builds a plain-text record of one routed message and appends it to the traffic log.
 * WriteTrafficRecord finds the log's name on disk, takes the current time and has
 * DefaultTrafficRecord lay out the lines. It returns nothing, so a failure shows only in the run
 * log.
 */
#include "traffic.h"
#include "clock.h"

#include <cstdio>
#include <cstring>

#include "checkpoint.h"
#include "log.h"
#include "message.h"
#include "msgtext.h"
#include "platform.h"
#include "runctl.h"

namespace {

constexpr size_t kPackedOnLimit = 127;

std::string PackedOnLine(time_t now) {
    struct tm t;
    localtime_r(&now, &t);
    char buffer[kPackedOnLimit + 1];
    // strftime returns 0 when the text does not fit in the buffer; the record then starts without
    // this line.
    size_t n = strftime(buffer, sizeof buffer,
                        "-------------------- Packed on %d %b %Y %H:%M:%S --------------------\n", &t);
    return std::string(buffer, n);
}

// Stops at the first zero byte or at size, so a name filling its whole array without a terminator
// is not read past.
std::string Field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

std::string DefaultTrafficRecord(const Message& msg, const FtnAddress& via, time_t now) {
    CheckPoint = 64001;
    std::string r = PackedOnLine(now);
    r += "From : " + Field(msg.fromName, sizeof msg.fromName) + ", " + msg.fromAddr.Text() + "\n";
    r += "To   : " + Field(msg.toName, sizeof msg.toName) + ", " + msg.toAddr.Text() + "\n";
    r += "Subj : " + Field(msg.subject, sizeof msg.subject) + "\n";
    r += "Date : " + FtsDate(msg.date) + "\n";
    r += "Size : " + std::to_string(msg.MsgSize()) + "\n";
    r += "Via  : " + via.Text() + "\n";
    r += std::string(72, '-') + "\n";
    return r;
}

void WriteTrafficRecord(const std::string& trafficLog, const Message& msg, const FtnAddress& via) {
    CheckPoint = 64002;
    if (trafficLog.empty()) return;
    CheckPoint = 64003;
    std::string name = FindOnDisk(trafficLog);
    FILE* file = fopen(name.c_str(), "a");
    if (file == nullptr) {
        gLog.Line(100) << "Unable to open file '" << name << "'" << '\n';
        return;
    }
    std::string record = DefaultTrafficRecord(msg, via, CurrentTime());
    // One item of the record's full size, so 1 means all of it was taken. Buffered bytes can still
    // fail to be written, which fclose reports.
    bool ok = fwrite(record.data(), record.size(), 1, file) == 1;
    if (fclose(file) != 0) ok = false;
    // A lost record must show at normal log levels (a full disk, say).
    if (!ok) gLog.Line(100) << "Unable to write to file '" << name << "'" << '\n';
}
