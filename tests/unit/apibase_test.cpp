/*
 * Runs the same tests of MSGAPI over a Squish and a JAM base, chosen by the test parameter. Fill
 * creates an area of numbered messages and closes it, after which a test opens it and walks it
 * with Rewind and Next. The bases share one TestRun, so a setting changed by a test reaches the
 * others until it is put back.
 */
#include "apibase.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "ftndata.h"
#include "message.h"
#include "msgapi.h"
#include "settings.h"
#include "testrun.h"
#include "testutil.h"

namespace {

// One run for the file: the settings a test changes are put back by CreateMissing.
TestRun& FileRun() {
    // Built on the first call and kept until the program ends, so the station outlives the bases
    // made over it.
    static TestRun run;
    return run;
}

// Allows missing areas to be created while an object of this type lives; the destructor switches
// it off again even when an ASSERT leaves the function early.
struct CreateMissing {
    CreateMissing() { FileRun().settings().createMissingBase = true; }
    ~CreateMissing() { FileRun().settings().createMissingBase = false; }
};

// An area of n messages with subjects "S1".."Sn", made through the class.
void Fill(MSGAPI& base, const std::string& name, int n) {
    CreateMissing on;
    ASSERT_TRUE(base.Set(name, BaseMode::Receive));
    ASSERT_TRUE(base.Open());
    for (int i = 1; i <= n; ++i) {
        Message m = SampleNetmail("S" + std::to_string(i), Addr("2:5020/2"), Addr("2:5020/1"), "Body\r");
        ASSERT_TRUE(base.SaveMsg(m));
    }
    base.Close();
}

class ApiBase : public ::testing::TestWithParam<BaseKind> {
protected:
    std::string Name(const std::string& rel) const {
        // The prefix tells the kinds apart: "$" for Squish, "@" for JAM. The / binds tighter than
        // the +, so the prefix goes before the full path.
        return (GetParam() == BaseKind::Squish ? "$" : "@") + dir_ / rel;
    }
    TempDir dir_;
};

TEST_P(ApiBase, SetNeedsPrefixAndAnAreaOrCreateMissingBase) {
    MSGAPI base(GetParam(), FileRun().station);
    EXPECT_FALSE(base.Set(dir_ / "net", BaseMode::Scan));
    // The prefix is right here, but the area does not exist and creation is off; a refused Set
    // leaves the base name empty.
    EXPECT_FALSE(base.Set(Name("net"), BaseMode::Scan));
    EXPECT_TRUE(base.BaseName().empty());
    CreateMissing on;
    EXPECT_TRUE(base.Set(Name("net"), BaseMode::Scan));
    EXPECT_EQ(base.BaseName(), Name("net"));
    ASSERT_TRUE(base.Open());
    EXPECT_FALSE(base.Rewind());  // empty
    EXPECT_FALSE(base.Next());
}

TEST_P(ApiBase, MessageNameShowsOrdinalAndNumberInOneBuffer) {
    MSGAPI base(GetParam(), FileRun().station);
    Fill(base, Name("net"), 7);
    ASSERT_TRUE(base.Open());
    ASSERT_TRUE(base.Rewind());
    const std::string& first = base.MessageName();
    EXPECT_EQ(first, Name("net") + "#1(1)");
    ASSERT_TRUE(base.DeleteMsg());
    ASSERT_TRUE(base.Next());
    const std::string& second = base.MessageName();
    // The name is returned by reference to a buffer that the next call overwrites, so a caller
    // that needs the old text must copy it.
    EXPECT_EQ(&first, &second);
    // The first number counts the messages visited, the second is the place in the base. With
    // message 1 deleted, S2 is the second visited but now number 1, hence "#2(1)".
    EXPECT_EQ(second, Name("net") + "#2(1)");
    Message m;
    ASSERT_TRUE(base.ReadMsg(m));
    EXPECT_STREQ(m.subject, "S2");
    base.Close();
}

TEST_P(ApiBase, SaveIntoAnotherBaseKeepsThePosition) {
    MSGAPI scanned(GetParam(), FileRun().station), target(GetParam(), FileRun().station);
    Fill(scanned, Name("net"), 3);
    // A count of 0 creates an empty area to save into.
    Fill(target, Name("out"), 0);
    ASSERT_TRUE(scanned.Open());
    ASSERT_TRUE(scanned.Rewind());
    ASSERT_TRUE(scanned.Next());
    Message m;
    ASSERT_TRUE(scanned.ReadMsg(m));
    ASSERT_TRUE(target.Open());
    ASSERT_TRUE(target.SaveMsg(m));
    target.Close();
    // Saving into target must not disturb the walk through scanned: it still stands on message 2
    // and can read it again.
    EXPECT_EQ(scanned.Current(), 2u);
    EXPECT_FALSE(scanned.CurrentGone());
    ASSERT_TRUE(scanned.ReadMsg(m));
    EXPECT_STREQ(m.subject, "S2");
    scanned.Close();
}

TEST_P(ApiBase, ReadWithoutAMessageIsBadNotLocked) {
    MSGAPI base(GetParam(), FileRun().station);
    Fill(base, Name("net"), 1);
    Message m;
    // Sets a stale error first: a read without a message must reset errno to 0, or its caller
    // could take the failure for a locked base.
    errno = EACCES;
    EXPECT_FALSE(base.ReadMsg(m));  // not open
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(base.CurrentGone());
    EXPECT_FALSE(base.RewriteMsg(m));
    EXPECT_FALSE(base.DeleteMsg());
    std::string block = "x";
    EXPECT_FALSE(base.ReadRaw(block));
    // A failed ReadRaw empties the block instead of leaving the caller's old content in it.
    EXPECT_TRUE(block.empty());
    EXPECT_FALSE(base.WriteRaw("x"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ApiBase, ::testing::Values(BaseKind::Squish, BaseKind::Jam),
                         [](const auto& info) { return info.param == BaseKind::Squish ? "Squish" : "Jam"; });

}  // namespace
