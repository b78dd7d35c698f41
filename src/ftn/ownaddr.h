// The system's own main address and the ordered AKA list.
#pragma once
#include <vector>

#include "address.h"

class OwnAddresses {
public:
    void SetMain(const FtnAddress& a) { main_ = a; }
    const FtnAddress& Main() const { return main_; }
    /// Appends {own, mask}; logs "AddAka: own mask" at level 105.
    void AddAka(const FtnAddress& own, const FtnAddress& mask);
    /// Own AKA of the first pair whose mask equals a; the main address otherwise.
    FtnAddress For(const FtnAddress& a) const;
    /// a equals some own AKA address or the main address.
    bool Contains(const FtnAddress& a) const;

private:
    struct AkaPair {
        FtnAddress own;
        FtnAddress mask;
    };
    FtnAddress main_;
    std::vector<AkaPair> akas_;
};
