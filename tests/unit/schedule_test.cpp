/*
 * Checks how daily, periodic and weekly settings turn into entries of a ScheduleList, and how that
 * list then decides whether a run is due. An entry is a start and an end time, where an end of 0
 * marks a single moment instead of a window. The expected times are days of one fixed week in
 * March 2024, while the last tests fill their lists by hand.
 */
#include <gtest/gtest.h>

#include "schedule.h"
#include "testutil.h"

namespace {

// Local midnight of Sunday 3 March 2024 (no summer-time change that week in
// the usual zones) and its days.
const time_t kSunday = LocalTime(2024, 3, 3);
const time_t kToday = LocalTime(2024, 3, 6);  // Wednesday

// The day is a day of the month: weekday n of the test week, with Sunday as 0, is At(3 + n, 0).
uint32_t At(int day, int hour, int minute = 0, int second = 0) {
    return static_cast<uint32_t>(LocalTime(2024, 3, day, hour, minute, second));
}

}  // namespace

TEST(Schedule, DailyRangeOverMidnightSplitsIntoTwoEntries) {
    ScheduleList list;
    // The end lies before the start, so the range is cut at midnight and both pieces stay on 6
    // March. The end minute counts in full, hence 01:00:59.
    AppendDailyEntry(list, DailyRange(kToday, ClockTime(23, 0), ClockTime(1, 0)), kToday);
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_EQ(list[0].STime, At(6, 23));
    EXPECT_EQ(list[0].ETime, At(6, 23, 59, 59));
    EXPECT_EQ(list[1].STime, At(6, 0));
    EXPECT_EQ(list[1].ETime, At(6, 1, 0, 59));
}

TEST(Schedule, DailyMomentsAndPlainRange) {
    ScheduleList list;
    AppendDailyEntry(list, DailyMoment(kToday, 0), kToday);  // "Daily" alone
    AppendDailyEntry(list, DailyMoment(kToday, ClockTime(10, 30)), kToday);
    AppendDailyEntry(list, DailyRange(kToday, ClockTime(10, 0), ClockTime(12, 0)), kToday);
    ASSERT_EQ(list.Size(), 3u);
    EXPECT_EQ(list[0].STime, At(6, 0));
    EXPECT_EQ(list[0].ETime, 0u);
    EXPECT_EQ(list[1].STime, At(6, 10, 30));
    EXPECT_EQ(list[1].ETime, 0u);
    EXPECT_EQ(list[2].STime, At(6, 10));
    EXPECT_EQ(list[2].ETime, At(6, 12, 0, 59));
}

TEST(Schedule, PeriodicSixHoursGivesFourMoments) {
    ScheduleList list;
    // Steps run from midnight and stop before the next one: 0, 6, 12 and 18 hours, but not 24.
    AppendPeriodic(list, kToday, ClockTime(6, 0));
    ASSERT_EQ(list.Size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i].STime, At(6, static_cast<int>(i) * 6));
        EXPECT_EQ(list[i].ETime, 0u);
    }
    ScheduleList odd;
    AppendPeriodic(odd, kToday, ClockTime(23, 59));
    EXPECT_EQ(odd.Size(), 2u);  // 00:00 and 23:59
}

TEST(Schedule, WeeklyMomentsAndRanges) {
    ScheduleList list;
    AppendWeeklyEntry(list, WeeklyMoment(kSunday, 0), kSunday);  // "Weekly" alone
    AppendWeeklyEntry(list, WeeklyMoment(kSunday, 3), kSunday);
    AppendWeeklyEntry(list, WeeklyRange(kSunday, 1, 5), kSunday);
    ASSERT_EQ(list.Size(), 3u);
    EXPECT_EQ(list[0].STime, At(3, 0));
    EXPECT_EQ(list[1].STime, At(6, 0));
    EXPECT_EQ(list[1].ETime, 0u);
    EXPECT_EQ(list[2].STime, At(4, 0));
    EXPECT_EQ(list[2].ETime, At(8, 23, 59, 59));
}

TEST(Schedule, WeeklyRangeOverWeekEndWrapsAtSaturday) {
    ScheduleList list;
    // Friday to Monday wraps inside the same week: 8 to 9 March, then 3 to 4 March, not the
    // following Sunday and Monday.
    AppendWeeklyEntry(list, WeeklyRange(kSunday, 5, 1), kSunday);
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_EQ(list[0].STime, At(8, 0));
    EXPECT_EQ(list[0].ETime, At(9, 23, 59, 59));
    EXPECT_EQ(list[1].STime, At(3, 0));
    EXPECT_EQ(list[1].ETime, At(4, 23, 59, 59));
}

TEST(Schedule, ValueChecks) {
    struct Case { std::string got, want; };
    const Case cases[] = {
        {CheckError(CheckScheduleHour, 0), ""},
        {CheckError(CheckScheduleHour, 23), ""},
        {CheckError(CheckScheduleHour, 24), "Hour should be between 00 and 23"},
        {CheckError(CheckScheduleMinutes, 59), ""},
        {CheckError(CheckScheduleMinutes, 60), "Minutes should be between 00 and 59"},
        {CheckError(CheckPeriod, ClockTime(0, 0)), "Time of pereodical event should be between 00:01 and 23:59"},
        {CheckError(CheckPeriod, ClockTime(0, 1)), ""},
        {CheckError(CheckWeekDay, 6), ""},
        {CheckError(CheckWeekDay, 7), "Day of week should be between 0 and 6"},
        {CheckError(CheckWeekDay, -1), "Day of week should be between 0 and 6"},
    };
    // The cases sit on both sides of each limit, such as hour 23 and hour 24.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(ClockTime(10, 30), 37800);
}

TEST(Schedule, TextOfEntries) {
    ScheduleList list;
    EXPECT_EQ(list.Text(), "Always");
    list.Add({At(5, 10), 0});
    list.Add({At(6, 23), At(6, 23, 59, 59)});
    EXPECT_EQ(list.Text(), "#05 Mar 24  10:00:00# #06 Mar 24  23:00:00-06 Mar 24  23:59:59# ");
}

TEST(Schedule, AdmitsMomentOnceAndWindowAlways) {
    ScheduleList moment;
    moment.Add({At(6, 10), 0});
    // The arguments are the present time and the time of the last run. A moment is due once it has
    // been reached, unless a run has started at or after it.
    EXPECT_FALSE(moment.Admits(At(6, 9, 59), At(5, 12)));
    EXPECT_TRUE(moment.Admits(At(6, 10, 5), At(5, 12)));
    EXPECT_FALSE(moment.Admits(At(6, 10, 10), At(6, 10, 5)));
    EXPECT_TRUE(moment.Admits(At(6, 10, 10), 0));  // "-t": as if never run
    // A run that started at the moment itself was due then; the next run skips.
    EXPECT_TRUE(moment.Admits(At(6, 10), At(6, 9, 59, 59)));
    EXPECT_FALSE(moment.Admits(At(6, 10, 30), At(6, 10)));

    ScheduleList window;
    window.Add({At(6, 10), At(6, 12, 0, 59)});
    // Inside a window an earlier run does not matter. The window lasts to 12:00:59, so 12:01:00 is
    // the first second outside it.
    EXPECT_TRUE(window.Admits(At(6, 11), At(6, 10, 30)));
    EXPECT_FALSE(window.Admits(At(6, 12, 1), At(6, 11)));
    EXPECT_TRUE(ScheduleList().Admits(At(6, 1), At(6, 0)));
}
