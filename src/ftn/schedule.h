// Time schedules of ScanDirs and actions: {STime, ETime} entries made when
// the configuration is read, tested against the clock at run time.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct ScheduleEntry {
    uint32_t STime = 0;
    uint32_t ETime = 0;  // 0: a single moment; otherwise the last second of the window
};

class ScheduleList {
public:
    void Add(const ScheduleEntry& entry) { entries_.push_back(entry); }
    bool Empty() const { return entries_.empty(); }
    size_t Size() const { return entries_.size(); }
    const std::vector<ScheduleEntry>& Entries() const { return entries_; }
    const ScheduleEntry& operator[](size_t i) const { return entries_[i]; }

    /// Dump text: "#start# " or "#start-end# " for each entry, "Always" when empty.
    std::string Text() const;
    /// True when empty or one entry admits now, given the previous run's start.
    bool Admits(time_t now, time_t lastTime) const;

private:
    std::vector<ScheduleEntry> entries_;
};

/// Local time in the stored-message date form "06 Mar 24  10:00:00".
std::string ScheduleTimeText(uint32_t t);

// ---- Making entries (the grammar calls these) ----
// today = local 00:00 of the day the configuration is read (DayStart()),
// sunday = local 00:00 of that week's Sunday (DayStart(0)).
// The Check* functions return true when fine, else false with *err set to the
// configuration error text.

inline constexpr int32_t kSecondsPerDay = 86400;

/// "Hour should be between 00 and 23" unless 0..23; checked as soon as the hour is read.
bool CheckScheduleHour(long hour, std::string* err);
/// "Minutes should be between 00 and 59" unless 0..59.
bool CheckScheduleMinutes(long minutes, std::string* err);
/// Seconds from midnight of hour:minutes (both already checked).
int32_t ClockTime(long hour, long minutes);
/// "Time of pereodical event should be between 00:01 and 23:59" for a zero period.
bool CheckPeriod(int32_t clockTime, std::string* err);
/// "Day of week should be between 0 and 6" unless 0..6.
bool CheckWeekDay(long day, std::string* err);

/// Local 00:00 of weekday day (0 = Sunday) in sunday's week.
time_t WeekDayStart(time_t sunday, int day);

/// "Daily" alone: {today, 0}.  "Weekly" alone: WeeklyMoment(sunday, 0).
ScheduleEntry DailyMoment(time_t today, int32_t clockTime);
/// {today + t1, today + t2 + 59}; may pass midnight (end before start).
ScheduleEntry DailyRange(time_t today, int32_t t1, int32_t t2);
ScheduleEntry WeeklyMoment(time_t sunday, int day);
/// {00:00 of d1, 00:00 of d2 + 86399}; may pass the week's end.
ScheduleEntry WeeklyRange(time_t sunday, int d1, int d2);

/// Appends a finished daily entry; one passing midnight becomes
/// {start, today 23:59:59} and {today 00:00, end}.
void AppendDailyEntry(ScheduleList& list, const ScheduleEntry& entry, time_t today);
/// Appends a finished weekly entry; one passing the week's end becomes
/// {start, Saturday 23:59:59} and {Sunday 00:00, end}.
void AppendWeeklyEntry(ScheduleList& list, const ScheduleEntry& entry, time_t sunday);
/// "p.T": moments today 00:00, +T, +2T ... before tomorrow 00:00 (period already checked).
void AppendPeriodic(ScheduleList& list, time_t today, int32_t period);
