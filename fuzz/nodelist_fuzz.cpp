// A nodelist (or pointlist) of arbitrary bytes compiled into an index,
// the index loaded again, and questions asked of it.

#include "entries.h"
#include "fuzzinput.h"
#include "fuzzutil.h"
#include "nodelist.h"

int FuzzNodelist(const uint8_t* data, size_t size) {
    FuzzQuietLog();
    FuzzInput in(data, size);
    const int32_t zone = in.ConsumeIntegralInRange<int32_t>(0, 3);
    const bool points = in.ConsumeBool();
    const std::string list = in.ConsumeRemainingBytesAsString();
    EmptyDir(FuzzDir());
    const std::string file = FuzzDir() + "/nodelist.001";
    FUZZ_CHECK(WriteBytes(file, list));

    NodelistChecks checks;
    checks.softCheck = points;
    checks.checkPoints = points ? CheckPointsMode::Hard : CheckPointsMode::Soft;
    NodeLists lists({NodelistInfo{file, 1000, zone}}, FuzzDir() + "/pondel.ndl", checks);
    if (!lists.LoadIndex(2000)) return 0;  // the list was refused: fine
    // Asked again, the index on disk is used as it is.
    NodeLists again({NodelistInfo{file, 1000, zone}}, FuzzDir() + "/pondel.ndl", checks);
    FUZZ_CHECK(again.LoadIndex(2000));
    for (int32_t z : {1, 2, 3})
        for (int32_t net : {0, 1, 2, 5020})
            for (int32_t node : {0, 1, 2}) {
                const FtnAddress a(z, net, node, 0);
                FUZZ_CHECK(lists.LookupAddress(a) == again.LookupAddress(a));
                FUZZ_CHECK(lists.IsUnder(a, FtnAddress(z, net, 0, FtnAddress::kBelow)) ==
                           again.IsUnder(a, FtnAddress(z, net, 0, FtnAddress::kBelow)));
            }
    return 0;
}
