// The bundled example node ("make run") keeps working: the first run files
// the sysop's mail, answers mail for unknown users, holds mail for listed
// points, sends crash to listed nodes of the own net, routes the rest via
// the hub and keeps loops and bad messages aside; the second run sends the
// answers without answering them; the third finds nothing to do.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_pondel.h"

namespace {
namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

size_t MsgFiles(const fs::path& dir) {
    size_t n = 0;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".msg";
    return n;
}
}  // namespace

TEST(ExampleNode, RunsEveryRuleThenSendsTheAnswersThenRests) {
    TempDir dir;
    fs::copy(std::string(TEST_SOURCE_DIR) + "/../examples/node", dir.path(), fs::copy_options::recursive);
    fs::create_directories(dir / "outbound");

    RunResult r = RunPondel(dir.path(), {"-c", "pondel.cfg"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::vector<std::string> firstRun = {
        "Move msg netmail/1.msg to personal/\n",                                 // the sysop's mail
        "Personal mail from Boris Paleev (2:5020/113): Meeting on Saturday\n",  // announced by flag
        "Move msg netmail/2.msg to unknown/\n",                                 // answered, kept
        "Move msg netmail/3.msg to unknown/\n",
        "Route message from 2:5020/9999 to 2:5020/9999.2 via 2:5020/9999.2\n",  // listed point: hold
        "Route message from 2:5020/620 to 2:5020/9999.2 via 2:5020/9999.2\n",   // with its file
        "Move msg netmail/6.msg to unknown/\n",                                 // unlisted point
        "Route message from 2:5020/9999 to 2:5020/113 via 2:5020/113\n",        // listed, own net
        "Route message from 2:5020/9999 to 2:463/68 via 2:5020/715\n",          // other net: hub
        "Route message from 2:5020/9999 to 2:5020/4444 via 2:5020/715\n",       // not listed: hub
        "Route message from 2:5030/1 to 2:5020/290 via 2:5020/290\n",           // transit, listed
        "Move msg netmail/11.msg to loops/\n",                                  // passed here twice
        "Move bad message netmail/12.msg to bad/\n",
    };
    for (const std::string& line : firstRun) EXPECT_EQ(Count(r.out, line), 1u) << line << r.out;
    EXPECT_EQ(Count(r.out, "Create new msg in netmail/\n"), 2u) << r.out;

    EXPECT_TRUE(PathExists(dir / "outbound/139c270f.pnt/00000002.hut"));  // hold for 2:5020/9999.2
    EXPECT_NE(ReadFile(dir / "outbound/139c270f.pnt/00000002.hlo").find("inbound/flyer.txt"), std::string::npos);
    EXPECT_TRUE(PathExists(dir / "outbound/139c0071.cut"));  // crash to 2:5020/113
    EXPECT_TRUE(PathExists(dir / "outbound/139c0122.cut"));  // crash to 2:5020/290
    EXPECT_TRUE(PathExists(dir / "outbound/139c02cb.out"));  // the hub 2:5020/715
    EXPECT_FALSE(PathExists(dir / "flags/personal.flg"));    // taken by the personal pass
    EXPECT_EQ(MsgFiles(dir / "personal"), 1u);
    EXPECT_EQ(MsgFiles(dir / "unknown"), 3u);
    EXPECT_EQ(MsgFiles(dir / "loops"), 1u);
    EXPECT_EQ(MsgFiles(dir / "bad"), 1u);
    ASSERT_EQ(MsgFiles(dir / "netmail"), 2u);  // the two answers, renumbered
    EXPECT_NE(ReadFile(dir / "netmail/1.msg").find("there is nobody called \"Webmaster\" at 2:5020/9999"),
              std::string::npos);
    const std::string traffic = ReadFile(dir / "traffic.log");
    EXPECT_EQ(Count(traffic, "\n"), 6u) << traffic;  // one template line per routed message
    EXPECT_NE(traffic.find("Mike Smith (2:5030/1) -> Andrew Kolchoogin (2:5020/290) via 2:5020/290, "),
              std::string::npos) << traffic;

    // The answers leave; the one written to a writer on this node is kept, not answered.
    r = RunPondel(dir.path(), {"-c", "pondel.cfg"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Count(r.out, "Route message"), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "Route message from 2:5020/9999 to 2:5020/545 via 2:5020/545\n"), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "Move msg netmail/2.msg to unknown/\n"), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "Create new msg"), 0u) << r.out;
    EXPECT_EQ(Count(r.out, "Skip base 'personal/' by Flag.\n"), 1u) << r.out;
    EXPECT_EQ(MsgFiles(dir / "netmail"), 0u);

    r = RunPondel(dir.path(), {"-c", "pondel.cfg"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const char* word : {"Route message", "Move msg", "Create new msg", "Compile nodelist"})
        EXPECT_EQ(Count(r.out, word), 0u) << word << r.out;
}
