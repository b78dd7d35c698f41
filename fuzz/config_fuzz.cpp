// The configuration reader on an arbitrary file p.cfg, in a directory with
// a few files the statements may name (a base, a template, a recode table,
// a nodelist, an include file).
#include <cstdlib>

#include "config.h"
#include "configdir.h"
#include "configuration.h"
#include "entries.h"
#include "fuzzutil.h"
#include "log.h"

int FuzzConfig(const uint8_t* data, size_t size) {
    const std::string input = FuzzBytes(data, size);
    if (FillsLexerLine(input)) return -1;  // -1: not added to the corpus

    FuzzQuietLog();
    EnterConfigDir();
    FUZZ_CHECK(WriteBytes("p.cfg", input));

    Configuration config;
    (void)ReadConfig("p.cfg", config);

    gLog.Close();
    return 0;
}
