#include "explain.h"
int RunExplain(const Options&) { return 0; }
