/*
 * Checks how a run marks its files and how a later run can tell that their maker is gone. A run
 * tag has the form process id, dot, start, at sign, host, and temporary file names carry it
 * between ".pondel-" and a final number. The tests build altered tags from this run's own tag and
 * use real child processes for the ended cases. The last test covers the flag files a run holds
 * and removes at exit.
 */
#include "runctl.h"
#include "runtag.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "testutil.h"

namespace {

// This run's tag with its process id swapped for pid.
std::string WithPid(pid_t pid) {
    const std::string& own = RunTag();
    return std::to_string(pid) + own.substr(own.find('.'));
}

std::string Host() { return RunTag().substr(RunTag().find('@') + 1); }

// A process id that no process has any more.
pid_t EndedPid() {
    pid_t pid = fork();
    // _exit leaves the child at once, without running the exit handlers or flushing the buffers it
    // inherited from the test program.
    if (pid == 0) _exit(0);
    // Waiting removes the child from the process table; until then its id would still be taken.
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(RunTag, NamesThisProcess) {
    const std::string& tag = RunTag();
    EXPECT_EQ(tag.substr(0, tag.find('.')), std::to_string(getpid()));
    EXPECT_NE(tag.find('@'), std::string::npos);
    EXPECT_FALSE(RunTagEnded(tag));
    EXPECT_EQ(TempNameRunTag(RunTempName("/o/01cf0044.out")), tag);
}

TEST(RunTag, TempNamesTakeTheFirstNumberNotOnDisk) {
    TempDir tmp;
    const std::string first = RunTempName(tmp / "a");
    EXPECT_EQ(first, tmp / "a" + ".pondel-" + RunTag() + "-0.tmp");
    // Asking for a name reserves nothing, so the same name comes back until a file by that name
    // exists.
    EXPECT_EQ(RunTempName(tmp / "a"), first);  // nothing made it yet
    WriteFile(first, "");
    const std::string second = RunTempName(tmp / "a");
    EXPECT_NE(second, first);
    EXPECT_EQ(TempNameRunTag(second), RunTag());
}

// The second case has a dash and a dot in the host, so the number has to be split off at the last
// dash.
TEST(TempNameRunTag, OnlyOurFormCarriesATag) {
    struct Case {
        std::string name;
        std::string tag;
    } cases[] = {
        {".pondel-12.345@host-0.tmp", "12.345@host"},
        {"01cf0044.out.pondel-12.0@my-host.lan-17.tmp", "12.0@my-host.lan"},
        {".pondel-12.345@host.tmp", ""},     // no number
        {".pondel-12@host-0.tmp", ""},       // no start
        {".pondel-x.345@host-0.tmp", ""},    // no process id
        {".pondel-12.345@-0.tmp", ""},       // no host
        {".pondel-12.345@host-0.TMP", ""},
        {"01cf0044.out.tmp", ""},
        {".pondel-4711-3.tmp", ""},
        {"1.msg", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TempNameRunTag(c.name), c.tag) << c.name;
}

TEST(RunTagEnded, OnlyWhenNoSuchRunLivesHere) {
    pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    usleep(100000);  // it has ended, nobody has waited for it yet
    const std::string own = RunTag();
    // Takes the text between the dot and the at sign: for "12.345@host" that is 6 - 2 - 1 = 3
    // characters, "345".
    const std::string start = own.substr(own.find('.') + 1, own.find('@') - own.find('.') - 1);
    struct Case {
        const char* what;
        std::string tag;
        bool ended;
    } cases[] = {
        {"this run", own, false},
        {"ended process", WithPid(EndedPid()), true},
        {"zombie", WithPid(zombie), true},
        {"id reused", std::to_string(getpid()) + "." + std::to_string(std::stoull(start) + 1) + "@" + Host(), true},
        {"start unknown, alive", std::to_string(getpid()) + ".0@" + Host(), false},
        {"another host", std::to_string(EndedPid()) + ".1@another-host.example", false},
        {"no tag", "binkd", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(RunTagEnded(c.tag), c.ended) << c.what << ": " << c.tag;
    // Reaps the child only now, because the zombie case needs it unwaited during the loop.
    waitpid(zombie, nullptr, 0);
}

TEST(HeldFlags, AllButThoseInFlightGoAtExit) {
    TempDir tmp;
    const std::string plain = tmp / "a.bsy";
    const std::string inFlight = tmp / "b.bsy";
    WriteFile(plain, "1\n");
    WriteFile(inFlight, "2\n");
    int a = HoldFlag(plain);
    int b = HoldFlag(inFlight);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    SetFlagInFlight(b, true);
    RemoveHeldFlags();
    EXPECT_FALSE(PathExists(plain));
    EXPECT_TRUE(PathExists(inFlight));  // its record settles it in the next run
    ReleaseFlag(a);
    ReleaseFlag(b);
    // The file was deleted above and is made again, to show that a released handle no longer
    // covers its path.
    WriteFile(plain, "1\n");
    RemoveHeldFlags();  // released: no longer ours to delete
    EXPECT_TRUE(PathExists(plain));
}

}  // namespace
