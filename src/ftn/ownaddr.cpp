#include "ownaddr.h"

#include <vector>

#include "checkpoint.h"
#include "log.h"

namespace {

struct AkaPair {
    FtnAddress own;
    FtnAddress mask;
};

FtnAddress gMainAddress;
std::vector<AkaPair> gAkas;

}  // namespace

void SetMainAddress(const FtnAddress& a) { gMainAddress = a; }

const FtnAddress& MainAddress() { return gMainAddress; }

void AddAka(const FtnAddress& own, const FtnAddress& mask) {
    CheckPoint = 24001;
    gAkas.push_back({own, mask});
    gLog.Line(105) << "AddAka: " << own << ' ' << mask << '\n';
}

FtnAddress OwnAddressFor(const FtnAddress& a) {
    CheckPoint = 24002;
    for (const AkaPair& pair : gAkas) {
        if (pair.mask == a) return pair.own;
    }
    return gMainAddress;
}

bool IsOwnAddress(const FtnAddress& a) {
    CheckPoint = 24003;
    for (const AkaPair& pair : gAkas) {
        if (pair.own == a) return true;
    }
    return gMainAddress == a;
}

void ClearAkas() { gAkas.clear(); }
