/*
 * Decides whether an event is due from a list of entries that are either moments (ETime 0) or
 * ranges. Clock times and week days become absolute seconds counted from a given midnight or
 * Sunday, so a list built for one day or week does not serve the next. The daily and weekly Append
 * functions first split a range that wraps past the period's end. Admits then accepts the first
 * entry that fits, and an empty list admits at all times.
 */
#include "schedule.h"

#include "checkpoint.h"
#include "log.h"
#include "msgtext.h"

namespace {

uint32_t Time32(time_t t) { return static_cast<uint32_t>(t); }

// A moment is due when it lies after last and not after now: STime 1000 is admitted with last 900
// and now 1000, but no longer once last is 1000. A range ignores last and includes both its ends.
bool Admitted(const ScheduleEntry& e, uint32_t now, uint32_t last) {
    // A moment equal to the previous run's start was already due in that run:
    // counting it again would run a once-a-day event twice.
    if (e.ETime == 0) return last < e.STime && e.STime <= now;
    return e.STime <= now && now <= e.ETime;
}

// A finished entry whose end lies before its start passes the period's end:
// it becomes {start, periodEnd} and {periodStart, end}.
void AppendSplit(ScheduleList& list, const ScheduleEntry& e, time_t periodStart,
                 time_t periodEnd) {
    // Zero marks a moment, not an early end, so it must be caught before the split. In a day
    // ending at 23:59:59, the range 22:00:00 to 06:00:59 becomes 22:00:00-23:59:59 and
    // 00:00:00-06:00:59.
    if (e.ETime == 0 || e.ETime >= e.STime) {
        list.Add(e);
        return;
    }
    list.Add({e.STime, Time32(periodEnd)});
    list.Add({Time32(periodStart), e.ETime});
}

}  // namespace

std::string ScheduleList::Text() const {
    if (entries_.empty()) return "Always";
    std::string out;
    for (const ScheduleEntry& e : entries_) {
        out += '#';
        out += ScheduleTimeText(e.STime);
        if (e.ETime != 0) {
            out += '-';
            out += ScheduleTimeText(e.ETime);
        }
        out += "# ";
    }
    return out;
}

bool ScheduleList::Admits(time_t now, time_t lastTime) const {
    CheckPoint = 72001;
    if (entries_.empty()) return true;
    const uint32_t now32 = Time32(now);
    const uint32_t last32 = Time32(lastTime);
    for (const ScheduleEntry& e : entries_) {
        gLog.Line(105) << "CTime == " << static_cast<int32_t>(now32)
                       << " STime == " << static_cast<int32_t>(e.STime)
                       << " ETime == " << static_cast<int32_t>(e.ETime)
                       << " LastTime == " << static_cast<int32_t>(last32) << '\n';
        if (Admitted(e, now32, last32)) return true;
    }
    return false;
}

std::string ScheduleTimeText(uint32_t t) { return FtsDate(static_cast<time_t>(t)); }

bool CheckScheduleHour(long hour, std::string* err) {
    if (hour < 0 || hour > 23) {
        *err = "Hour should be between 00 and 23";
        return false;
    }
    return true;
}

bool CheckScheduleMinutes(long minutes, std::string* err) {
    if (minutes < 0 || minutes > 59) {
        *err = "Minutes should be between 00 and 59";
        return false;
    }
    return true;
}

int32_t ClockTime(long hour, long minutes) {
    return static_cast<int32_t>((hour * 60 + minutes) * 60);
}

bool CheckPeriod(int32_t clockTime, std::string* err) {
    if (clockTime <= 0) {
        *err = "Time of pereodical event should be between 00:01 and 23:59";
        return false;
    }
    return true;
}

bool CheckWeekDay(long day, std::string* err) {
    if (day < 0 || day > 6) {
        *err = "Day of week should be between 0 and 6";
        return false;
    }
    return true;
}

time_t WeekDayStart(time_t sunday, int day) {
    CheckPoint = 72002;
    struct tm parts {};
    if (localtime_r(&sunday, &parts) == nullptr) return sunday + static_cast<time_t>(day) * kSecondsPerDay;
    // Through the calendar, so a change of summer time inside the week keeps 00:00.
    parts.tm_mday += day;
    parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
    // With -1 mktime works out summer time for the new date itself; it also carries a tm_mday past
    // the month's end into the next month.
    parts.tm_isdst = -1;
    time_t t = mktime(&parts);
    return t == static_cast<time_t>(-1) ? sunday + static_cast<time_t>(day) * kSecondsPerDay : t;
}

ScheduleEntry DailyMoment(time_t today, int32_t clockTime) {
    return {Time32(today + clockTime), 0};
}

ScheduleEntry DailyRange(time_t today, int32_t t1, int32_t t2) {
    // The extra 59 seconds take in the whole closing minute, so 10:00 to 10:00 still covers
    // 10:00:00-10:00:59.
    return {Time32(today + t1), Time32(today + t2 + 59)};
}

ScheduleEntry WeeklyMoment(time_t sunday, int day) {
    return {Time32(WeekDayStart(sunday, day)), 0};
}

ScheduleEntry WeeklyRange(time_t sunday, int d1, int d2) {
    // The closing day counts in full, so equal days give a range of one day.
    return {Time32(WeekDayStart(sunday, d1)), Time32(WeekDayStart(sunday, d2) + kSecondsPerDay - 1)};
}

void AppendDailyEntry(ScheduleList& list, const ScheduleEntry& entry, time_t today) {
    CheckPoint = 72003;
    AppendSplit(list, entry, today, today + kSecondsPerDay - 1);
}

void AppendWeeklyEntry(ScheduleList& list, const ScheduleEntry& entry, time_t sunday) {
    CheckPoint = 72004;
    // Split at the week's end rather than at today's midnight: a range such as
    // Friday-Monday then covers both ends of the week instead of nothing.
    AppendSplit(list, entry, sunday, WeekDayStart(sunday, 6) + kSecondsPerDay - 1);
}

void AppendPeriodic(ScheduleList& list, time_t today, int32_t period) {
    CheckPoint = 72005;
    // A step of zero or less would never bring the loop to its end. A period of 7200 adds twelve
    // moments, from 00:00 to 22:00.
    if (period <= 0) return;
    for (int64_t offset = 0; offset < kSecondsPerDay; offset += period) {
        list.Add({Time32(today + offset), 0});
    }
}
