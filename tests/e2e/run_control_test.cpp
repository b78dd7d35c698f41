// What runs leave for later runs: busy flags and temporary files of runs that
// were killed, mail in flight at the kill, and the semaphore between two live runs.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ftndata.h"
#include "run_pondel.h"

namespace fs = std::filesystem;

namespace {

// ---- How a run names what is its own: "<pid>.<start>@<host>" ----

unsigned long long StartOf(pid_t pid) {
    // The start time is field 22 of /proc/<pid>/stat, and the process has to be alive to be read
    // there.
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // Field 2 is the program name in brackets, which may itself hold blanks and brackets. Counting
    // therefore starts behind the last ')': two characters on is field 3.
    std::string rest = stat.substr(stat.rfind(')') + 2);
    // Each round drops one field, so fields 3 to 21 go and the text then begins with field 22.
    for (int field = 3; field < 22; ++field) rest = rest.substr(rest.find(' ') + 1);
    return std::stoull(rest.substr(0, rest.find(' ')));
}

// The host part of a tag in a fixed form: lower case, at most 64 characters, anything but letters,
// digits, '.', '-' and '_' turned into '_'. "My Host" becomes "my_host".
std::string Host() {
    char name[256] = {};
    // One byte is held back and the array starts as zeros, so the name ends in a zero even if it
    // had to be cut.
    gethostname(name, sizeof name - 1);
    std::string host;
    for (const char* p = name; *p && host.size() < 64; ++p) {
        // The cast matters for bytes above 0x7f: tolower and isalnum are undefined for negative
        // values.
        char c = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
        host += (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    }
    return host.empty() ? "localhost" : host;
}

// A process id that no process has any more.
pid_t EndedPid() {
    // The child leaves by _exit, so it neither writes out copied stdio buffers nor runs the exit
    // handlers of the test program.
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    // Without the wait the child would remain as a zombie, and its id would still exist.
    waitpid(pid, nullptr, 0);
    return pid;
}

// For example Tag(812, 4711, "alpha") gives "812.4711@alpha".
std::string Tag(pid_t pid, unsigned long long start, const std::string& host = Host()) {
    return std::to_string(pid) + "." + std::to_string(start) + "@" + host;
}
// The test process itself plays the live run: its id and start time both match a process that
// exists.
std::string LiveTag() { return Tag(getpid(), StartOf(getpid())); }
// Each call starts and ends a new process, so two calls give two tags. A test that needs the same
// tag again has to store it.
std::string EndedTag() { return Tag(EndedPid(), 4711); }
// The id lives, but as another process than the one that wrote the tag.
std::string ReusedTag() { return Tag(getpid(), StartOf(getpid()) + 1); }
// The id has ended on this machine too, so only the host name can keep such a file from being
// taken for an ended run's.
std::string OtherHostTag() { return Tag(EndedPid(), 4711, "another-host.example"); }

// "812.4711@alpha" gives "812". A text without a dot comes back whole.
std::string PidOf(const std::string& tag) { return tag.substr(0, tag.find('.')); }
// A busy flag as a Pondel run writes it.
std::string OurFlag(const std::string& tag) { return PidOf(tag) + "\nPondel " + tag + "\n"; }

// ---- Messages and bundles ----

// A netmail from 2:5020/1 to 2:345/node whose body names it.
std::string Netmail(const std::string& name, unsigned node = 6) {
    // The name goes into subject and body: ReadBundle gives back the subject, so tests can compare
    // lists of names. The MSGID number comes from the name too, so the same name gives the same
    // message again.
    MsgFile m = {.fromName = "Sysop One",
                 .toName = "Node Two",
                 .subject = name,
                 .date = "13 Mar 24  11:00:00",
                 .origNet = 5020,
                 .origNode = 1,
                 .destNet = 345,
                 .destNode = node,
                 .attr = 0x101,
                 .text = "\x01INTL 2:345/" + std::to_string(node) + " 2:5020/1\r\x01MSGID: 2:5020/1 " +
                         std::to_string(std::hash<std::string>{}(name) & 0xffffff) + "\rBody of " + name + ".\r"};
    return MsgFileBytes(m);
}

// The message names in a bundle, in order; valid when it is a whole packet.
struct Bundle {
    // Stays false unless the reader has met the end mark exactly at the end of the file.
    bool valid = false;
    std::vector<std::string> names;
};

// Walks the packet message by message. On damage it returns the names read so far with valid still
// false, so callers have to check both.
Bundle ReadBundle(const std::string& bytes) {
    Bundle b;
    // The smallest packet is a 58-byte header and the two zero bytes of the end mark. The word at
    // offset 18 is the packet type, which is 2.
    if (bytes.size() < 60 || Word(bytes, 18) != 2) return b;
    size_t pos = 58;
    // Reads one zero-terminated string and moves pos behind it. A null pointer skips the string,
    // and false means that its end is missing.
    auto field = [&](std::string* out) {
        size_t end = bytes.find('\0', pos);
        if (end == std::string::npos) return false;
        if (out) *out = bytes.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    while (pos + 2 <= bytes.size()) {
        unsigned type = Word(bytes, pos);
        if (type == 0) {
            // The end mark must be the last two bytes. Mail appended behind an old mark, or a
            // remainder left after cutting, makes the bundle invalid.
            b.valid = pos + 2 == bytes.size();
            return b;
        }
        // A message has 34 fixed bytes: seven words, type included, and the 20-byte date. They
        // must all be there before pos moves past them.
        if (type != 2 || pos + 34 > bytes.size()) return b;
        pos += 34;
        std::string subject;
        // The strings come in the order to, from, subject, text. The || chain stops at the first
        // broken one, so a message cut short adds no name.
        if (!field(nullptr) || !field(nullptr) || !field(&subject) || !field(nullptr)) return b;
        b.names.push_back(subject);
    }
    // Reached when the bytes run out before an end mark, so valid stays false.
    return b;
}

// Files below dir whose names end in suffix.
std::vector<std::string> FilesBelow(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // The length is compared first, because the subtraction would wrap round for a name
        // shorter than the suffix. Case counts: ".bsy" does not find ".BSY".
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(e.path().string());
    }
    return found;
}

const std::string kHead = "Address: 2:5020/1\nLogFile: \"pondel.log\"\nOutbound: \"out\"\n";
// Works only behind a ScanDir line, which the callers put between kHead and this.
const std::string kRouteAll = "Mask: * * * * * *\nAction: Route Normal %\n";

class RunControl : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "net");
        fs::create_directories(dir_ / "out");
    }
    RunResult Run(const std::string& scanDir = "net") {
        // The settings are written anew for each run, so one test can fill the same outbound from
        // different bases.
        WriteFile(dir_ / "pondel.cfg", kHead + "ScanDir: \"" + scanDir + "\"\n" + kRouteAll);
        RunResult r = RunPondel(dir_.path(), {});
        // EXPECT and not ASSERT, since the fatal form cannot be used in a function that returns a
        // value.
        EXPECT_EQ(r.exitCode, 0) << r.out;
        return r;
    }
    std::string At(const std::string& name) const { return dir_ / name; }
    TempDir dir_;
};

}  // namespace

