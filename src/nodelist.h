// Nodelist questions asked by address masks: is an address listed ("#"),
// and does it lie under a node, hub, host or region ("&").
#pragma once
#include <cstdint>

#include "address.h"

/// Key returned for an address that is not listed.
inline constexpr int32_t kNotListed = -1;

/// Brings the index up to date with the configured nodelists and loads it;
/// false stops start-up.
bool LoadIndex();
/// The index key of address, or kNotListed.
int32_t LookupAddress(const FtnAddress& address);
/// True when address lies under the node, hub, host or region that mask names.
bool IsUnder(const FtnAddress& address, const FtnAddress& mask);
