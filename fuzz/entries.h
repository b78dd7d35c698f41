// The fuzz targets' entry code, one function per reader of outside input.
// The libFuzzer driver (driver.cpp) runs one of them; the unit tests replay
// the kept inputs through the same functions. A function returns -1 for an
// input it leaves out (libFuzzer does not add it to the corpus), else 0; a
// failed check aborts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

int FuzzAddress(const uint8_t* data, size_t size);
int FuzzAttach(const uint8_t* data, size_t size);
int FuzzBundle(const uint8_t* data, size_t size);
int FuzzConfig(const uint8_t* data, size_t size);
int FuzzFlowfile(const uint8_t* data, size_t size);
int FuzzInclude(const uint8_t* data, size_t size);
int FuzzJam(const uint8_t* data, size_t size);
int FuzzMessage(const uint8_t* data, size_t size);
int FuzzMsgarea(const uint8_t* data, size_t size);
int FuzzMsgdir(const uint8_t* data, size_t size);
int FuzzNodeindex(const uint8_t* data, size_t size);
int FuzzNodeline(const uint8_t* data, size_t size);
int FuzzNodelist(const uint8_t* data, size_t size);
int FuzzPacket(const uint8_t* data, size_t size);
int FuzzRecode(const uint8_t* data, size_t size);
int FuzzSquish(const uint8_t* data, size_t size);
int FuzzTemplate(const uint8_t* data, size_t size);

struct FuzzEntry {
    const char* name;  // the target: fuzz/NAME_fuzz.cpp, fuzz/corpus/NAME/
    int (*run)(const uint8_t* data, size_t size);
};

const std::vector<FuzzEntry>& FuzzEntries();
/// The entry named name; null when there is none.
const FuzzEntry* FindFuzzEntry(const char* name);
