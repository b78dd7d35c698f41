/*
 * Chooses which own address stands for a given one: the pairs are tried in the order they were
 * added, the first matching mask wins, and without a match the main address serves.
 */
#include "ownaddr.h"

#include "checkpoint.h"
#include "log.h"

void OwnAddresses::AddAka(const FtnAddress& own, const FtnAddress& mask) {
    CheckPoint = 24001;
    akas_.push_back({own, mask});
    gLog.Line(105) << "AddAka: " << own << ' ' << mask << '\n';
}

FtnAddress OwnAddresses::For(const FtnAddress& a) const {
    CheckPoint = 24002;
    for (const AkaPair& pair : akas_) {
        if (pair.mask == a) return pair.own;
    }
    return main_;
}

bool OwnAddresses::Contains(const FtnAddress& a) const {
    CheckPoint = 24003;
    for (const AkaPair& pair : akas_) {
        if (pair.own == a) return true;
    }
    return main_ == a;
}
