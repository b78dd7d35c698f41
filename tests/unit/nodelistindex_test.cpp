// The index file: its bytes, when it is rebuilt and why, how it is replaced,
// and what a damaged or foreign file leads to.
#include "nodelist.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ftndata.h"
#include "log.h"
#include "logcapture.h"
#include "testutil.h"

namespace {

// The tests pass this as the current time, so no result depends on the clock. It lies 331200
// seconds, or 92 hours, after kListTime.
constexpr time_t kNow = 1710331200;  // 2024-03-13 12:00:00 UTC
// The time recorded for both nodelists. It comes from the NodelistInfo and not from the files on
// disk, so a test marks a list as changed by altering this value in infos_.
constexpr time_t kListTime = 1710000000;

// The number as four bytes, lowest first: 2 becomes 02 00 00 00. Expected bytes built with it do
// not depend on the byte order of the machine.
std::string Le32(uint32_t v) {
    std::string out(4, '\0');
    PutLe32(out.data(), v);
    return out;
}

// A level of the tree: its count and keys.
std::string Level(std::initializer_list<uint32_t> keys) {
    // An empty list still gives the four zero bytes of its count. Such empty levels are part of
    // the index and must appear in the expected bytes.
    std::string out = Le32(static_cast<uint32_t>(keys.size()));
    for (uint32_t k : keys) out += Le32(k);
    return out;
}

// Runs NodeLists on a small nodelist and a pointlist in a temporary directory. A test changes the
// files or infos_ and then makes a new object through Lists(), which stands for the next start of
// the program with the index left by the previous one.
class IndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Together the two lists make zone 2 with an empty net 2 and with net 463, which holds hub
        // 100 and node 101 with point 7. The byte offsets used in the damage cases further down
        // depend on exactly this tree.
        WriteFile(dir_ / "NODELIST.001", "Zone,2\r\nHost,463\r\nHub,100\r\n,101\r\n");
        WriteFile(dir_ / "points", "Boss,2:463/101\r\nPoint,7\r\n");
        infos_ = {NodelistInfo{dir_ / "NODELIST.001", kListTime, 0}, NodelistInfo{dir_ / "points", kListTime, 0}};
    }
    NodeLists Lists(NodelistChecks checks = {}) const { return NodeLists(infos_, Index(), checks); }
    std::string Index() const { return dir_ / "pondel.ndl"; }
    // Runs body; what the log file gets at level 5 goes to log_.
    bool Logging(const std::function<bool()>& body) {
        bool result = false;
        // log_ is replaced on every call, so after several runs it holds only the output of the
        // last one. The result of body travels through a captured variable.
        log_ = LoggedToFile(5, [&] { result = body(); });
        return result;
    }
    // The expected start of the index: signature, number of lists and one record of 520 bytes for
    // each. With the two lists of SetUp that is 8 + 1040 = 1048 bytes. The records come from
    // InfoRecord, whose own layout is checked in RecordIsNameTimeAndZone.
    std::string Header() const {
        std::string h = Le32(0xFEDA2054) + Le32(static_cast<uint32_t>(infos_.size()));
        for (const NodelistInfo& info : infos_) h += InfoRecord(info);
        return h;
    }

    TempDir dir_;
    std::vector<NodelistInfo> infos_;
    std::string log_;
};

}  // namespace

// ---- The bytes ----

TEST_F(IndexTest, FileHoldsSignatureRecordsAndTheTreeDepthFirst) {
    NodeLists lists = Lists();
    ASSERT_TRUE(Logging([&] { return lists.LoadIndex(kNow); })) << log_;
    // Each key is followed by its whole subtree before its next sibling's, so the nodes of net 2
    // come before those of net 463. Hub 100 is stored as 0x03000064: the kind in the top byte and
    // the number 0x64 below it. The levels take 8, 12, 4, 12, 4, 8 and 4 bytes, 52 in all.
    const std::string tree = Level({2})                        // zones
                             + Level({2, 463})                 // nets of zone 2
                             + Level({})                       // nodes of net 2
                             + Level({0x03000064, 101})        // nodes of net 463: hub 100, node 101
                             + Level({})                       // points of hub 100
                             + Level({7})                      // points of node 101
                             + Level({});                      // below point 7
    EXPECT_EQ(ReadFile(Index()), Header() + tree);
}

