// Route and Poll called directly: a base whose deletion fails, and the
// routed-via text the message keeps after Route.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "action.h"
#include "actions.h"
#include "log.h"
#include "message.h"
#include "msgbase.h"
#include "outbound.h"
#include "ownaddr.h"
#include "scandir.h"
#include "settings.h"
#include "nullbase.h"
#include "testrun.h"
#include "testutil.h"

namespace {

// A base that only counts deletions and may refuse them.
class FakeBase : public NullBase {
public:
    explicit FakeBase(bool deletes) : deletes_(deletes) {}
    // The call is counted before the result is chosen, so a refused deletion shows up in
    // deleteCalls too.
    bool DeleteMsg() override {
        ++deleteCalls;
        return deletes_;
    }
    const std::string& MessageName() override { return name_; }
    int deleteCalls = 0;

private:
    bool deletes_;
    std::string name_ = "fake/7.msg";
};

class RouteAction : public ::testing::Test {
protected:
    void SetUp() override {
        run_.setup.addresses.SetMain(FtnAddress(2, 5020, 1, 0));
        run_.setup.settings.outbound = dir_ / "out";
        run_.setup.settings.trafficLog = dir_ / "traffic.log";
        // With this mode a successful route goes on to delete the message, which is the step
        // FakeBase can refuse.
        run_.setup.settings.killRoutedMessage = KillRoutedMode::Always;
        gLog.Open(dir_ / "pondel.log");
        gLog.SetLevel(2);
        before_.hook = RouteHook::BeforeRoute;
        after_.hook = RouteHook::AfterRoute;
        msg_.fromAddr = FtnAddress(2, 5020, 1, 0);
        msg_.toAddr = FtnAddress(2, 345, 6, 7);
        msg_.SetSubject("direct");
        msg_.SetBody("text\r");
    }
    void TearDown() override {
        // The log is global, so it is closed here, before the fixture's members and with them the
        // temporary directory are destroyed.
        gLog.Close();
    }
    // Builds the Route action under test. The reference points into action_ and is good until the
    // next call, which replaces the object. The two sections are optional and stay owned by the
    // fixture.
    Action& RouteTo(const std::string& address, ScanDir* before = nullptr, ScanDir* after = nullptr) {
        action_ = std::make_unique<Action>(&own_, before, after);
        action_->kind = ActionKind::Route;
        action_->address.ParseText(address);
        // An address text without a point means the node itself, so the point becomes 0.
        if (action_->address.point == FtnAddress::kNotGiven) action_->address.point = 0;
        return *action_;
    }
    std::string Log() const { return ReadFile(dir_ / "pondel.log"); }

    TestRun run_;
    TempDir dir_;
    ScanDir own_, before_, after_;
    std::unique_ptr<Action> action_;
    Message msg_;
};

}  // namespace

TEST_F(RouteAction, FailedDeletionStopsAfterTheMessageWasRouted) {
    FakeBase base(false);
    // "%.0" takes the destination 2:345/6.7 but sets the point to 0, so the message goes to
    // 2:345/6. Net 345 is 0x0159 and node 6 is 0x0006, which gives the file name 01590006.out.
    EXPECT_FALSE(DoRoute(run_.context, RouteTo("%.0"), msg_, base));
    EXPECT_EQ(base.deleteCalls, 1);
    EXPECT_TRUE(PathExists(dir_ / "out/01590006.out"));
    EXPECT_NE(ReadFile(dir_ / "traffic.log").find("Via  : 2:345/6\n"), std::string::npos);
    EXPECT_NE(Log().find("Error deleting message fake/7.msg\n"), std::string::npos) << Log();
}

struct ViaTextCase {
    const char* name;
    bool before, after, busy;
    const char* routedVia;
};

class RoutedViaText : public RouteAction, public ::testing::WithParamInterface<ViaTextCase> {};

// Running a section clears routedVia, even though before_ and after_ have no groups. In
// AfterOnlyBusy the route does not take place, so the after section does not run and the text
// stays.
TEST_P(RoutedViaText, KeptOnlyWhenNoSectionRan) {
    const ViaTextCase& c = GetParam();
    if (c.busy) {
        // A busy flag for point 7 is put in place beforehand. DoRoute then returns true but leaves
        // the message undeleted.
        std::filesystem::create_directories(dir_ / "out/01590006.pnt");
        WriteFile(dir_ / "out/01590006.pnt/00000007.bsy", "");
    }
    FakeBase base(true);
    EXPECT_TRUE(DoRoute(run_.context, RouteTo("%", c.before ? &before_ : nullptr, c.after ? &after_ : nullptr), msg_, base));
    EXPECT_STREQ(msg_.routedVia, c.routedVia);
    EXPECT_EQ(base.deleteCalls, c.busy ? 0 : 1);
}

// The lambda names each test after its case, so a failure reads as "AfterOnlyBusy" and not as a
// number.
INSTANTIATE_TEST_SUITE_P(
    RouteSections, RoutedViaText,
    ::testing::Values(ViaTextCase{"None", false, false, false, "2:345/6.7"},
                      ViaTextCase{"NoneBusy", false, false, true, "2:345/6.7"},
                      ViaTextCase{"BeforeOnly", true, false, false, ""},
                      ViaTextCase{"AfterOnly", false, true, false, ""},
                      ViaTextCase{"AfterOnlyBusy", false, true, true, "2:345/6.7"},
                      ViaTextCase{"Both", true, true, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });
