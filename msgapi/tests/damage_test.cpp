// Damaged areas: every kind of damage gives an error code, never a crash, a
// hang or a huge allocation, and a write refused because of damage changes
// nothing on disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <random>

#include "check.h"
#include "support.h"

using namespace msgapi;
using namespace mt;

namespace {

// The reverse of Le32: stores v low byte first, so 0x00FFFFFF becomes FF FF FF 00. It overwrites
// in place and does not grow s, so o + 4 must fit.
void Put32At(std::string& s, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[o + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

/// A healthy area: four messages written, the second killed (one free frame / deleted header).
void MakeArea(const std::string& base, uint16_t type) {
    // The ASSERT macros return from this void function only; the calling test goes on after a
    // failure here.
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, type);
    ASSERT_NE(a, nullptr);
    for (int i = 1; i <= 4; ++i) {
        XMSG h = MakeHeader("Alice", "Bob", "S" + std::to_string(i), A(2, 5020, 1), A(2, 5020, 2));
        ASSERT_EQ(WriteNew(a, h, "Body " + std::to_string(i) + "\r", "\x01MSGID: 2:5020/1 1"), 0);
    }
    // The kill closes the gap in the numbering for later readers: S1, S3 and S4 are then messages
    // 1, 2 and 3. That is why the tables below expect three reads although four messages were
    // written.
    ASSERT_EQ(MsgKillMsg(a, 2), 0);
    MsgCloseArea(a);
}

/// What each step of a typical session gave: "ok" or the error code.
struct Outcome {
    // If the area does not open, only this field is filled and the others stay empty.
    std::string open;
    std::vector<std::string> reads;  // messages 1..high
    std::string kill, append, replace;
};

// Reads the global msgapierr, so it has to run straight after the call being judged, before
// another library call can set a new code.
std::string Code(bool ok) { return ok ? "ok" : std::to_string(msgapierr); }

/// Opens, reads everything, kills 1, appends, replaces 1; checks that a
/// refused write left the files as they were.
Outcome Exercise(const std::string& base, uint16_t type, const std::vector<std::string>& exts) {
    Outcome o;
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, type);
    o.open = Code(a != nullptr);
    if (!a) return o;
    uint32_t high = MsgGetHighMsg(a);
    // The limit of 1000 keeps a damaged message count from turning the read loop into a very long
    // one.
    for (uint32_t n = 1; n <= high && n <= 1000; ++n) {
        ReadBack r = ReadMessage(a, n);
        o.reads.push_back(r.ok ? "ok" : std::to_string(r.err));
    }
    // Wraps each of the three writes: takes the bytes of all area files, runs the operation, notes
    // its code, and compares the files again only if it was refused. A successful write may change
    // them freely.
    auto write = [&](const std::function<bool()>& op) {
        std::string before = AreaBytes(base, exts);
        bool ok = op();
        std::string result = Code(ok);
        if (!ok) {
            EXPECT_EQ(AreaBytes(base, exts), before) << "a refused write changed the files";
        }
        return result;
    };
    // The three writes share one handle and run in this order, so append and replace work on
    // whatever the kill left behind. If it succeeded, message 1 is no longer S1.
    o.kill = write([&] { return MsgKillMsg(a, 1) == 0; });
    XMSG h = MakeHeader("Carol", "Dave", "new", A(2, 5020, 3), A(2, 5020, 4));
    // The 301-byte text is too long for the frame that S2 left, whose text was 7 bytes. In the
    // Squish cases the free chain therefore cannot supply a fitting frame and its links come into
    // play.
    o.append = write([&] { return WriteNew(a, h, std::string(300, 'n') + "\r", "") == 0; });
    // The last argument is the number of the message to replace. The tables hold no expected value
    // for this step; it is run for the unchanged-files check inside write.
    o.replace = write([&] { return WriteNew(a, h, "r\r", "", 1) == 0; });
    MsgCloseArea(a);
    return o;
}

// One row of a damage table. fn edits the file's contents in memory, and the test writes them back
// before the area is opened again.
struct Damage {
    const char* name;
    const char* ext;                       // file changed
    std::function<void(std::string&)> fn;  // the change
    std::string open;                      // expected: "ok" or the error code
    std::vector<std::string> reads;        // expected per message, when opened
    std::string kill, append;              // expected, when opened ("" = don't care)
};

// Squish layout of MakeArea's area: frames at 256 (S1), S2 (free), S3, S4; index 4 records.
class SquishDamage : public ::testing::TestWithParam<Damage> {};

// Each case builds its own area in its own temporary directory, closes it, damages one file and
// then runs the whole session on it, so no case sees the damage of another.
TEST_P(SquishDamage, GivesAnErrorAndDamagesNothingFurther) {
    const Damage& d = GetParam();
    TempDir tmp;
    std::string base = tmp / "area";
    MakeArea(base, 0x102);
    std::string file = base + "." + d.ext;
    std::string bytes = ReadFile(file);
    d.fn(bytes);
    WriteFile(file, bytes);
    // The time covers opening, reading and all three writes, so a step that walks far too long
    // over a damaged chain or count fails the case even if it ends with the right code.
    auto t0 = std::chrono::steady_clock::now();
    Outcome o = Exercise(base, 0x102, SquishExts());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(o.open, d.open);
    // After a refused open there is nothing further to compare, which is why those rows give an
    // empty list of reads.
    if (d.open != "ok") return;
    EXPECT_EQ(o.reads, d.reads);
    if (!d.kill.empty()) {
        EXPECT_EQ(o.kill, d.kill);
    }
    if (!d.append.empty()) {
        EXPECT_EQ(o.append, d.append);
    }
}

// One entry for each message still alive in MakeArea's area; EXPECT_EQ compares the length of the
// list too.
const std::vector<std::string> kAllOk{"ok", "ok", "ok"};

// Offsets below 256 are in the area header, and those rows expect the open to refuse or a later
// write to notice. 256 is S1's frame: +4 is its next link, +12 the frame length, +16 the message
// length, +20 the control length. Such damage must cost only message 1. num_msg_lies changes 4, 8
// and 20 together so that they agree with each other; the index then is too short, as nine records
// need 108 bytes. For the free frame, with S1 at 256 and S3 at 856, the halfway point is 556.
INSTANTIATE_TEST_SUITE_P(
    Cases, SquishDamage,
    ::testing::Values(
        Damage{"sqd_shorter_than_header", "sqd", [](std::string& s) { s.resize(100); }, "2", {}, "", ""},
        Damage{"sqd_cut_in_last_frame", "sqd", [](std::string& s) { s.resize(s.size() - 10); }, "2", {}, "", ""},
        Damage{"num_msg_lies", "sqd", [](std::string& s) { Put32At(s, 4, 9), Put32At(s, 8, 9), Put32At(s, 20, 20); },
               "2", {}, "", ""},
        Damage{"num_differs_from_high", "sqd", [](std::string& s) { Put32At(s, 8, 2); }, "2", {}, "", ""},
        Damage{"frame_header_size_wrong", "sqd", [](std::string& s) { s[130] = 40; }, "2", {}, "", ""},
        Damage{"free_pointer_past_end", "sqd", [](std::string& s) { Put32At(s, 112, 0x00FFFFFF); }, "2", {}, "", ""},
        Damage{"too_many_messages", "sqd",
               [](std::string& s) { Put32At(s, 4, 2000000), Put32At(s, 8, 2000000), Put32At(s, 20, 2000001); }, "2",
               {}, "", ""},
        Damage{"free_chain_loops", "sqd",
               [](std::string& s) {
                   // The head of the free chain is at 112 in the area header, and a frame's next
                   // link is at +4. Reading does not need this chain, so the reads stay ok while
                   // kill and append must stop with an error instead of circling.
                   uint32_t f = Le32(s, 112);
                   Put32At(s, f + 4, f);  // next = itself
               },
               "ok", kAllOk, "2", "2"},
        Damage{"free_frame_points_past_end", "sqd",
               [](std::string& s) {
                   // The head itself stays valid here, so the area still opens, unlike in
                   // free_pointer_past_end, where the head is what was changed. The bad link shows
                   // only when a write uses the chain.
                   uint32_t f = Le32(s, 112);
                   Put32At(s, f + 4, 0x7FFFFFF0);
               },
               "ok", kAllOk, "2", "2"},
        Damage{"frame_id_destroyed", "sqd",
               [](std::string& s) { Put32At(s, 256, 0x12345678); },  // S1's frame
               "ok", {"2", "ok", "ok"}, "2", "ok"},
        Damage{"msg_length_beyond_frame", "sqd", [](std::string& s) { Put32At(s, 256 + 16, Le32(s, 256 + 12) + 1); },
               "ok", {"2", "ok", "ok"}, "", "ok"},
        Damage{"ctrl_length_beyond_message", "sqd", [](std::string& s) { Put32At(s, 256 + 20, 0x7FFFFFFF); }, "ok",
               {"2", "ok", "ok"}, "ok", ""},
        Damage{"huge_lengths", "sqd",
               [](std::string& s) { Put32At(s, 256 + 12, 0xFFFFFFF0), Put32At(s, 256 + 16, 0xFFFFFFF0); }, "ok",
               {"2", "ok", "ok"}, "2", ""},
        Damage{"message_chain_link_wrong", "sqd",
               [](std::string& s) { Put32At(s, 256 + 4, 256); },  // S1.next = S1
               "ok", kAllOk, "2", "ok"},
        Damage{"index_points_past_end", "sqi", [](std::string& s) { Put32At(s, 0, 0x00FFFFFF); }, "ok",
               {"2", "ok", "ok"}, "2", "ok"},
        Damage{"index_points_into_a_frame", "sqi", [](std::string& s) { Put32At(s, 0, 300); }, "ok",
               {"2", "ok", "ok"}, "2", "ok"},
        Damage{"index_points_at_free_frame", "sqi",
               [](std::string& s) {
                   // message 1 -> the free frame (S2's old frame, as large as S1's, follows it)
                   Put32At(s, 0, 256 + (Le32(s, 12) - 256) / 2);
               },
               "ok", {"11", "ok", "ok"}, "11", "ok"},
        Damage{"index_cut", "sqi", [](std::string& s) { s.resize(20); }, "2", {}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// JAM layout of MakeArea's base: headers at 1024 (S1), S2 (deleted), S3, S4; index 4 records.
class JamDamage : public ::testing::TestWithParam<Damage> {};

// Runs the same session as the Squish test, but one row takes a whole file away instead of editing
// it.
TEST_P(JamDamage, GivesAnErrorAndDamagesNothingFurther) {
    const Damage& d = GetParam();
    TempDir tmp;
    std::string base = tmp / "area";
    MakeArea(base, 0x108);
    std::string file = base + "." + d.ext;
    // "jdt-missing" is a marker and not a real extension. No file of that name exists to be read,
    // so this row goes round the edit and its fn is an empty lambda.
    if (std::string(d.ext) == "jdt-missing") {
        unlink((base + ".jdt").c_str());
    } else {
        std::string bytes = ReadFile(file);
        d.fn(bytes);
        WriteFile(file, bytes);
    }
    auto t0 = std::chrono::steady_clock::now();
    Outcome o = Exercise(base, 0x108, JamExts());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(o.open, d.open);
    if (d.open != "ok") return;
    EXPECT_EQ(o.reads, d.reads);
    if (!d.kill.empty()) {
        EXPECT_EQ(o.kill, d.kill);
    }
    if (!d.append.empty()) {
        EXPECT_EQ(o.append, d.append);
    }
}

// In .jdx, offset 4 is the header offset in the first record; 1030 points six bytes into S1's
// header. In .jhr, 12 is the count of active messages, 1024 + 8 the length of S1's subfields, 1024
// + 64 its text length and 1024 + 76 + 4 the data length of its first subfield. A bad text or
// subfield length stops the read but not the kill. The three stray bytes of partial_index_record
// leave whole records readable, but an append is refused because the index no longer ends on an
// 8-byte boundary.
INSTANTIATE_TEST_SUITE_P(
    Cases, JamDamage,
    ::testing::Values(
        Damage{"jhr_shorter_than_header_info", "jhr", [](std::string& s) { s.resize(500); }, "2", {}, "", ""},
        Damage{"bad_signature", "jhr", [](std::string& s) { s[0] = 'X'; }, "2", {}, "", ""},
        Damage{"jdt_missing", "jdt-missing", [](std::string&) {}, "2", {}, "", ""},
        Damage{"index_points_past_end", "jdx", [](std::string& s) { Put32At(s, 4, 0x00FFFFFF); }, "ok",
               {"2", "ok", "ok"}, "2", "ok"},
        Damage{"index_points_into_a_header", "jdx", [](std::string& s) { Put32At(s, 4, 1030); }, "ok",
               {"2", "ok", "ok"}, "2", "ok"},
        Damage{"subfield_length_beyond_file", "jhr", [](std::string& s) { Put32At(s, 1024 + 8, 0x00FFFFFF); }, "ok",
               {"2", "ok", "ok"}, "ok", "ok"},
        Damage{"subfield_length_huge", "jhr", [](std::string& s) { Put32At(s, 1024 + 8, 0xFFFFFFFF); }, "ok",
               {"2", "ok", "ok"}, "ok", "ok"},
        Damage{"subfield_data_beyond_record", "jhr", [](std::string& s) { Put32At(s, 1024 + 76 + 4, 5000); }, "ok",
               {"2", "ok", "ok"}, "ok", "ok"},
        Damage{"text_beyond_jdt", "jhr", [](std::string& s) { Put32At(s, 1024 + 64, 100000); }, "ok",
               {"2", "ok", "ok"}, "ok", "ok"},
        Damage{"jdt_truncated", "jdt", [](std::string& s) { s.clear(); }, "ok", {"2", "2", "2"}, "ok", "ok"},
        Damage{"active_count_lies", "jhr", [](std::string& s) { Put32At(s, 12, 1000); }, "ok", kAllOk, "ok", "ok"},
        Damage{"partial_index_record", "jdx", [](std::string& s) { s += "abc"; }, "ok", kAllOk, "ok", "2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A write that fails half-way (the file size limit stands in for a full
// disk) is taken back completely: the files are as before, the error is 4.
void FailedWrite(uint16_t type, const std::vector<std::string>& exts, const std::string& bigFile) {
    TempDir tmp;
    std::string base = tmp / "area";
    MakeArea(base, type);
    std::string before = AreaBytes(base, exts);
    // 20 bytes of room are too few for a new Squish frame, which needs 28 + 238 bytes before any
    // text, and for a JAM header of 76 bytes. What is already in the file stays within the limit.
    uint64_t limit = fs::file_size(base + "." + bigFile) + 20;
    // The file size limit applies to the whole process, so it is set in a child and does not reach
    // the later tests. The child reports by exit value, and the numbers 10 to 15 each name the
    // step that failed.
    int rc = InChild([&] {
        // By default this signal ends the process. Once it is ignored, the write beyond the limit
        // returns an error that the library can handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 10;
        HAREA a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, type);
        if (!a) return 11;
        XMSG h = MakeHeader("Carol", "Dave", "does not fit", A(2, 5020, 3), A(2, 5020, 4));
        if (WriteNew(a, h, std::string(100, 't') + "\r", "\x01MSGID: 2:5020/3 1") != -1) return 12;
        if (msgapierr != MERR_NODS) return 13;
        // Uses the same handle as the failed append, so that failure must also have left the open
        // area in a usable state.
        if (WriteNew(a, h, std::string(100, 't') + "\r", "", 1) != -1) return 14;  // replacing
        if (msgapierr != MERR_NODS) return 15;
        MsgCloseArea(a);
        return 0;
    });
    EXPECT_EQ(rc, 0);
    // Compared in the parent after the child has ended, so the check sees what really is in the
    // files and not what the library holds in memory.
    EXPECT_EQ(AreaBytes(base, exts), before);
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, type);
    EXPECT_EQ(Subjects(a), (std::vector<std::string>{"S1", "S3", "S4"}));
    MsgCloseArea(a);
}

TEST(FailedWrite, SquishIsTakenBack) { FailedWrite(0x102, SquishExts(), "sqd"); }
TEST(FailedWrite, JamIsTakenBackAfterPartOfItWasWritten) {
    // .jdt is small: the text goes in, the header into .jhr does not.
    FailedWrite(0x108, JamExts(), "jhr");
}

// Random damage: flipped bytes and cuts anywhere, many times over. Nothing
// may crash or hang; a refused write must leave the files alone (checked in
// Exercise).
void Fuzz(uint16_t type, const std::vector<std::string>& exts, unsigned seed) {
    TempDir tmp;
    std::string good = tmp / "good";
    MakeArea(good, type);
    std::vector<std::string> originals;
    // originals[i] belongs to exts[i]; the loop below depends on both having the same order.
    for (const auto& e : exts) originals.push_back(ReadFile(good + "." + e));
    // A fixed seed gives the same sequence of damage on each run, so the iteration number in a
    // failure message is enough to find the case again. Adding or removing an rng() call changes
    // all the damage after it.
    std::mt19937 rng(seed);
    auto t0 = std::chrono::steady_clock::now();
    for (int iter = 0; iter < 400; ++iter) {
        std::string base = tmp / ("f" + std::to_string(iter));
        for (size_t i = 0; i < exts.size(); ++i) {
            // A file that MakeArea did not create is not created here either; its entry in
            // originals is kept only so that the indexes match.
            if (!fs::exists(good + "." + exts[i])) continue;
            std::string b = originals[i];
            // Each file is drawn separately, so an iteration can damage several files at once or
            // none. The test for empty also protects the modulo by b.size().
            if (!b.empty() && rng() % 3 == 0) {
                int flips = 1 + static_cast<int>(rng() % 6);
                for (int k = 0; k < flips; ++k) {
                    size_t at = rng() % b.size();
                    // Often hit the numbers that matter: header words and pointers.
                    if (rng() % 2) at = (at / 4) * 4;
                    // One byte in four becomes 0xFF, which readily turns lengths and offsets into
                    // huge values; the others get a random byte.
                    b[at] = static_cast<char>(rng() % 4 == 0 ? 0xFF : rng());
                }
            }
            // The new size is between 0 and one byte less than before, so a cut can leave the file
            // empty. It comes after the flips and may remove them again.
            if (!b.empty() && rng() % 8 == 0) b.resize(rng() % b.size());
            WriteFile(base + "." + exts[i], b);
        }
        SCOPED_TRACE("iteration " + std::to_string(iter));
        // The outcome is dropped because random damage has no known right answer. What counts is
        // that the call returns and that the comparison inside Exercise holds.
        Exercise(base, type, exts);
        // Keeps the temporary directory from collecting the files of 400 areas; unlink simply
        // fails for a file that was not written.
        for (const auto& e : exts) unlink((base + "." + e).c_str());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
}

TEST(RandomDamage, Squish) { Fuzz(0x102, SquishExts(), 1); }
TEST(RandomDamage, Jam) { Fuzz(0x108, JamExts(), 2); }

}  // namespace
