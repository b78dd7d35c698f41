// libFuzzer's side of one target: FUZZ_TARGET names the entry (set by build.sh).
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "entries.h"
#include "fuzzutil.h"

namespace {
const FuzzEntry* gEntry = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gEntry = FindFuzzEntry(FUZZ_TARGET);
    if (gEntry == nullptr) {
        fprintf(stderr, "no fuzz entry %s\n", FUZZ_TARGET);
        abort();
    }
    // libFuzzer reports on stderr; what the program prints is noise here.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    (void)FuzzDir();  // made under $TMPDIR before the environment goes
    // %NAME% in configuration strings reads the environment: keep it small and known.
    clearenv();
    setenv("FZ", "ab", 1);
    setenv("TZ", "UTC", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return gEntry->run(data, size); }
