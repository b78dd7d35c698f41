/*
 * Exercises the file and process helpers against a real disk and a real shell. The fixture gives
 * each test its own temporary directory, and paths are built under it, so tests share no files.
 * Names that differ only in case are the recurring theme: lookup, listing and exclusive creation
 * are each tried with a spelling other than the one on disk.
 */
#include "platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <unistd.h>

#include "testutil.h"

namespace fs = std::filesystem;

namespace {

class PlatformTest : public ::testing::Test {
protected:
    std::string P(const std::string& name) const { return dir_ / name; }
    void Touch(const std::string& name) const { WriteFile(P(name), "x"); }

    TempDir dir_;
};

TEST(NativePathTest, BackslashesBecomeSlashes) {
    EXPECT_EQ(NativePath("C:\\FIDO\\OUT\\"), "C:/FIDO/OUT/");
    EXPECT_EQ(NativePath("a/b\\c"), "a/b/c");
    EXPECT_EQ(NativePath(""), "");
}

TEST_F(PlatformTest, FindOnDiskIgnoresCase) {
    fs::create_directory(P("a"));
    Touch("a/b.msg");
    EXPECT_EQ(FindOnDisk(P("A/B.MSG")), P("a/b.msg"));
    EXPECT_EQ(FindOnDisk(dir_.path() + "\\A\\b.Msg"), P("a/b.msg"));
    EXPECT_EQ(FindOnDisk(P("a/b.msg")), P("a/b.msg"));
    // No match: the found prefix and the rest as given.
    EXPECT_EQ(FindOnDisk(P("A/NEW/1.MSG")), P("a/NEW/1.MSG"));
    EXPECT_EQ(FindOnDisk(P("A/")), P("a/"));
}

TEST_F(PlatformTest, FindOnDiskPrefersTheExactName) {
    // Both files must exist side by side, so this test needs a file system that tells upper from
    // lower case.
    Touch("x.pkt");
    Touch("X.PKT");
    EXPECT_EQ(FindOnDisk(P("x.pkt")), P("x.pkt"));
    EXPECT_EQ(FindOnDisk(P("X.PKT")), P("X.PKT"));
    // No file has this exact spelling, so byte order decides: 'X' (0x58) sorts before 'x' (0x78).
    EXPECT_EQ(FindOnDisk(P("x.PKT")), P("X.PKT"));  // smallest of the case variants
}

TEST_F(PlatformTest, ListDirectoryMatchesWithoutCase) {
    Touch("1.msg");
    Touch("22.MSG");
    Touch("readme.txt");
    fs::create_directory(P("Sub.msg"));
    // The entry already present must survive, because ListDirectory appends to the vector. The
    // comparison below also fixes the order of the names.
    std::vector<std::string> names = {"kept"};
    ASSERT_TRUE(ListDirectory(dir_.path(), "*.MSG", names));
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "1.msg", "22.MSG", "Sub.msg"}));
    names.clear();
    ASSERT_TRUE(ListDirectory(dir_.path(), "*", names));
    EXPECT_EQ(names.size(), 4u);  // no "." or ".."
    EXPECT_FALSE(ListDirectory(P("missing"), "*", names));
}

TEST_F(PlatformTest, FileStatusAndTimes) {
    Touch("f.txt");
    fs::create_directory(P("d"));
    EXPECT_TRUE(FileExists(P("f.txt")));
    EXPECT_FALSE(FileExists(P("g.txt")));
    EXPECT_TRUE(IsDirectory(P("d")));
    EXPECT_FALSE(IsDirectory(P("f.txt")));
    long long size = -1;
    ASSERT_TRUE(FileSize(P("f.txt"), size));
    EXPECT_EQ(size, 1);
    // The two times differ so that reading back 1100000000 proves the third argument is the
    // modification time.
    ASSERT_TRUE(SetFileTimes(P("f.txt"), 1000000000, 1100000000));
    time_t mtime = 0;
    ASSERT_TRUE(FileModTime(P("f.txt"), mtime));
    EXPECT_EQ(mtime, 1100000000);
    EXPECT_FALSE(FileModTime(P("g.txt"), mtime));
    EXPECT_FALSE(SetFileTimes(P("g.txt"), 0, 0));
}

TEST_F(PlatformTest, CreateExclusiveRefusesExistingNames) {
    int err = 0;
    int fd = CreateExclusive(P("node.bsy"), 0644, &err);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(CreateExclusive(P("node.bsy"), 0644, &err), -1);
    EXPECT_EQ(err, EEXIST);
    // Cleared so that the EEXIST checked below cannot be left over from the call before.
    err = 0;
    EXPECT_EQ(CreateExclusive(P("NODE.BSY"), 0644, &err), -1);  // same name in another case
    EXPECT_EQ(err, EEXIST);
    EXPECT_FALSE(fs::exists(P("NODE.BSY")));
}

TEST(RunCommandTest, ExitStatus) {
    EXPECT_EQ(RunCommand("exit 0"), 0);
    EXPECT_EQ(RunCommand("exit 7"), 7);
    EXPECT_EQ(RunCommand("true && test \"$((2+3))\" = 5"), 0);
    // The shell kills itself with signal 15, which is reported as 128 + 15 = 143.
    EXPECT_EQ(RunCommand("kill -TERM $$"), 128 + 15);
}

}  // namespace