// ---- Busy flags left behind ----

struct LeftFlagCase {
    const char* name;
    const char* flagName;
    // A function instead of a text, so that process ids are made when the test runs and not when
    // the cases are registered.
    std::string (*content)();
    bool taken;  // true: a flag of an ended Pondel run, removed and the link used
};

// Without this gtest prints the case as raw bytes, pointers included.
void PrintTo(const LeftFlagCase& c, std::ostream* os) { *os << c.name; }

class LeftFlag : public RunControl, public ::testing::WithParamInterface<LeftFlagCase> {};

TEST_P(LeftFlag, OnlyAnEndedPondelRunsFlagIsTakenOver) {
    const LeftFlagCase& c = GetParam();
    // Called once and stored: a second call could start another process and give another id.
    const std::string content = c.content();
    WriteFile(At("out/") + c.flagName, content);
    WriteFile(At("net/2.msg"), Netmail("m2"));
    RunResult r = Run();
    // In a flag by OurFlag the first blank stands before the tag, so "812\nPondel
    // 812.4711@alpha\n" gives 812. For contents without a tag the line comes out meaningless, but
    // those cases do not use it.
    const std::string flagLine = "Busy flag 'out/" + std::string(c.flagName) + "' of ended Pondel process " +
                                 PidOf(content.substr(content.find(' ') + 1)) + " removed.";
    if (c.taken) {
        EXPECT_TRUE(HasLine(r.out, flagLine)) << r.out;
        EXPECT_EQ(ReadBundle(ReadFile(At("out/01590006.out"))).names, std::vector<std::string>{"m2"});
        EXPECT_FALSE(PathExists(At("net/2.msg")));
        EXPECT_TRUE(FilesBelow(dir_.path(), ".bsy").empty());
        // Searched apart from the lower-case spelling, as FilesBelow tells them apart.
        EXPECT_TRUE(FilesBelow(dir_.path(), ".BSY").empty());
    } else {
        EXPECT_TRUE(HasLine(r.out, "2:345/6 is Busy now.")) << r.out;
        // Searches for the beginning that removal lines share, so a removal is noticed whatever
        // process it names.
        EXPECT_FALSE(Contains(r.out, "Busy flag '")) << r.out;
        EXPECT_EQ(ReadFile(At("out/") + c.flagName), content);
        EXPECT_TRUE(PathExists(At("net/2.msg")));
        EXPECT_FALSE(PathExists(At("out/01590006.out")));
    }
}

