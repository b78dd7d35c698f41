#include "clock.h"

#include <array>
#include <cstring>

time_t CurrentTime() { return time(nullptr); }

bool LocalTimeOf(time_t t, struct tm& out) {
    // A few seconds asked lately (the clock, and the dates of the messages),
    // per thread, for the zone they were made in (tests change TZ).
    struct Known {
        time_t time = 0;
        struct tm tm {};
        bool valid = false;
    };
    thread_local std::array<Known, 4> known;
    thread_local size_t next = 0;
    // The zone as tzset last read it (localtime_r reads TZ only then): its
    // names and offset tell when a test changed it.
    struct Zone {
        const char* standard;
        const char* summer;
        long offset;
        int daylight;
        bool operator==(const Zone&) const = default;
    };
    thread_local Zone knownZone{};
    const Zone zoneNow{tzname[0], tzname[1], timezone, daylight};
    if (!(zoneNow == knownZone)) {
        for (Known& k : known) k.valid = false;
        knownZone = zoneNow;
    }
    for (const Known& k : known) {
        if (k.valid && k.time == t) {
            out = k.tm;
            return true;
        }
    }
    std::memset(&out, 0, sizeof out);
    if (localtime_r(&t, &out) == nullptr) return false;
    known[next] = Known{t, out, true};
    next = (next + 1) % known.size();
    return true;
}
