#include "clock.h"

#include <array>
#include <cstring>

time_t CurrentTime() { return time(nullptr); }

namespace {

// The zone as tzset last read it (localtime_r and mktime read TZ only
// then): its names and offset tell when a test changed it.
struct Zone {
    const char* standard;
    const char* summer;
    long offset;
    int daylight;
    bool operator==(const Zone&) const = default;
};

Zone ZoneNow() { return Zone{tzname[0], tzname[1], timezone, daylight}; }

// The last few values worked out, per key, for the zone they were made in.
template <typename Key, typename Value>
class ZoneMemo {
public:
    const Value* Find(const Key& key) {
        Forget();
        for (const Entry& e : entries_)
            if (e.valid && e.key == key) return &e.value;
        return nullptr;
    }
    const Value& Put(const Key& key, const Value& value) {
        Forget();  // working it out may have read the zone
        Entry& e = entries_[next_];
        e = Entry{key, value, true};
        next_ = (next_ + 1) % entries_.size();
        return e.value;
    }

private:
    struct Entry {
        Key key{};
        Value value{};
        bool valid = false;
    };
    // Everything goes when the zone is not the one the entries were made in.
    void Forget() {
        if (ZoneNow() == zone_) return;
        for (Entry& e : entries_) e.valid = false;
        zone_ = ZoneNow();
    }
    std::array<Entry, 4> entries_{};
    size_t next_ = 0;
    Zone zone_{};
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int mon) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return mon == 1 && IsLeap(year) ? 29 : kDays[mon];
}

time_t PlainMakeTime(int year, int mon, int mday, int hour, int min, int sec) {
    struct tm tm {};
    tm.tm_year = year;
    tm.tm_mon = mon;
    tm.tm_mday = mday;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

}  // namespace

time_t LocalMakeTime(int year, int mon, int mday, int hour, int min, int sec) {
    const bool plain = year >= 0 && year < 8000 && mon >= 0 && mon < 12 && mday >= 1 &&
                       mday <= DaysInMonth(year + 1900, mon) && hour >= 0 && hour < 24 && min >= 0 && min < 60 &&
                       sec >= 0 && sec < 60;
    if (!plain) return PlainMakeTime(year, mon, mday, hour, min, sec);  // mktime normalises the rest
    const long long day = DaysFromCivil(year + 1900LL, static_cast<unsigned>(mon + 1), static_cast<unsigned>(mday));
    // The zone's offset over a local day: the same at its first and last
    // second, or the day has a change and every time of it goes to mktime.
    struct DayOffset {
        long long offset = 0;
        bool steady = false;
    };
    thread_local ZoneMemo<long long, DayOffset> days;
    const DayOffset* found = days.Find(day);
    if (found == nullptr) {
        const time_t first = PlainMakeTime(year, mon, mday, 0, 0, 0);
        const time_t last = PlainMakeTime(year, mon, mday, 23, 59, 59);
        const long long base = day * 86400;
        DayOffset d;
        d.offset = base - static_cast<long long>(first);
        d.steady = first != static_cast<time_t>(-1) && last != static_cast<time_t>(-1) &&
                   base + 86399 - static_cast<long long>(last) == d.offset;
        found = &days.Put(day, d);
    }
    if (!found->steady) return PlainMakeTime(year, mon, mday, hour, min, sec);
    return static_cast<time_t>(day * 86400 + hour * 3600 + min * 60 + sec - found->offset);
}

bool LocalTimeOf(time_t t, struct tm& out) {
    // A few seconds asked lately (the clock, and the dates of the messages).
    thread_local ZoneMemo<time_t, struct tm> seconds;
    if (const struct tm* known = seconds.Find(t)) {
        out = *known;
        return true;
    }
    std::memset(&out, 0, sizeof out);
    if (localtime_r(&t, &out) == nullptr) return false;
    seconds.Put(t, out);
    return true;
}