TEST_F(IndexTest, RecordIsNameTimeAndZone) {
    const std::string record = InfoRecord(NodelistInfo{"nl/NODELIST.001", 0x12345678, 2});
    // The name field takes 512 bytes, the time 4 and the zone 4. The name used here has 15
    // characters, so with its NUL it fills 16 bytes and the other 496 must be zero, not leftover
    // memory.
    ASSERT_EQ(record.size(), 520u);
    EXPECT_EQ(record.substr(0, 16), std::string("nl/NODELIST.001\0", 16));
    EXPECT_EQ(record.substr(16, 496), std::string(496, '\0'));
    EXPECT_EQ(record.substr(512), Le32(0x12345678) + Le32(2));

    // A name longer than the field is cut to 511 characters so that the last byte stays a NUL.
    // Reading the record back gives the cut name.
    const std::string longName(600, 'n');
    const std::string cut = InfoRecord(NodelistInfo{longName, 0, 0});
    EXPECT_EQ(cut.substr(0, 511), longName.substr(0, 511));
    EXPECT_EQ(cut[511], '\0');
    EXPECT_EQ(InfoFromRecord(cut.data()).name, longName.substr(0, 511));
}

TEST_F(IndexTest, RegionMarkAndKindsAreStoredInTheKeys) {
    WriteFile(dir_ / "NODELIST.001", "Zone,2\r\nRegion,46\r\nDown,1\r\nHold,2\r\nPvt,3\r\n");
    // Drops the pointlist, because its boss 101 is not in the new list and the test is only about
    // the keys.
    infos_.resize(1);
    NodeLists lists = Lists();
    ASSERT_TRUE(Logging([&] { return lists.LoadIndex(kNow); })) << log_;
    // The top byte is 6 for the region, whose number 46 is 0x2E, and 1, 2 and 5 for Down, Hold and
    // Pvt. The three empty levels at the end are the points of the three nodes.
    const std::string tree = Level({2}) + Level({2, 0x0600002E}) + Level({}) +
                             Level({0x01000001, 0x02000002, 0x05000003}) + Level({}) + Level({}) + Level({});
    EXPECT_EQ(ReadFile(Index()), Header() + tree);
}

// ---- When the index is rebuilt ----

