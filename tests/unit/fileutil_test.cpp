/*
 * Checks the file and text helpers: splitting paths, matching names without regard to case, local
 * day starts, copying, moving and creating files, and the exit on a failed allocation. The pure
 * functions are checked with plain tests and tables, while those that touch the disk use a fixture
 * with its own temporary directory. Cases that change a process limit or end the process run in a
 * child, and the parent judges them by exit status and by the files left behind. The log is
 * global, so the test that reopens it in this process puts its level back.
 */
#include "fileutil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "log.h"
#include "testutil.h"
#include "wildmatch.h"

namespace fs = std::filesystem;

namespace {

class FileUtilTest : public ::testing::Test {
protected:
    std::string P(const std::string& name) const { return dir_ / name; }

    TempDir dir_;
};

// hasDir and hasFile are the expected return values of DirPart and FilePart; dir and file are the
// texts they should leave in their output argument.
struct PathCase {
    const char* path;
    bool hasDir;
    const char* dir;
    bool hasFile;
    const char* file;
    const char* stripped;
};

TEST(PathPartsTest, Table) {
    const PathCase cases[] = {
        {"C:\\A\\B.TXT", true, "C:\\A\\", true, "B.TXT", "C:\\A\\B.TXT"},
        {"C:B.TXT", true, "C:", true, "B.TXT", "C:B.TXT"},
        {"B.TXT", false, "", true, "B.TXT", "B.TXT"},
        {"/a/b.txt", true, "/a/", true, "b.txt", "/a/b.txt"},
        {"a/b\\c.msg", true, "a/b\\", true, "c.msg", "a/b\\c.msg"},
        {"C:\\A\\", true, "C:\\A\\", false, "", "C:\\A"},
        {"out/", true, "out/", false, "", "out"},
        {"/", true, "/", false, "", "/"},
        {"\\", true, "\\", false, "", "\\"},
        {"", false, "", false, "", ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        // Filled beforehand to show that the output is cleared, not left alone, when the path has
        // no such part.
        std::string out = "junk";
        EXPECT_EQ(DirPart(c.path, out), c.hasDir);
        EXPECT_EQ(out, c.dir);
        out = "junk";
        EXPECT_EQ(FilePart(c.path, out), c.hasFile);
        EXPECT_EQ(out, c.file);
        EXPECT_EQ(StripTrailingSeparator(c.path), c.stripped);
    }
}

TEST(TextUtilTest, DigitsCaseAndNoCaseMatch) {
    // An empty text counts as all digits, so callers that need at least one digit must check the
    // length themselves.
    EXPECT_TRUE(AllDigits(""));
    EXPECT_TRUE(AllDigits("0123456789"));
    EXPECT_FALSE(AllDigits("12a"));
    EXPECT_TRUE(AllHexDigits("00ff12AB"));
    EXPECT_FALSE(AllHexDigits("12g"));
    std::string s = "abc.Msg";
    UpperCase(s);
    EXPECT_EQ(s, "ABC.MSG");
    EXPECT_TRUE(WildMatchNoCase("00001234.pkt", "########.PKT"));
    EXPECT_TRUE(WildMatchNoCase("0000ABCD.PKT", "*.pkt"));
    EXPECT_FALSE(WildMatchNoCase("0000abcd.pkt", "*.OUT"));
    // Both texts are cut to 511 characters before matching.
    std::string longName(511, 'a');
    // The b is character 512 and is cut off, so the text ends in a: *B fails and *A matches.
    EXPECT_FALSE(WildMatchNoCase(longName + "b", "*B"));
    EXPECT_TRUE(WildMatchNoCase(longName + "b", "*A"));
}

// Days count from 0 for Sunday within the week from Sunday to Saturday, so from a Wednesday 0 lies
// three days back and 6 three days ahead. With -1 the day itself is meant.
TEST(DayStartTest, WeekdaysFromAWednesday) {
    ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    const time_t wednesday = 1715776200;                   // Wed 15 May 2024 14:30 CEST
    EXPECT_EQ(DayStartAt(wednesday, 0), 1715464800);       // Sun 12 May 00:00
    EXPECT_EQ(DayStartAt(wednesday, -1), 1715724000);      // Wed 15 May 00:00
    EXPECT_EQ(DayStartAt(wednesday, 3), 1715724000);
    EXPECT_EQ(DayStartAt(wednesday, 6), 1715983200);       // Sat 18 May 00:00
    // That Sunday began in winter time: still its midnight, not 23:00 the day before.
    EXPECT_EQ(DayStartAt(1712138400, 0), 1711839600);      // Wed 3 Apr -> Sun 31 Mar 00:00 CET
}

// POSIX zone texts count westwards, so IST-5:30 lies east of UTC and gives 5 with the half hour
// dropped, while BRT+3 gives -3.
TEST(DayStartTest, LocalUtcOffsetInWholeHours) {
    {
        ScopedTimeZone tz("IST-5:30");
        EXPECT_EQ(LocalUtcOffset(), 5);
    }
    {
        ScopedTimeZone tz("BRT+3");
        EXPECT_EQ(LocalUtcOffset(), -3);
    }
    {
        ScopedTimeZone tz("UTC0");
        EXPECT_EQ(LocalUtcOffset(), 0);
    }
}

TEST_F(FileUtilTest, CopyAndMove) {
    std::string data;
    // A changing pattern shows blocks that are shifted or swapped, which a run of one letter would
    // hide.
    for (int i = 0; i < 10000; ++i) data += static_cast<char>('a' + i % 26);
    WriteFile(P("src.bin"), data);
    ASSERT_TRUE(CopyFile(P("copy.bin"), P("src.bin")));
    EXPECT_EQ(ReadFile(P("copy.bin")), data);

    ASSERT_TRUE(MoveFile(P("moved.bin"), P("copy.bin")));
    EXPECT_EQ(ReadFile(P("moved.bin")), data);
    EXPECT_FALSE(fs::exists(P("copy.bin")));

    EXPECT_FALSE(CopyFile(P("never.bin"), P("missing.bin")));
    EXPECT_FALSE(fs::exists(P("never.bin")));
    EXPECT_FALSE(MoveFile(P("never.bin"), P("missing.bin")));
}

// Opening the target for writing would empty the source before it was read, so both calls must
// refuse and leave the content alone.
TEST_F(FileUtilTest, CopyOntoItselfKeepsTheFile) {
    WriteFile(P("same.msg"), "keep me");
    EXPECT_FALSE(CopyFile(P("same.msg"), P("same.msg")));
    EXPECT_FALSE(MoveFile(P("same.msg"), P("same.msg")));
    EXPECT_EQ(ReadFile(P("same.msg")), "keep me");
}

// SRC.MSG has to find src.msg, and DST.MSG has to overwrite dst.msg instead of creating a second
// file beside it.
TEST_F(FileUtilTest, CopyNamesFoundWhateverTheirCase) {
    WriteFile(P("src.msg"), "new");
    WriteFile(P("dst.msg"), "old");
    ASSERT_TRUE(CopyFile(P("DST.MSG"), P("SRC.MSG")));
    EXPECT_EQ(ReadFile(P("dst.msg")), "new");
    EXPECT_FALSE(fs::exists(P("DST.MSG")));
}

TEST_F(FileUtilTest, CopyOntoFullDiskDeletesPartialTarget) {
    WriteFile(P("big.bin"), std::string(20000, 'x'));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The file size limit stands in for a full disk, in this child only.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {8192, 8192};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        bool copied = CopyFile(P("part.bin"), P("big.bin"));
        // _exit skips the exit handlers and buffered output inherited from the parent. Status 0
        // means that the copy failed and left no target; 3 above means the limit could not be set.
        _exit(copied ? 1 : (access(P("part.bin").c_str(), F_OK) == 0 ? 2 : 0));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: partial target left";
    EXPECT_FALSE(fs::exists(P("part.bin")));
}

// The existing out is found under the name OUT, both kinds of separator split the path, and only
// new and deep are created.
TEST_F(FileUtilTest, CreateFileWithDirsMakesEachDirectoryOnce) {
    fs::create_directory(P("out"));
    FILE* f = CreateFileWithDirs(P("OUT/new\\deep/x.flg"), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(fs::is_regular_file(P("out/new/deep/x.flg")));
    EXPECT_FALSE(fs::exists(P("OUT")));
}

TEST_F(FileUtilTest, DirExistsAndItsDetailLines) {
    WriteFile(P("plain"), "");
    fs::create_directory(P("sub"));
    const std::string log = P("detail.log");
    unsigned oldLevel = gLog.Level();
    gLog.Open(log);
    gLog.SetLevel(5);
    EXPECT_TRUE(DirExists(P("sub")));
    EXPECT_TRUE(DirExists(P("sub/")));
    EXPECT_TRUE(DirExists(dir_.path() + "\\sub\\"));
    EXPECT_FALSE(DirExists(P("nothing")));
    EXPECT_FALSE(DirExists(P("plain")));
    // Closed before the file is read back, and before later tests can write to this log.
    gLog.Close();
    gLog.SetLevel(oldLevel);
    std::string text = ReadFile(log);
    EXPECT_NE(text.find("DirExists: stat return -1. Errno: 2\n"), std::string::npos) << text;
    struct stat st;
    // The expected number comes from a stat of the same file, because the mode bits depend on the
    // umask.
    ASSERT_EQ(stat(P("plain").c_str(), &st), 0);
    EXPECT_NE(text.find("DirExists: dd.st_mode:" + std::to_string(st.st_mode) + "\n"), std::string::npos)
        << text;
}

TEST_F(FileUtilTest, CheckAllocEndsTheRunOnNull) {
    CheckAlloc(this);  // not null: nothing happens
    const std::string log = P("oom.log");
    // The statement runs in a child process, so the log is opened there and this process's own log
    // stays as it was. The file remains for the parent to read.
    EXPECT_EXIT(
        {
            gLog.Open(log);
            CheckAlloc(nullptr);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_NE(ReadFile(log).find("Internal Error. Out of memory.\n"), std::string::npos);
}

}  // namespace