// A flag is taken over only if it carries a Pondel tag of this host whose process has ended or
// whose id now has another start time. The binkd case holds an ended id but no tag, and an empty
// flag names nobody; both stay.
INSTANTIATE_TEST_SUITE_P(
    Flags, LeftFlag,
    ::testing::Values(
        LeftFlagCase{"EndedRun", "01590006.bsy", [] { return OurFlag(EndedTag()); }, true},
        LeftFlagCase{"EndedRunCapitals", "01590006.BSY", [] { return OurFlag(EndedTag()); }, true},
        LeftFlagCase{"ProcessIdReused", "01590006.bsy", [] { return OurFlag(ReusedTag()); }, true},
        LeftFlagCase{"LiveRun", "01590006.bsy", [] { return OurFlag(LiveTag()); }, false},
        LeftFlagCase{"OtherHost", "01590006.bsy", [] { return OurFlag(OtherHostTag()); }, false},
        LeftFlagCase{"BinkdOfEndedProcess", "01590006.bsy", [] { return std::to_string(EndedPid()) + "\n"; }, false},
        LeftFlagCase{"Empty", "01590006.bsy", [] { return std::string(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Mail in flight when a run was killed ----

struct InFlightCase {
    const char* name;
    bool olderMail;        // the bundle held a message before the killed run's one
    bool messageLeftBase;  // the killed run had deleted the message already
};

void PrintTo(const InFlightCase& c, std::ostream* os) { *os << c.name; }

class InFlight : public RunControl, public ::testing::WithParamInterface<InFlightCase> {};

// The killed run had appended m2 to the bundle; its flag says so. Whether m2
// still was in its base decides whether it comes back out of the bundle.
TEST_P(InFlight, MessageGoesExactlyOnce) {
    const InFlightCase& c = GetParam();
    const std::string bundle = At("out/01590006.out");
    // Length of the bundle before m2 is added, the two bytes of the end mark included. It stays 0
    // when m2 starts the bundle.
    long long oldLength = 0;
    if (c.olderMail) {
        WriteFile(At("earlier/1.msg"), Netmail("m1"));
        Run("earlier");
        oldLength = static_cast<long long>(fs::file_size(bundle));
    }
    // A real run puts m2 into the bundle, so its bytes are just what the killed run would have
    // appended.
    WriteFile(At("earlier/2.msg"), Netmail("m2"));
    Run("earlier");

    WriteFile(At("net/2.msg"), Netmail("m2"));
    // New mail for the same link, which makes the next run deal with the flag left there.
    WriteFile(At("net/3.msg"), Netmail("m3"));
    struct stat st;
    // The record identifies the message file by device, inode, size and time, so these must be
    // read before the file may be removed.
    ASSERT_EQ(stat(At("net/2.msg").c_str(), &st), 0);
    if (c.messageLeftBase) fs::remove(At("net/2.msg"));
    const std::string tag = EndedTag();
    // The record gives the place where m2 begins. In an older bundle that is the former length
    // less 2, as the new message overwrites the end mark: 300 bytes give 298. In a new one it is
    // 58, right behind the header, and the next number is 1 instead of 0.
    WriteFile(At("out/01590006.bsy"),
              OurFlag(tag) + "Message " + (c.olderMail ? std::to_string(oldLength - 2) + " 0 " : "58 1 ") +
                  std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) +
                  " " + std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_mtim.tv_nsec) + " " + bundle +
                  "\t" + At("net/2.msg") + "\n");

    RunResult r = Run();
    EXPECT_TRUE(HasLine(r.out, "Busy flag 'out/01590006.bsy' of ended Pondel process " + PidOf(tag) + " removed."))
        << r.out;
    Bundle b = ReadBundle(ReadFile(bundle));
    EXPECT_TRUE(b.valid);
    // The same result with or without m2 in its base. If it was there, the appended copy has to be
    // cut out before m2 is routed again, or it would appear twice; if it was gone, the copy in the
    // bundle is the only one and has to stay.
    std::vector<std::string> expected = {"m2", "m3"};
    if (c.olderMail) expected.insert(expected.begin(), "m1");
    EXPECT_EQ(b.names, expected);
    EXPECT_TRUE(FilesIn(At("net")).empty());
    EXPECT_TRUE(FilesBelow(dir_.path(), ".bsy").empty());
}

INSTANTIATE_TEST_SUITE_P(Records, InFlight,
                         ::testing::Values(InFlightCase{"AppendedWhileInBase", true, false},
                                           InFlightCase{"AppendedAfterLeavingBase", true, true},
                                           InFlightCase{"NewBundleWhileInBase", false, false},
                                           InFlightCase{"NewBundleAfterLeavingBase", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Temporary files of other runs ----

struct TempCase {
    const char* dir;
    std::string (*name)();
    bool removed;
};

TEST_F(RunControl, OnlyEndedRunsTemporaryFilesAreRemoved) {
    // In a base the names begin with ".pondel-", in the outbound the tag follows the name of the
    // file being replaced. Files without a tag stay, even if they end in ".tmp".
    const TempCase cases[] = {
        {"net", [] { return ".pondel-" + EndedTag() + "-0.tmp"; }, true},
        {"net", [] { return ".pondel-" + ReusedTag() + "-7.tmp"; }, true},
        {"net", [] { return ".pondel-" + LiveTag() + "-0.tmp"; }, false},
        {"net", [] { return ".pondel-" + OtherHostTag() + "-0.tmp"; }, false},
        {"net", [] { return std::string("notes.tmp"); }, false},
        {"out", [] { return "01590006.out.pondel-" + EndedTag() + "-3.tmp"; }, true},
        {"out", [] { return "01590006.flo.pondel-" + EndedTag() + "-4.tmp"; }, true},
        {"out", [] { return "01590006.out.pondel-" + LiveTag() + "-3.tmp"; }, false},
        {"out", [] { return std::string("01590006.out.tmp"); }, false},
    };
    std::vector<std::string> names;
    for (const TempCase& c : cases) {
        // The name is kept because calling the function again would give a new process id.
        names.push_back(At(c.dir) + "/" + c.name());
        WriteFile(names.back(), "a whole message");
    }
    // Mail for 2:345/6 gives the run work in the base as well as in the outbound, on the link
    // whose temporary files lie there.
    WriteFile(At("net/2.msg"), Netmail("m2"));
    Run();
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(PathExists(names[i]), !cases[i].removed) << names[i];
}

// ---- Runs stopped in the middle ----

namespace {
// Large enough that a run is normally still at work when the signal reaches it.
constexpr int kMessages = 2000;

// kMessages netmails to nodes 6, 7, ... of 2:345, one after the other over links of them.
void WriteMessages(const std::string& dir, int links = 2) {
    // With two links the odd numbers go to node 7 and the even ones to node 6; with 50 the nodes
    // are 6 to 55. File i.msg holds message "m<i>", which the count after the kills relies on.
    for (int i = 1; i <= kMessages; ++i)
        WriteFile(dir + "/" + std::to_string(i) + ".msg", Netmail("m" + std::to_string(i), 6 + i % links));
}

long long SizeOf(const std::string& path) {
    // A missing file gives -1 instead of an exception, so WaitForGrowth started from -1 ends as
    // soon as the file appears, even if empty.
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<long long>(size);
}

// Waits until the file has grown beyond size.
void WaitForGrowth(const std::string& path, long long size) {
    // Gives up after 400 rounds of 5 ms, about two seconds, without failing the test.
    for (int i = 0; i < 400 && SizeOf(path) <= size; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
}  // namespace

// An orderly stop (terminate, interrupt, hang-up) never leaves a busy flag.
TEST_F(RunControl, StopSignalLeavesNoBusyFlag) {
    // Written once for all rounds: each run goes on with what the stopped ones left.
    WriteMessages(At("net"));
    WriteFile(At("pondel.cfg"), kHead + "ScanDir: \"net\"\n" + kRouteAll);
    int stops = 0;
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGTERM, SIGTERM, SIGINT, SIGTERM, SIGHUP}) {
        // Growth beyond this size shows that the new run is already routing, so the signal does
        // not just hit its start.
        const long long before = SizeOf(At("out/01590007.out"));
        int pid = StartPondel(dir_.path(), {});
        WaitForGrowth(At("out/01590007.out"), before);
        kill(pid, signal);
        int code = WaitPondel(pid);
        // 255 is a stopped run; 0 is allowed because a run may finish before the signal arrives.
        EXPECT_TRUE(code == 255 || code == 0) << code;
        stops += code == 255;
        for (const std::string& flag : FilesBelow(At("out"), ".bsy"))
            ADD_FAILURE() << flag << " left after signal " << signal << ": " << ReadFile(flag);
    }
    // If each run had finished in time, the loop would have proved nothing about signals.
    EXPECT_GT(stops, 0);
}

// Killed at random moments, again and again, routing to one link and to
// many (each kept bound from message to message): afterwards every message is
// in its base or in exactly one valid bundle, and no link stays frozen.
TEST_F(RunControl, KilledRunsLoseNothingAndFreezeNoLink) {
    for (int links : {1, 2, 50}) {
        SCOPED_TRACE(std::to_string(links) + " links");
        // A directory of its own for each number of links, so that the counts below do not mix.
        TempDir dir;
        fs::create_directories(dir / "net");
        WriteMessages(dir / "net", links);
        WriteFile(dir / "pondel.cfg", kHead + "ScanDir: \"net\"\n" + kRouteAll);
        // The seed is fixed, so the delays repeat from one test run to the next; where exactly a
        // kill strikes still depends on the machine.
        std::mt19937 random(20240313 + links);
        std::uniform_int_distribution<int> delay(0, 40);
        // SIGKILL cannot be caught, so each round leaves its flags and temporary files for the
        // next run. The counter hides the function of the same name, hence the :: in the call.
        for (int kill = 0; kill < 20; ++kill) {
            int pid = StartPondel(dir.path(), {});
            std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
            ::kill(pid, SIGKILL);
            WaitPondel(pid);
        }
        // One undisturbed run at the end: it has to clear up after the last kill and route what
        // remains.
        RunResult last = RunPondel(dir.path(), {});
        EXPECT_EQ(last.exitCode, 0) << last.out;
        EXPECT_FALSE(Contains(last.out, "is Busy now.")) << last.out;

        std::map<std::string, int> copies;
        for (const std::string& bundle : FilesBelow(dir.path(), ".out")) {
            Bundle b = ReadBundle(ReadFile(bundle));
            EXPECT_TRUE(b.valid) << bundle;
            for (const std::string& name : b.names) ++copies[name];
        }
        int lost = 0, twice = 0;
        for (int i = 1; i <= kMessages; ++i) {
            const std::string name = "m" + std::to_string(i);
            // Copies in the bundles and in the base are added up, and the sum must be 1. Zero
            // means lost; 2 means sent and still waiting, or sent twice.
            const int n = copies[name] + (PathExists(dir / ("net/" + std::to_string(i) + ".msg")) ? 1 : 0);
            lost += n == 0;
            twice += n > 1;
        }
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(twice, 0);
        EXPECT_TRUE(FilesBelow(dir.path(), ".bsy").empty());
        EXPECT_TRUE(FilesBelow(dir.path(), ".tmp").empty());
    }
}

// ---- The semaphore between live runs ----

namespace {
// A run that holds the semaphore until the file "go" appears.
const std::string kHolder = "Address: 2:5020/1\nLogFile: \"pondel.log\"\nSemaphore: 1 \"pondel.sem\"\n"
                            "ScanDir: \"net\"\nMask: * * * * * *\n"
                            "Action: Call \"while [ ! -e go ]; do sleep 0.05; done\"\n";

// Starts the holder in dir and waits until it holds the semaphore.
int StartHolder(const TempDir& dir) {
    WriteFile(dir / "pondel.cfg", kHolder);
    // The holding loop is an action, so it takes a message to start it.
    WriteFile(dir / "net/1.msg", Netmail("m1"));
    int pid = StartPondel(dir.path(), {});
    // Compares the whole content, id and line end, so a file just created but not yet written does
    // not count. After about four seconds the id is returned anyway, and the callers check the
    // file themselves.
    for (int i = 0; i < 400 && ReadFile(dir / "pondel.sem") != std::to_string(pid) + "\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pid;
}
}  // namespace

struct SemaphoreCase {
    const char* name;
    int wait;
    bool holderEnds;  // during the second run's wait
    int exitCode;
    const char* lastLine;  // after "Semaphore file '<path>"
};

void PrintTo(const SemaphoreCase& c, std::ostream* os) { *os << c.name; }

class LiveSemaphore : public ::testing::TestWithParam<SemaphoreCase> {};

TEST_P(LiveSemaphore, IsNeverTakenOver) {
    const SemaphoreCase& c = GetParam();
    // Each run has its own directory for settings and stdout.txt; they share only the semaphore,
    // by its path in the first.
    TempDir first, second;
    int holder = StartHolder(first);
    ASSERT_EQ(ReadFile(first / "pondel.sem"), std::to_string(holder) + "\n");

    const std::string sem = first / "pondel.sem";
    // There is no ScanDir, so the second run has nothing to do but get past the semaphore.
    WriteFile(second / "pondel.cfg", "Address: 2:5020/1\nSemaphore: " + std::to_string(c.wait) + " \"" + sem + "\"\n");
    int waiting = StartPondel(second.path(), {});
    // The holder may end only after the second run has met the semaphore, or there would be no
    // wait to test.
    for (int i = 0; i < 400 && !Contains(ReadFile(second / "stdout.txt"), "Detected semaphore file"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (c.holderEnds) {
        WriteFile(first / "go", "");
        EXPECT_EQ(WaitPondel(holder), 0);
    }
    EXPECT_EQ(WaitPondel(waiting), c.exitCode);
    const std::string out = ReadFile(second / "stdout.txt");
    EXPECT_TRUE(HasLine(out, "Detected semaphore file '" + sem + "'.")) << out;
    std::string last = std::string("Semaphore file '") + sem + c.lastLine;
    // Completes the line with the holder's id: "... is held by running process 812 and not taken
    // over."
    if (!c.holderEnds) last += std::to_string(holder) + " and not taken over.";
    EXPECT_TRUE(HasLine(out, last)) << out;

    if (!c.holderEnds) {
        EXPECT_EQ(ReadFile(sem), std::to_string(holder) + "\n");  // untouched
        // The holder would loop on for ever without this file, so it is released here after the
        // check that its semaphore was left alone.
        WriteFile(first / "go", "");
        EXPECT_EQ(WaitPondel(holder), 0);
    }
    EXPECT_FALSE(PathExists(sem));
}

INSTANTIATE_TEST_SUITE_P(
    Waits, LiveSemaphore,
    ::testing::Values(SemaphoreCase{"WaitEndsFirst", 1, false, 255, "' is held by running process "},
                      SemaphoreCase{"HolderEndsFirst", 0, true, 0, "' now released."}),
    [](const auto& info) { return std::string(info.param.name); });

// The semaphore of a killed run is no live run's: waited for, then taken over.
TEST(KilledSemaphore, IsTakenOverAfterTheWait) {
    TempDir dir;
    int holder = StartHolder(dir);
    ::kill(holder, SIGKILL);
    // Collects the killed process, so that its id no longer exists when the next run looks at the
    // semaphore.
    WaitPondel(holder);
    ASSERT_EQ(ReadFile(dir / "pondel.sem"), std::to_string(holder) + "\n");
    // The next run uses the same settings and would itself stay in the holding loop; with the file
    // already there the loop ends at once.
    WriteFile(dir / "go", "");
    RunResult r = RunPondel(dir.path(), {});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(HasLine(r.out, "Semaphore file 'pondel.sem' now ignored by time.")) << r.out;
    // The run that took the semaphore over must also remove it at its end.
    EXPECT_FALSE(PathExists(dir / "pondel.sem"));
}
