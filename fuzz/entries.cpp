/*
 * Maps target names to their functions in one table, built on first use and kept until exit, so
 * the driver can look up an entry once and hold the pointer for every input.
 */
#include "entries.h"

#include <cstring>

const std::vector<FuzzEntry>& FuzzEntries() {
    static const std::vector<FuzzEntry> entries = {
        {"address", FuzzAddress},     {"attach", FuzzAttach},       {"bundle", FuzzBundle},
        {"config", FuzzConfig},       {"flowfile", FuzzFlowfile},   {"include", FuzzInclude},
        {"jam", FuzzJam},             {"message", FuzzMessage},     {"msgarea", FuzzMsgarea},
        {"msgdir", FuzzMsgdir},       {"nodeindex", FuzzNodeindex}, {"nodeline", FuzzNodeline},
        {"nodelist", FuzzNodelist},   {"packet", FuzzPacket},       {"recode", FuzzRecode},
        {"squish", FuzzSquish},       {"template", FuzzTemplate},
    };
    return entries;
}

// Names are compared exactly, case included, and the first match wins, so each must be unique.
const FuzzEntry* FindFuzzEntry(const char* name) {
    for (const FuzzEntry& e : FuzzEntries())
        if (strcmp(e.name, name) == 0) return &e;
    return nullptr;
}
