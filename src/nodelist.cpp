#include "nodelist.h"

// Until the compiled index is loaded nothing counts as listed.
int32_t LookupAddress(const FtnAddress& address) { return kNotListed; }

bool IsUnder(const FtnAddress& address, const FtnAddress& mask) { return false; }

bool LoadIndex() {
    // No compiled index yet: nothing is listed, so there is nothing to load.
    return true;
}
