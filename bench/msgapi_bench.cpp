// msgapi_bench [COUNT]: writes COUNT (default 100000) netmails into a new
// Squish area and a new JAM base in a temporary directory, then scans each
// the way Pondel's MSGAPI class does (open every message, ask both lengths,
// read header, control info and text, close) and prints messages/second.
// Uses only the msgapi library.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "msgapi.h"

using namespace msgapi;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Everything but the recipient, subject and destination node is fixed, so each run stores the same
// messages. For n = 1234 the recipient is "Sysop 234" and the destination 2:5020/236.
XMSG Header(unsigned n) {
    XMSG h;
    h.attr = MSGPRIVATE | MSGLOCAL;
    strcpy(h.from, "Sysop One");
    snprintf(h.to, sizeof h.to, "Sysop %u", n % 1000);
    snprintf(h.subj, sizeof h.subj, "benchmark message %u", n);
    h.orig = NETADDR{2, 5020, 1, 7};
    h.dest = NETADDR{2, 5020, static_cast<uint16_t>(n % 1000 + 2), 0};
    h.date_written = MakeStamp(2005, 3, 7, 14, 5, 9);
    h.date_arrived = MakeStamp(2005, 3, 7, 14, 6, 0);
    strcpy(h.ftsc_date, "07 Mar 05  14:05:09");
    return h;
}

// An array, not a pointer, because Write takes sizeof of it to get the length including the
// closing NUL.
const char kText[] =
    "Hello,\r\rthis is a netmail of a few lines, about as long as most.\r"
    "It has a second paragraph as well.\r\rBye.\r--- Bench\r * Origin: Benchmark node (2:5020/1.7)\r"
    "\x01Via 2:5020/1 @20050307.140509 Bench 1.0\r";

bool Write(HAREA a, unsigned n) {
    XMSG h = Header(n);
    char ctrl[160];
    // The literal is split before FMPT because F is a hex digit: unsplit, "\x01F" would be read as
    // the single character 0x1F. The INTL destination uses the same n % 1000 + 2 as Header, so the
    // two agree, and n in hex makes each MSGID different.
    snprintf(ctrl, sizeof ctrl, "\x01INTL 2:5020/%u 2:5020/1\x01" "FMPT 7\x01MSGID: 2:5020/1.7 %08x\x01PID: Bench 1.0",
             n % 1000 + 2, n);
    // Message number 0 with MOPEN_CREATE adds a new message at the end of the area.
    HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
    if (!m) return false;
    uint32_t tl = sizeof kText;  // with its NUL, as Pondel writes
    // The text length and the total length are equal because the whole body goes out in this one
    // call. The control length also counts its NUL.
    int rc = MsgWriteMsg(m, 0, &h, kText, tl, tl, static_cast<uint32_t>(strlen(ctrl)) + 1, ctrl);
    MsgCloseMsg(m);
    return rc == 0;
}

/// One scan: returns the number of messages read, bytes in total.
unsigned long Scan(HAREA a, bool pondelPattern, unsigned long& bytes) {
    unsigned long count = 0;
    bytes = 0;
    std::vector<char> text, ctrl;
    // Read once before the loop, which tries each number up to it; a number that does not open is
    // skipped and not counted.
    uint32_t high = MsgGetHighMsg(a);
    for (uint32_t n = 1; n <= high; ++n) {
        if (pondelPattern) {  // Next opens and closes the message before ReadMsg opens it again
            HMSG probe = MsgOpenMsg(a, MOPEN_READ, n);
            if (!probe) continue;
            MsgCloseMsg(probe);
        }
        HMSG m = MsgOpenMsg(a, MOPEN_READ, n);
        if (!m) continue;
        uint32_t cl = MsgGetCtrlLen(m), tl = MsgGetTextLen(m);
        // One zeroed byte beyond each length keeps the buffers NUL-terminated, which
        // ConvertControlInfo relies on as it gets no length. Both vectors live outside the loop,
        // so their memory is reused from message to message.
        ctrl.assign(cl + 1, 0);
        text.assign(tl + 1, 0);
        XMSG h;
        uint32_t got = MsgReadMsg(m, &h, 0, tl, text.data(), cl, ctrl.data());
        // The converted addresses are dropped; the call is here so that its cost is part of the
        // scan time.
        NETADDR o = h.orig, d = h.dest;
        ConvertControlInfo(ctrl.data(), &o, &d);
        MsgCloseMsg(m);
        // The failure value is -1 as an unsigned number. It is tested after the close, so a failed
        // read still releases its handle.
        if (got == 0xFFFFFFFFu) continue;
        bytes += got + cl;
        ++count;
    }
    return count;
}

