/*
 * Prepares the working directory for the configuration targets and screens out inputs with
 * overlong lines. The targets call FillsLexerLine first, then EnterConfigDir, and write their own
 * files last, because entering empties the directory.
 */
#include "configdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include "fuzzutil.h"

namespace {

constexpr size_t kLexerLine = 4095;  // bytes the lexer takes per line at most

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

// Walks the text in pieces that end at a newline or after 4095 bytes. 4094 characters and a
// newline pass; 4095 without a newline or CR do not.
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

void EnterConfigDir() {
    const std::string dir = FuzzDir() + "/cfg";
    mkdir(dir.c_str(), 0755);
    // The mkdir above fails harmlessly from the second input on; this check catches a directory
    // that is really missing.
    FUZZ_CHECK(chdir(dir.c_str()) == 0);
    EmptyDir(".");
    MakeFixtures();
}
