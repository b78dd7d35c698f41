// The configuration reader on an arbitrary file p.cfg, in a directory with
// a few files the statements may name (a base, a template, a recode table,
// a nodelist, an include file).
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "configuration.h"
#include "fuzzutil.h"
#include "log.h"

namespace {

constexpr size_t kLexerLine = 4095;  // bytes the lexer takes per line at most

// A line that fills the lexer's whole buffer can hold a string whose text
// outgrows the string buffer; the lexer then ends the program on purpose
// ("Internal error #1", exit 255). Such input is left out here.
bool FillsLexerLine(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t n = 0;
        bool newline = false;
        bool cr = false;
        while (n < kLexerLine && pos + n < text.size()) {
            char c = text[pos + n++];
            if (c == '\r') cr = true;
            if (c == '\n') {
                newline = true;
                break;
            }
        }
        if (n == kLexerLine && !newline && !cr) return true;
        pos += n;
    }
    return false;
}

void MakeFixtures() {
    mkdir("net", 0755);
    mkdir("personal", 0755);
    mkdir("out", 0755);
    mkdir("nl", 0755);
    WriteBytes("net/1.msg", std::string(190, '\0') + "Hello\r");
    WriteBytes("tpl", "Hello @FromName\n@MsgBody\n");
    WriteBytes("rec.tbl", "0x80 0x41\n# comment\n130 66\n");
    WriteBytes("nl/nodelist.001", ";A test\r\nZone,2,Z2,Place,Sysop,-Unpublished-,300,CM\r\n"
                                  "Host,5020,Net,Place,Sysop,-Unpublished-,300,CM\r\n"
                                  ",1,Node,Place,Sysop,-Unpublished-,300,CM\r\n");
    WriteBytes("inc.cfg", "LoopStr: \"2:5020/1\"\nSysopName: \"Inc\"\n");
    WriteBytes("ts", "");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzQuietLog();
    const std::string dir = FuzzDir() + "/cfg";
    mkdir(dir.c_str(), 0755);
    if (chdir(dir.c_str()) != 0) abort();
    // %NAME% in strings reads the environment: keep it small and known.
    clearenv();
    setenv("FZ", "ab", 1);
    setenv("TZ", "UTC", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = FuzzBytes(data, size);
    if (FillsLexerLine(input)) return -1;  // -1: not added to the corpus

    FuzzQuietLog();
    EmptyDir(".");
    MakeFixtures();
    if (!WriteBytes("p.cfg", input)) abort();

    Configuration config;
    (void)ReadConfig("p.cfg", config);

    gLog.Close();
    return 0;
}
