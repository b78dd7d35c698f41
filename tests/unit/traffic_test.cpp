/*
 * Checks the text record that describes a routed netmail and how such records are appended to a
 * log file. The fixture supplies a sample message and a log path in a temporary directory; the
 * tests either compare the formatted record directly or call the writer and look at the file. An
 * empty path and a path that cannot be opened are covered too.
 */
#include "traffic.h"

#include <gtest/gtest.h>


#include "ftndata.h"
#include "log.h"
#include "logcapture.h"
#include "message.h"
#include "msgtext.h"
#include "settings.h"
#include "testrun.h"
#include "testutil.h"

namespace {

class TrafficTest : public ::testing::Test {
protected:
    void SetUp() override { run_.setup.settings.trafficLog = tmp_ / "traffic.log"; }
    // The body is exactly 12 characters long, which gives "Size : 12" in the expected record.
    static Message Msg() {
        return SampleNetmail("hello", FtnAddress(2, 463, 68, 5), FtnAddress(2, 5020, 2, 0), "Twelve bytes",
                             "07 Mar 00  14:05:09");
    }
    TestRun run_;
    TempDir tmp_;
};

TEST_F(TrafficTest, DefaultRecord) {
    Message msg = Msg();
    time_t now = FtsDate("25 Oct 24  13:14:15");
    EXPECT_EQ(DefaultTrafficRecord(msg, FtnAddress(2, 5020, 2, 0), now),
              "-------------------- Packed on 25 Oct 2024 13:14:15 --------------------\n"
              "From : Sysop One, 2:463/68.5\n"
              "To   : Node Two, 2:5020/2\n"
              "Subj : hello\n"
              "Date : 07 Mar 00  14:05:09\n"
              "Size : 12\n"
              "Via  : 2:5020/2\n" +
                  std::string(72, '-') + "\n");
    msg.body.reset();
    msg.empty = true;
    // A message without a body still gets its Size line, with 0.
    std::string noBody = DefaultTrafficRecord(msg, FtnAddress(2, 5020, 0, 0), now);
    EXPECT_NE(noBody.find("\nSize : 0\nVia  : 2:5020/0\n"), std::string::npos);
}

TEST_F(TrafficTest, EachRoutedMessageAppendsOneRecord) {
    Message msg = Msg();
    WriteTrafficRecord(run_.settings().trafficLog, msg, FtnAddress(2, 5020, 2, 0));
    WriteTrafficRecord(run_.settings().trafficLog, msg, FtnAddress(2, 5020, 2, 0));
    std::string log = ReadFile(tmp_ / "traffic.log");
    size_t first = log.find("Packed on");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("Packed on", first + 1), std::string::npos);
    // The writer takes no time argument, so only lengths are compared. This relies on a record for
    // time 0 being as long as one for the current time.
    EXPECT_EQ(log.size(), 2 * DefaultTrafficRecord(msg, FtnAddress(2, 5020, 2, 0), 0).size());
}

TEST_F(TrafficTest, NoTrafficLogWritesNothing) {
    run_.setup.settings.trafficLog.clear();
    Message msg = Msg();
    WriteTrafficRecord(run_.settings().trafficLog, msg, FtnAddress(2, 5020, 2, 0));
    EXPECT_FALSE(PathExists(tmp_ / "traffic.log"));
}

TEST_F(TrafficTest, UnwritableLogIsOnlyLogged) {
    // The parent directory does not exist, so opening the log fails.
    run_.setup.settings.trafficLog = tmp_ / "no-such-dir/traffic.log";
    Message msg = Msg();
    std::string log = Logged(5, [&] { WriteTrafficRecord(run_.settings().trafficLog, msg, FtnAddress(2, 5020, 2, 0)); });
    EXPECT_EQ(log, "Unable to open file '" + run_.setup.settings.trafficLog + "'\n");
}

}  // namespace
