// A *.MSG directory seen through a whole run: the walk over the numbers
// that exist, renumbering, and new numbers that never reuse one taken
// since the listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "run_pondel.h"

namespace {
std::set<std::string> Files(const std::string& dir) {
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

size_t Find(const std::string& text, const std::string& what, size_t from = 0) {
    size_t at = text.find(what, from);
    EXPECT_NE(at, std::string::npos) << "missing: " << what << "\n" << text;
    return at == std::string::npos ? from : at;
}
}  // namespace

TEST(MsgBaseScenario, WalksOneThreeSevenThenRenumbersAndSavesPastNewNumbers) {
    TempDir dir;
    std::filesystem::create_directories(dir / "net");
    std::filesystem::create_directories(dir / "copies");
    const std::string trunk = std::string(SHARED_DIR) + "/data/msg/pointmaster-trunk/";
    std::filesystem::copy_file(trunk + "1.msg", dir / "net/1.msg");
    std::filesystem::copy_file(trunk + "3.msg", dir / "net/3.msg");
    std::filesystem::copy_file(trunk + "7.msg", dir / "net/7.MSG");
    std::filesystem::copy_file(trunk + "2.msg", dir / "copies/1.msg");
    // The Call makes copies/2.MSG after the target was listed at start-up.
    WriteFile(dir / "pondel.cfg",
              "Address: 2:5020/1\nLogFile: \"pondel.log\"\nLogLevel: 5\n"
              "ScanDir: \"net\" Renumber\n"
              "Mask: * * * * * *\n"
              "Action: Call \"test -e copies/2.MSG || cp copies/1.msg copies/2.MSG\"\n"
              "Action: Copy \"copies\"\n");
    RunResult r = RunPondel(dir.path(), {});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string log = ReadFile(dir / "pondel.log");

    size_t at = Find(log, "Current message: net/1.msg\n");
    at = Find(log, "Current message: net/3.msg\n", at);
    at = Find(log, "Current message: net/7.MSG\n", at);
    at = Find(log, "Renumber message base net/\n", at);
    at = Find(log, "Rename 'net/3.msg' to 'net/2.msg'\n", at);
    Find(log, "Rename 'net/7.MSG' to 'net/3.msg'\n", at);
    EXPECT_EQ(Files(dir / "net"), (std::set<std::string>{"1.msg", "2.msg", "3.msg"}));
    // 2.MSG appeared after the listing: the three copies go to 3, 4 and 5.
    EXPECT_EQ(Files(dir / "copies"),
              (std::set<std::string>{"1.msg", "2.MSG", "3.msg", "4.msg", "5.msg"}));
    EXPECT_EQ(ReadFile(dir / "copies/2.MSG"), ReadFile(trunk + "2.msg"));
}
