#include "deferredunlinks.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "testutil.h"

namespace {

class DeferredUnlinksTest : public ::testing::Test {
protected:
    std::string File(const std::string& name) {
        const std::string path = tmp_.path() + "/" + name;
        WriteFile(path, "x");
        return path;
    }
    TempDir tmp_;
};

// A batch started while the one before still runs deletes after it: both
// batches' files go, in order, and the failures of both come back.
TEST_F(DeferredUnlinksTest, BatchesStartedBackToBackAllDelete) {
    DeferredUnlinks later;
    const int fd = open(File("bundle").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<std::string> files;
    for (int batch = 0; batch < 3; ++batch) {
        for (int i = 0; i < 200; ++i) {
            files.push_back(File(std::to_string(batch) + "-" + std::to_string(i) + ".msg"));
            later.Add(files.back());
        }
        later.Add(tmp_.path() + "/gone" + std::to_string(batch));
        EXPECT_EQ(later.Start({fd}, {tmp_.path()}), static_cast<uint64_t>(batch + 1));
    }
    bool syncFailed = true;
    const auto failed = later.Wait(&syncFailed);
    EXPECT_FALSE(syncFailed);
    EXPECT_EQ(later.Done(), 3u);
    EXPECT_TRUE(later.Idle());
    ASSERT_EQ(failed.size(), 3u);
    for (int batch = 0; batch < 3; ++batch) {
        EXPECT_EQ(failed[batch].first, tmp_.path() + "/gone" + std::to_string(batch));
        EXPECT_EQ(failed[batch].second, ENOENT);
    }
    for (const std::string& file : files) EXPECT_FALSE(PathExists(file)) << file;
    close(fd);
}

// Once a sync fails nothing more is deleted: not that batch's files, nor
// those of a batch started after it, whose own sync went well.
TEST_F(DeferredUnlinksTest, AFailedSyncKeepsThatBatchAndTheNext) {
    DeferredUnlinks later;
    const int fd = open(File("bundle").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string first = File("1.msg"), second = File("2.msg");
    later.Add(first);
    later.Start({-1}, {});  // a descriptor no sync accepts
    later.Add(second);
    later.Start({fd}, {});
    bool syncFailed = false;
    EXPECT_TRUE(later.Wait(&syncFailed).empty());
    EXPECT_TRUE(syncFailed);
    EXPECT_EQ(later.Done(), 0u);
    EXPECT_TRUE(PathExists(first));
    EXPECT_TRUE(PathExists(second));
    close(fd);
}

TEST_F(DeferredUnlinksTest, NothingToDoStartsNoBatch) {
    DeferredUnlinks later;
    EXPECT_EQ(later.Start({}, {}), 0u);
    EXPECT_TRUE(later.Idle());
    bool syncFailed = true;
    EXPECT_TRUE(later.Wait(&syncFailed).empty());
    EXPECT_FALSE(syncFailed);
}

}  // namespace