TEST_F(IndexTest, CreatedOnceThenReusedUntilANodelistChanges) {
    NodeLists first = Lists();
    ASSERT_TRUE(Logging([&] { return first.LoadIndex(kNow); })) << log_;
    EXPECT_TRUE(HasLine(log_, "Index file not found. Create new index file.")) << log_;
    EXPECT_TRUE(HasLine(log_, "Compile nodelist '" + infos_[0].name + "'...")) << log_;
    const std::string bytes = ReadFile(Index());
    // The inode is remembered because a rebuild puts a new file in place. Equal bytes alone would
    // not reveal an index that was needlessly rebuilt with the same content.
    struct stat before {};
    ASSERT_EQ(stat(Index().c_str(), &before), 0);

    NodeLists second = Lists();
    ASSERT_TRUE(Logging([&] { return second.LoadIndex(kNow); })) << log_;
    EXPECT_EQ(log_, "");
    struct stat after {};
    ASSERT_EQ(stat(Index().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(Index()), bytes);
    // Looks up the point from the second list, which shows that the reused index was really loaded
    // and not just accepted.
    EXPECT_NE(second.LookupAddress(Addr("2:463/101.7")), kNotListed);

    // The text on disk stays the same. A different time in the record is enough to force a
    // rebuild.
    infos_[0].time += 60;  // the nodelist file was touched
    NodeLists third = Lists();
    ASSERT_TRUE(Logging([&] { return third.LoadIndex(kNow); })) << log_;
    const std::string name = infos_[0].name;
    const std::string t = std::to_string(kListTime);
    EXPECT_TRUE(Contains(log_, "NodeLists::CompileNeed. memcmp failed. Nodelist changed.\n"
                               "--Information should be:\n"
                               "NName : " + name + "\nNTime : " + std::to_string(kListTime + 60) + "\nZone  : 0\n"
                               "--Information in index file:\n"
                               "NName : " + name + "\nNTime : " + t + "\nZone  : 0\n"
                               "Some nodelists is changed. Recompile need.\n"
                               "Compile nodelist '" + name + "'...\n")) << log_;
    // The time of the first record lies behind the 8 bytes of signature and count and the 512
    // bytes of its name. The rebuilt index must carry the new time, or each later start would
    // rebuild it again.
    EXPECT_EQ(ReadFile(Index()).substr(8 + 512, 4), Le32(static_cast<uint32_t>(kListTime + 60)));
}

// One way to spoil the header of a valid index, with the answer and the log line expected from
// CompileNeed.
struct NeedCase {
    const char* name;
    int bytes;               // how much of the valid index stays; -1 none, -2 all
    std::string replace;     // bytes put over its start
    bool need;
    const char* line;        // what CompileNeed logs ("" nothing)
};

class CompileNeedCase : public IndexTest, public ::testing::WithParamInterface<NeedCase> {};

TEST_P(CompileNeedCase, AsksForARebuildWhenTheHeaderDoesNotFit) {
    const NeedCase& c = GetParam();
    NodeLists lists = Lists();
    ASSERT_TRUE(Logging([&] { return lists.LoadIndex(kNow); })) << log_;
    std::string bytes = ReadFile(Index());
    // A removed file and a file of 0 bytes are separate cases, because they lead to different
    // messages.
    if (c.bytes == -1) {
        std::remove(Index().c_str());
    } else {
        if (c.bytes >= 0) bytes.resize(static_cast<size_t>(c.bytes));
        // Overwrites the same number of bytes, so the length of the file stays as it was and only
        // the start differs.
        bytes.replace(0, c.replace.size(), c.replace);
        WriteFile(Index(), bytes);
    }
    NodeLists again = Lists();
    // CompileNeed only answers and leaves the index alone, so the damage is still there for the
    // LoadIndex call that follows.
    EXPECT_EQ(Logging([&] { return again.CompileNeed(kNow); }), c.need);
    EXPECT_EQ(log_, c.line);
    // a rebuild makes it whole again
    ASSERT_TRUE(Logging([&] { return again.LoadIndex(kNow); })) << log_;
    EXPECT_NE(again.LookupAddress(Addr("2:463/101")), kNotListed);
}

// ShortRecord keeps 708 bytes: the header, the whole first record up to 528 and 180 bytes of the
// second, so the error comes only after one record has matched. OtherCount needs an explicit
// length because its bytes contain NULs. A huge count is turned down because it differs from the
// number of lists, and it gives the same message as a count of 1.
INSTANTIATE_TEST_SUITE_P(
    Headers, CompileNeedCase,
    ::testing::Values(
        NeedCase{"Missing", -1, "", true, "Index file not found. Create new index file.\n"},
        NeedCase{"Empty", 0, "", true, "Error reading index file.\n"},
        NeedCase{"ShortSignature", 3, "", true, "Error reading index file.\n"},
        NeedCase{"OtherSignature", -2, "\x54\x20\xDA\xFF", true,
                 "Index file from old version of Pondel. Recompile need.\n"},
        NeedCase{"NoCount", 4, "", true, "Error reading index file.\n"},
        NeedCase{"OtherCount", -2, std::string("\x54\x20\xDA\xFE\x01\x00\x00\x00", 8), true,
                 "Some nodelists is changed. Recompile need.\n"},
        NeedCase{"CountClaimsMoreRecords", -2, "\x54\x20\xDA\xFE\xFF\xFF\xFF\x7F", true,
                 "Some nodelists is changed. Recompile need.\n"},
        NeedCase{"ShortRecord", 8 + 700, "", true, "Error reading index file.\n"},
        NeedCase{"Valid", -2, "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndexTest, AddedRemovedOrRezonedNodelistsRebuild) {
    NodeLists lists = Lists();
    ASSERT_TRUE(Logging([&] { return lists.LoadIndex(kNow); })) << log_;
    // In order: one list fewer, one list more, another default zone and another name. The last two
    // start as copies of infos_ and are altered below.
    std::vector<NodelistInfo> changed[] = {{infos_[0]}, {infos_[0], infos_[1], infos_[1]}, infos_, infos_};
    changed[2][1].zone = 2;
    // The name differs only in case. Files are found in any case, but the record is compared
    // exactly, so this still counts as a change.
    changed[3][1].name = dir_ / "POINTS";
    for (const std::vector<NodelistInfo>& infos : changed) {
        NodeLists other(infos, Index(), {});
        EXPECT_TRUE(Logging([&] { return other.CompileNeed(kNow); }));
        EXPECT_TRUE(HasLine(log_, "Some nodelists is changed. Recompile need.")) << log_;
    }
}

TEST_F(IndexTest, UnopenableIndexAsksForARebuild) {
    // A directory under the index's name exists but cannot be opened as an index. LoadIndex then
    // builds a new index and fails only when putting it in place, and it must remove its temporary
    // file at that point.
    ASSERT_EQ(mkdir(Index().c_str(), 0755), 0);
    NodeLists lists = Lists();
    EXPECT_TRUE(Logging([&] { return lists.CompileNeed(kNow); }));
    EXPECT_EQ(log_, "Unable to open index file.\n");
    EXPECT_FALSE(Logging([&] { return lists.LoadIndex(kNow); }));
    EXPECT_TRUE(HasLine(log_, "Unable to replace index file.")) << log_;
    EXPECT_EQ(FilesIn(dir_.path(), ".tmp").size(), 0u);
}

TEST_F(IndexTest, IndexNameIsFoundInAnyCaseAndMayUseBackslashes) {
    // The object is made before the directory exists, so SUB can only be found when the index is
    // loaded, not in the constructor.
    NodeLists lists(infos_, dir_ / "sub\\PONDEL.NDL", {});
    WriteFile(dir_ / "SUB/keep", "");
    ASSERT_TRUE(Logging([&] { return lists.LoadIndex(kNow); })) << log_;
    EXPECT_TRUE(PathExists(dir_ / "SUB/PONDEL.NDL"));
    NodeLists again(infos_, dir_ / "Sub/pondel.ndl", {});
    ASSERT_TRUE(Logging([&] { return again.LoadIndex(kNow); })) << log_;
    // An empty log means that the third spelling led to the same index file and that nothing was
    // rebuilt.
    EXPECT_EQ(log_, "");
}

// ---- Writing ----

TEST_F(IndexTest, NewIndexReplacesTheOldOneWhole) {
    NodeLists lists = Lists();
    ASSERT_TRUE(Logging([&] { return lists.LoadIndex(kNow); })) << log_;
    const std::string old = ReadFile(Index());
    // Opened before the rebuild and read after it. The new index is a separate file that takes
    // over the name, so this stream still sees the old content. Writing into the existing file
    // would show up here as mixed bytes.
    FILE* reader = fopen(Index().c_str(), "rb");  // a run that is loading the old index
    ASSERT_NE(reader, nullptr);

    WriteFile(dir_ / "NODELIST.001", "Zone,2\r\nHost,463\r\n,1\r\n,2\r\n,3\r\n");
    infos_[0].time += 1;
    NodeLists changed = Lists();
    ASSERT_TRUE(Logging([&] { return changed.LoadIndex(kNow); })) << log_;

    // The buffer is 100 bytes longer than the old index, so extra data at the end would be noticed
    // as well.
    std::string seen(old.size() + 100, '\0');
    seen.resize(fread(seen.data(), 1, seen.size(), reader));
    fclose(reader);
    EXPECT_EQ(seen, old);
    EXPECT_NE(ReadFile(Index()), old);
    EXPECT_EQ(FilesIn(dir_.path(), ".tmp").size(), 0u);
}

TEST_F(IndexTest, FailedCompileLeavesTheOldIndexAndNoTemporaryFile) {
    NodeLists lists = Lists();
    ASSERT_TRUE(Logging([&] { return lists.LoadIndex(kNow); })) << log_;
    const std::string old = ReadFile(Index());

    WriteFile(dir_ / "NODELIST.001", "Zone,2\r\nHost,463\r\nWhat,1\r\n");
    infos_[0].time += 1;
    NodeLists broken = Lists();
    EXPECT_FALSE(Logging([&] { return broken.LoadIndex(kNow); }));
    EXPECT_TRUE(Contains(log_, "Error in line 3, Incorrect nodelist format.\nUnknown format!\n")) << log_;
    EXPECT_FALSE(Contains(log_, "Done"));
    EXPECT_EQ(ReadFile(Index()), old);
    EXPECT_EQ(FilesIn(dir_.path(), ".tmp").size(), 0u);
    // the stored records are the old ones, so the next start tries again
    NodeLists next = Lists();
    EXPECT_TRUE(Logging([&] { return next.CompileNeed(kNow); }));
}

// CompileIndex in a child process whose files cannot grow, as on a full disk;
// what it logged, and whether it succeeded.
std::string CompileOnAFullDisk(NodeLists& lists, bool& ok) {
    // If no pipe can be made, ok keeps the caller's value. The caller starts with true and expects
    // false, so this case fails the test instead of passing unnoticed.
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    // The size limit holds for a whole process and its hard limit could not be raised again
    // without privileges, so it is set in a child and the tests that follow can still write files.
    const pid_t pid = fork();
    if (pid == 0) {
        // The log goes to the console, so standard output is led into the pipe. The limit applies
        // to regular files and does not stop writes to a pipe.
        dup2(fds[1], STDOUT_FILENO);
        // Going over the limit raises SIGXFSZ, which would end the child. With the signal ignored,
        // the write returns an error that CompileIndex has to handle.
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit none = {0, 0};
        setrlimit(RLIMIT_FSIZE, &none);
        gLog.SetLevel(2);
        // Leaves without exit handlers and without flushing the stream buffers copied from the
        // parent, whose output could otherwise appear twice.
        _exit(lists.CompileIndex(kNow) ? 0 : 1);
    }
    // The parent has to close its copy of the write end, or the read loop would wait forever for
    // an end of file.
    close(fds[1]);
    std::string out;
    char buf[4096];
    // The pipe is emptied before waiting for the child, which could otherwise block on a full pipe
    // while the parent waits for it.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = -1;
    waitpid(pid, &status, 0);
    // A child killed by a signal also counts as failed. The message check in the test tells a
    // crash from an orderly error.
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

TEST_F(IndexTest, FullDiskKeepsTheOldIndexAndLeavesNoTemporaryFile) {
    NodeLists lists = Lists();
    ASSERT_TRUE(Logging([&] { return lists.LoadIndex(kNow); })) << log_;
    const std::string old = ReadFile(Index());
    struct Case {
        size_t nodelists;
        const char* message;
    };
    // a header of a few records stays in the stream's buffer until the seek
    for (const Case c : {Case{2, "Unable to set pointer to begin of index file.\n"},
                         Case{8, "Unable to write temporary header to index file.\n"}}) {
        // Repeats one list to reach the wanted header size: 2 records make 1048 bytes, 8 make
        // 4168. The second exceeds a stream buffer of 4096 bytes, so the error appears while
        // writing and not at the seek.
        std::vector<NodelistInfo> infos(c.nodelists, infos_[0]);
        NodeLists full(infos, Index(), {});
        bool ok = true;
        const std::string out = CompileOnAFullDisk(full, ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(Contains(out, c.message)) << out;
        EXPECT_EQ(ReadFile(Index()), old);
        EXPECT_EQ(FilesIn(dir_.path(), ".tmp").size(), 0u);
    }
}

TEST_F(IndexTest, IndexInAMissingDirectoryCannotBeCreated) {
    // The missing directory first looks like a missing index, which asks for a rebuild. The
    // failure then comes from creating the new file.
    NodeLists lists(infos_, dir_ / "nodir/pondel.ndl", {});
    EXPECT_FALSE(Logging([&] { return lists.LoadIndex(kNow); }));
    EXPECT_TRUE(Contains(log_, "Index file not found. Create new index file.\nUnable to create index file.\n"))
        << log_;
}

TEST_F(IndexTest, StaleTemporaryFileOfThisProcessIsReplaced) {
    // The temporary name is the index name with the process number and ".tmp". A file left by an
    // earlier process with the same number must not stop the rebuild, and it is gone once the new
    // index is in place.
    const std::string stale = Index() + "." + std::to_string(getpid()) + ".tmp";
    WriteFile(stale, "left over");
    NodeLists lists = Lists();
    ASSERT_TRUE(Logging([&] { return lists.LoadIndex(kNow); })) << log_;
    EXPECT_FALSE(PathExists(stale));
}

TEST_F(IndexTest, AgeCheckReportsTimesWhenTheIndexIsChecked) {
    NodeLists fresh = Lists();
    ASSERT_TRUE(Logging([&] { return fresh.LoadIndex(kNow); })) << log_;
    NodelistChecks checks;
    checks.maxAge = 3600;
    NodeLists old = Lists(checks);
    ASSERT_TRUE(Logging([&] { return old.LoadIndex(kNow); })) << log_;
    const std::string name = infos_[0].name;
    // The index is up to date, so the whole log is the age report. Both lists are 331200 seconds
    // old against a limit of 3600, but only the first is reported. LoadIndex still succeeds, and
    // the effect is seen in ChecksOff.
    EXPECT_EQ(log_, "Nodelist '" + name + "' too old.\nChecking existance in nodelists turned off.\n"
                    "Time  : " + std::to_string(kNow) + "\nNTime : " + std::to_string(kListTime) +
                    "\nAge   : " + std::to_string(kNow - kListTime) + "\nMaxAge: 3600\n");
    EXPECT_TRUE(old.ChecksOff());
}

// ---- Damaged and foreign files ----

struct DamageCase {
    const char* name;
    int keep;                 // bytes of the tree kept (-1 all)
    std::string tail;         // bytes put after what is kept
};

class DamagedTree : public IndexTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedTree, IsRefusedWithoutCrashOrHugeAllocation) {
    const DamageCase& c = GetParam();
    NodeLists lists = Lists();
    ASSERT_TRUE(Logging([&] { return lists.LoadIndex(kNow); })) << log_;
    std::string bytes = ReadFile(Index());
    // The tree starts behind signature and count, 8 bytes, and two records of 520 bytes, so c.keep
    // counts from there.
    const size_t tree = 8 + 1040;
    if (c.keep >= 0) bytes.resize(tree + static_cast<size_t>(c.keep));
    WriteFile(Index(), bytes + c.tail);
    NodeLists again = Lists();
    EXPECT_FALSE(Logging([&] { return again.LoadIndex(kNow); }));
    // The single line shows that LoadIndex did not rebuild the index: the records still match the
    // lists, so it reports the failure and leaves no partly loaded tree behind.
    EXPECT_EQ(log_, "Unable to load index file.\n");
    EXPECT_EQ(again.Root(), nullptr);
}

// With 2 bytes the first count is incomplete, and with 6 the count is whole but its key is not.
// The offsets 40 and 48 fall just before the points of node 101 and before the empty level below
// point 7. Both large counts ask for far more keys than the file has bytes. LevelBelowPoints is
// well formed but puts a key under a point, where only an empty level is accepted.
INSTANTIATE_TEST_SUITE_P(
    Trees, DamagedTree,
    ::testing::Values(
        DamageCase{"NoTree", 0, ""},
        DamageCase{"CutInsideACount", 2, ""},
        DamageCase{"CutInsideTheKeys", 6, ""},
        DamageCase{"CutBeforeThePoints", 40, ""},
        DamageCase{"CutBeforeTheLastEmptyLevel", 48, ""},
        DamageCase{"ZoneCountBeyondTheFile", 0, Le32(0x7FFFFFFF) + Le32(2)},
        DamageCase{"HugeCountDeepInside", 8, Le32(0xFFFFFFFF) + std::string(64, '\0')},
        DamageCase{"LevelBelowPoints", 0,
                   Level({2}) + Level({2}) + Level({1}) + Level({1}) + Level({1}) + Level({})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndexTest, BytesAfterTheTreeAreIgnored) {
    NodeLists lists = Lists();
    ASSERT_TRUE(Logging([&] { return lists.LoadIndex(kNow); })) << log_;
    // The counts say where the tree ends, so the added bytes are not read as part of it.
    WriteFile(Index(), ReadFile(Index()) + "trailing garbage");
    NodeLists again = Lists();
    ASSERT_TRUE(Logging([&] { return again.LoadIndex(kNow); })) << log_;
    EXPECT_NE(again.LookupAddress(Addr("2:463/101")), kNotListed);
}

TEST_F(IndexTest, ForeignFileUnderTheIndexNameIsRebuilt) {
    // The first four bytes, "This", differ from the signature, so the text is taken for an index
    // of an old format and replaced by a new one. A file shorter than four bytes would be reported
    // as a read error instead.
    WriteFile(Index(), "This is not an index file at all, just some text.\n");
    NodeLists lists = Lists();
    ASSERT_TRUE(Logging([&] { return lists.LoadIndex(kNow); })) << log_;
    EXPECT_TRUE(HasLine(log_, "Index file from old version of Pondel. Recompile need.")) << log_;
    EXPECT_EQ(ReadFile(Index()).substr(0, 4), Le32(0xFEDA2054));
}
