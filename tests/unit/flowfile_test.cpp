/*
 * Checks how flow files are named, read, changed and written back through FlowList. A test usually
 * reads a file into the list, adds lines or marks them sent, writes the list and then compares the
 * bytes on disk. A leading ~ marks a line as done, and such lines stay in the list until a write
 * drops them. Writing also unloads the list, even when it fails, so it must be read again before
 * further use.
 */
#include "flowfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "runctl.h"
#include "runtag.h"
#include "faultydisk.h"
#include "testutil.h"

namespace {


// The first letter of the extension carries over, as in .cut to .clo, except that .out becomes
// .flo. Capitals are recognised too, and a flow file's name or one without an extension comes back
// unchanged.
TEST(FlowFileNameFor, BundleNamesGiveTheirFlavoursFlowFile) {
    struct Case {
        const char* name;
        const char* flow;
    } cases[] = {
        {"/o/01cf0044.dut", "/o/01cf0044.dlo"}, {"/o/01cf0044.cut", "/o/01cf0044.clo"},
        {"/o/01cf0044.hut", "/o/01cf0044.hlo"}, {"/o/01cf0044.out", "/o/01cf0044.flo"},
        {"/o/01CF0044.OUT", "/o/01CF0044.flo"}, {"/o/01cf0044.flo", "/o/01cf0044.flo"},
        {"/o/01cf0044.clo", "/o/01cf0044.clo"}, {"x", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(FlowFileNameFor(c.name), c.flow) << c.name;
}

// The blank line is dropped, and the last line counts although no line end follows it: five
// entries in all.
TEST(FlowList, LinesEndingInCrLfOrLfReadAlike) {
    TempDir tmp;
    WriteFile(tmp / "a.flo", "/in/a.zip\r\n^/in/b.zip\n#/in/c.zip\r\n\r\n~/in/d.zip\r\n/in/e.zip");
    FlowList list;
    ASSERT_TRUE(list.ReadFlowFile(tmp / "a.flo"));
    std::vector<std::string> expected = {"/in/a.zip", "^/in/b.zip", "#/in/c.zip", "~/in/d.zip", "/in/e.zip"};
    EXPECT_EQ(list.Lines(), expected);
    for (const std::string& line : list.Lines()) EXPECT_EQ(line.find('\r'), std::string::npos);
}

// One line per file, however the file is written; a sent line no longer counts.
TEST(FlowList, LinesNamingTheSameFileKeepTheFirst) {
    TempDir tmp;
    WriteFile(tmp / "a.flo", "/in/A.zip\r\n/in/a.ZIP\r\n~/in/b.zip\r\n");
    FlowList list;
    ASSERT_TRUE(list.ReadFlowFile(tmp / "a.flo"));
    // Differs from the first line only in case, and the next one only in its ^ prefix as well, so
    // neither is added. The third is added, because the line for b.zip is already marked done.
    list.AddFlowLine("/IN/A.ZIP");
    list.AddFlowLine("^/in/a.zip");
    list.AddFlowLine("/in/b.zip");
    const std::string cwd = std::filesystem::current_path().string();
    list.AddFlowLine("#" + cwd + "/rel.zip");
    // A relative name is compared as a path under the current directory, so it matches the line
    // just added, despite that line's # prefix.
    list.AddFlowLine("rel.zip");
    std::vector<std::string> expected = {"/in/A.zip", "~/in/b.zip", "/in/b.zip", "#" + cwd + "/rel.zip"};
    EXPECT_EQ(list.Lines(), expected);
}

// No file is a valid start and counts as loaded, unlike a file that exists but cannot be read.
TEST(FlowList, MissingFileGivesEmptyLoadedList) {
    TempDir tmp;
    FlowList list;
    ASSERT_TRUE(list.ReadFlowFile(tmp / "none.out"));
    EXPECT_TRUE(list.Loaded());
    EXPECT_TRUE(list.Lines().empty());
}

TEST(FlowList, UnreadableFileFailsWithNothingLoaded) {
    TempDir tmp;
    mkdir((tmp / "a.flo").c_str(), 0777);  // a directory cannot be read as a file
    FlowList list;
    EXPECT_FALSE(list.ReadFlowFile(tmp / "a.flo"));
    EXPECT_FALSE(list.Loaded());
}

TEST(FlowList, WriteDropsDoneLinesAndEndsLinesWithCrLf) {
    TempDir tmp;
    FlowList list;
    list.AddFlowLine("/in/a.zip");
    list.AddFlowLine("~/in/b.zip");
    list.AddFlowLine("^/in/c.zip");
    ASSERT_TRUE(list.WriteFlowFile(tmp / "a.out"));  // the bundle's name means its flow file
    EXPECT_EQ(ReadFile(tmp / "a.flo"), "/in/a.zip\r\n^/in/c.zip\r\n");
    EXPECT_FALSE(list.Loaded());
    // No temporary file may stay behind after a successful write.
    EXPECT_TRUE(FilesIn(tmp.path(), ".tmp").empty());
}

// Marking ignores case and the old prefix, and puts ~ in place of the ^ while keeping the line's
// own spelling. With both lines done nothing is left to write, so the file goes.
TEST(FlowList, FileWhoseLinesAllAreDoneIsDeleted) {
    TempDir tmp;
    WriteFile(tmp / "a.flo", "^/in/a.zip\r\n#/in/b.zip\r\n");
    FlowList list;
    ASSERT_TRUE(list.ReadFlowFile(tmp / "a.flo"));
    list.MarkFlowLineSent("/IN/A.ZIP");
    list.MarkFlowLineSent("/in/b.zip");
    EXPECT_EQ(list.Lines()[0], "~/in/a.zip");
    ASSERT_TRUE(list.WriteFlowFile(tmp / "a.flo"));
    EXPECT_FALSE(PathExists(tmp / "a.flo"));
}

// A list that never had a line differs from one whose lines are all done: an existing file is not
// deleted, and a missing one is not created.
TEST(FlowList, EmptyListLeavesTheFileUntouched) {
    TempDir tmp;
    WriteFile(tmp / "a.flo", "");
    FlowList list;
    ASSERT_TRUE(list.ReadFlowFile(tmp / "a.flo"));
    ASSERT_TRUE(list.WriteFlowFile(tmp / "a.flo"));
    EXPECT_TRUE(PathExists(tmp / "a.flo"));
    ASSERT_TRUE(list.WriteFlowFile(tmp / "b.flo"));
    EXPECT_FALSE(PathExists(tmp / "b.flo"));
}

// Reading and writing both find the file under its capital name, so the new line joins the old one
// and no second file appears.
TEST(FlowList, ExistingFileInCapitalsIsUpdatedInPlace) {
    TempDir tmp;
    WriteFile(tmp / "01CF0044.FLO", "/in/a.zip\r\n");
    FlowList list;
    ASSERT_TRUE(list.ReadFlowFile(tmp / "01cf0044.flo"));
    list.AddFlowLine("/in/b.zip");
    ASSERT_TRUE(list.WriteFlowFile(tmp / "01cf0044.flo"));
    EXPECT_EQ(ReadFile(tmp / "01CF0044.FLO"), "/in/a.zip\r\n/in/b.zip\r\n");
    EXPECT_FALSE(PathExists(tmp / "01cf0044.flo"));
}

TEST(FlowList, FailedWriteKeepsTheOldFile) {
    TempDir tmp;
    WriteFile(tmp / "a.flo", "/in/a.zip\r\n");
    FaultyDisk disk;
    // The fault hits only paths containing this text, so reading a.flo still works and the write
    // fails before the old file is touched.
    disk.Inject(DiskOp::Open, {.error = ENOSPC, .pathPart = ".pondel-"});  // the new file cannot be made
    FlowList list(disk);
    ASSERT_TRUE(list.ReadFlowFile(tmp / "a.flo"));
    list.AddFlowLine("/in/b.zip");
    EXPECT_FALSE(list.WriteFlowFile(tmp / "a.flo"));
    EXPECT_EQ(ReadFile(tmp / "a.flo"), "/in/a.zip\r\n");
    EXPECT_FALSE(list.Loaded());
}

// Both directory levels are missing at first, and the write has to create them before the file.
TEST(FlowList, WriteMakesMissingDirectories) {
    TempDir tmp;
    FlowList list;
    list.AddFlowLine("/in/a.zip");
    ASSERT_TRUE(list.WriteFlowFile(tmp / "out.003/027a0000.pnt/00000001.clo"));
    EXPECT_EQ(ReadFile(tmp / "out.003/027a0000.pnt/00000001.clo"), "/in/a.zip\r\n");
}

}  // namespace
