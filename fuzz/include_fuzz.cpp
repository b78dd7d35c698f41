// The configuration lexer going into an included file made of the input
// (and back out of it): p.cfg is a fixed configuration that includes
// inc.cfg between its statements.
#include "config.h"
#include "configdir.h"
#include "configuration.h"
#include "entries.h"
#include "fuzzutil.h"
#include "log.h"

namespace {
const char kMain[] =
    "Address: 2:5020/1\n"
    "SysopName: \"Sys\"\n"
    "Outbound: \"out\"\n"
    "Include: \"inc.cfg\"\n"
    "ScanDir: \"net\"\n"
    "Mask: * * * * * *\n"
    "Action: Delete\n";
}  // namespace

int FuzzInclude(const uint8_t* data, size_t size) {
    const std::string input = FuzzBytes(data, size);
    if (FillsLexerLine(input)) return -1;
    FuzzQuietLog();
    EnterConfigDir();
    FUZZ_CHECK(WriteBytes("p.cfg", kMain));
    FUZZ_CHECK(WriteBytes("inc.cfg", input));
    Configuration config;
    (void)ReadConfig("p.cfg", config);
    gLog.Close();
    return 0;
}