void Run(const char* kind, uint16_t type, const std::string& base, unsigned count) {
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, type);
    if (!a) {
        fprintf(stderr, "%s: cannot create %s (error %u)\n", kind, base.c_str(), msgapierr);
        exit(1);
    }
    // The clock starts with the area already open and is read before MsgCloseArea, so the write
    // figure leaves out both, while the scans below include opening and closing the area.
    auto t = Clock::now();
    for (unsigned n = 1; n <= count; ++n)
        if (!Write(a, n)) {
            fprintf(stderr, "%s: write %u failed (error %u)\n", kind, n, msgapierr);
            exit(1);
        }
    double w = Since(t);
    MsgCloseArea(a);
    printf("%-6s write %u messages: %.2f s, %.0f messages/s\n", kind, count, w, count / w);

    for (int pass = 1; pass <= 2; ++pass) {
        t = Clock::now();
        a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, type);
        unsigned long bytes = 0;
        unsigned long read = Scan(a, false, bytes);
        MsgCloseArea(a);
        double s = Since(t);
        printf("%-6s scan pass %d (open area, open/lengths/read/close each): %lu messages, %.1f MB, %.3f s, "
               "%.0f messages/s\n",
               kind, pass, read, bytes / 1e6, s, read / s);
    }
    // Same work as the passes above plus the extra open and close per message, so the difference
    // in time is what that probe costs.
    t = Clock::now();
    a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, type);
    unsigned long bytes = 0;
    unsigned long read = Scan(a, true, bytes);
    MsgCloseArea(a);
    double s = Since(t);
    printf("%-6s scan as Pondel's Next+ReadMsg (each message opened twice): %lu messages, %.3f s, %.0f messages/s\n",
           kind, read, s, read / s);

    // Storing one more message into the full area (open, write, close), as a single store does.
    t = Clock::now();
    const int stores = 1000;
    for (int i = 0; i < stores; ++i) {
        a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, type);
        // Numbering goes on after the first batch: with 100000 messages these are 100001 to
        // 101000.
        Write(a, count + 1 + i);
        MsgCloseArea(a);
    }
    s = Since(t);
    printf("%-6s %d single stores into the full area (open+write+close): %.3f s, %.0f stores/s\n", kind, stores, s,
           stores / s);
}

}  // namespace

int main(int argc, char** argv) {
    unsigned count = argc > 1 ? static_cast<unsigned>(atoi(argv[1])) : 100000;
    // mkdtemp replaces the X characters in place, so tmpl holds the real directory name
    // afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "msgapi-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        perror("mkdtemp");
        return 1;
    }
    Run("Squish", MSGTYPE_SQUISH | MSGTYPE_NOTH, tmpl + "/squish", count);
    Run("JAM", MSGTYPE_JAM | MSGTYPE_NOTH, tmpl + "/jam", count);
    // The second character of the extension picks the base: .sqd and .sqi belong to squish, the
    // ones with j to jam. A file that does not exist sets ec and is passed over. The sizes include
    // the 1000 single stores.
    for (const char* ext : {".sqd", ".sqi", ".jhr", ".jdt", ".jdx", ".jlr"}) {
        std::error_code ec;
        auto size = std::filesystem::file_size(tmpl + (ext[1] == 's' ? "/squish" : "/jam") + ext, ec);
        if (!ec) printf("%s: %ju bytes\n", ext, static_cast<uintmax_t>(size));
    }
    std::filesystem::remove_all(tmpl);
    return 0;
}
