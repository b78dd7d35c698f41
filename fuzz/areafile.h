// One file of a Squish area or JAM base made of the input, the area's other
// files taken from a real base, read through the scanner's base class.
#pragma once
#include <cstddef>
#include <cstdint>

#include "msgbase.h"

/// The input's first byte picks the file (by its index in the kind's file
/// list), the rest are its bytes.
int FuzzAreaFile(BaseKind kind, const uint8_t* data, size_t size);
