// An index file of arbitrary bytes loaded for a small nodelist it claims to
// belong to: read as it is when its records match, rebuilt otherwise; the
// loaded tree is asked questions.
#include <unistd.h>

#include "entries.h"
#include "fuzzutil.h"
#include "nodelist.h"

namespace {
const char kNodelist[] =
    "Zone,2,Europe,Somewhere,Sysop,-Unpublished-,300,CM\r\n"
    "Host,5020,Moscow,Moscow,Sysop,-Unpublished-,300,CM\r\n"
    "Hub,100,Hub,Moscow,Sysop,-Unpublished-,300,CM\r\n"
    ",101,Node,Moscow,Sysop,-Unpublished-,300,CM\r\n";
}  // namespace

int FuzzNodeindex(const uint8_t* data, size_t size) {
    FuzzQuietLog();
    EmptyDir(FuzzDir());
    // The index records the nodelist's name as given: relative, the same in every process.
    FUZZ_CHECK(chdir(FuzzDir().c_str()) == 0);
    FUZZ_CHECK(WriteBytes("NODELIST.001", kNodelist));
    FUZZ_CHECK(WriteBytes("pondel.ndl", FuzzBytes(data, size)));
    NodelistChecks checks;
    checks.checkPoints = CheckPointsMode::Soft;
    NodeLists lists({NodelistInfo{"NODELIST.001", 1000, 0}}, "pondel.ndl", checks);
    if (!lists.LoadIndex(2000)) return 0;
    for (int32_t net : {0, 2, 5020})
        for (int32_t node : {0, 100, 101, 102}) {
            const FtnAddress a(2, net, node, 0);
            lists.LookupAddress(a);
            lists.IsUnder(a, FtnAddress(2, net, 100, FtnAddress::kBelow));
            lists.IsUnder(a, FtnAddress(2, FtnAddress::kBelow, 0, 0));
        }
    return 0;
}
