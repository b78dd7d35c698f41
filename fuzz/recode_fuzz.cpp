// The Recode table reader on an arbitrary file.
#include "entries.h"
#include "fuzzutil.h"
#include "recode.h"

int FuzzRecode(const uint8_t* data, size_t size) {
    const std::string name = FuzzDir() + "/table.rec";
    FUZZ_CHECK(WriteBytes(name, FuzzBytes(data, size)));
    RecodeTable table;
    table.fill(0x55);
    std::string error;
    const bool ok = ReadRecodeTable(name, table, &error);
    if (ok) {
        FUZZ_CHECK(error.empty());
        FUZZ_CHECK(table[0] == 0);  // a zero character is never mapped
    } else {
        // A refused table leaves the identity behind and says why.
        const bool lineError = error.rfind(name + ": Error in line ", 0) == 0 && error.back() == '.';
        FUZZ_CHECK(lineError || error == "Char map table \"" + name + "\" is big");
        for (size_t i = 0; i < table.size(); ++i) FUZZ_CHECK(table[i] == i);
    }
    return 0;
}
