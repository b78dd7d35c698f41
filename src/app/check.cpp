#include "check.h"
int RunCheck(const Options&) { return 0; }
