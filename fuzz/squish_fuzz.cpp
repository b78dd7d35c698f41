// One file of a Squish area (.sqd, .sqi or .sql, chosen by the first byte)
// made of the input, the others from a real area.
#include "areafile.h"
#include "entries.h"

int FuzzSquish(const uint8_t* data, size_t size) { return FuzzAreaFile(BaseKind::Squish, data, size); }
