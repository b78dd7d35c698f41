// The system's own main address and the ordered AKA list.
#pragma once
#include "address.h"

void SetMainAddress(const FtnAddress& a);
const FtnAddress& MainAddress();
/// Appends {own, mask}; logs "AddAka: own mask" at level 105.
void AddAka(const FtnAddress& own, const FtnAddress& mask);
/// Own AKA of the first pair whose mask equals a; the main address otherwise.
FtnAddress OwnAddressFor(const FtnAddress& a);
/// a equals some own AKA address or the main address.
bool IsOwnAddress(const FtnAddress& a);
void ClearAkas();
