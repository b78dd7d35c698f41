// The bundled example node ("make run") keeps working: one run files the
// sysop's mail, answers mail for unknown users and routes the rest.
#include <gtest/gtest.h>

#include <filesystem>

#include "run_pondel.h"

TEST(ExampleNode, OneRunFilesAnswersAndRoutes) {
    namespace fs = std::filesystem;
    TempDir dir;
    fs::copy(std::string(TEST_SOURCE_DIR) + "/../examples/node", dir.path(), fs::copy_options::recursive);
    fs::create_directories(dir / "outbound");
    RunResult r = RunPondel(dir.path(), {"-c", "pondel.cfg"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Move msg netmail/1.msg to personal/\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Route message from 2:5020/9999 to 2:463/68 via 2:5020/1\n"), std::string::npos) << r.out;
    EXPECT_TRUE(PathExists(dir / "personal/1.msg"));
    EXPECT_TRUE(PathExists(dir / "outbound/139c0001.out"));
    const std::string reply = ReadFile(dir / "netmail/1.msg");
    EXPECT_NE(reply.find("Please write to Example Sysop instead."), std::string::npos);
    EXPECT_NE(ReadFile(dir / "traffic.log").find("Via  : 2:5020/1"), std::string::npos);

    // The answer leaves on the next run.
    r = RunPondel(dir.path(), {"-c", "pondel.cfg"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Route message from 2:5020/9999 to 2:5030/1 via 2:5020/1\n"), std::string::npos) << r.out;
}
