// One file of a JAM base (.jhr, .jdt, .jdx or .jlr, chosen by the first
// byte) made of the input, the others from a real base.
#include "areafile.h"
#include "entries.h"

int FuzzJam(const uint8_t* data, size_t size) { return FuzzAreaFile(BaseKind::Jam, data, size); }
