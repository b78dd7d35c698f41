/*
 * Feeds small table files to ReadRecodeTable and checks the resulting byte map or the error text.
 * Most tests go through Load, which writes the content to a temporary file, reads it and hands
 * back result, message and table together. The cases separate lines that are skipped quietly from
 * lines that make the whole read fail.
 */
#include <gtest/gtest.h>

#include "recode.h"
#include "testutil.h"

namespace {

struct Loaded {
    bool ok;
    std::string error;
    RecodeTable table;
};

Loaded Load(const std::string& content) {
    TempDir dir;
    const std::string name = dir / "koi.tbl";
    WriteFile(name, content);
    Loaded r;
    r.ok = ReadRecodeTable(name, r.table, &r.error);
    // The temporary path differs from run to run, so it becomes "T" and the tests can compare
    // whole messages.
    if (!r.error.empty()) {  // the file name in messages is the one given
        size_t at = r.error.find(name);
        if (at != std::string::npos) r.error.replace(at, name.size(), "T");
    }
    return r;
}

}  // namespace

TEST(Recode, PairsAreStoredAndOthersStayIdentity) {
    // Hex, octal and decimal are mixed here: 0xE0 is 224 and 0341 is 225. In the last pair the
    // comment starts right after the number.
    Loaded r = Load("0x80 0xE0\n# comment line\n129\t0341 # octal, comment after\n65 97#x\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.table[128], 224);
    EXPECT_EQ(r.table[129], 0341);
    EXPECT_EQ(r.table[65], 97);
    EXPECT_EQ(r.table[66], 66);
    EXPECT_EQ(r.table[0], 0);
    EXPECT_EQ(r.table[255], 255);
}

TEST(Recode, SkippedLines) {
    Loaded r = Load("130\n0 200\n131 0\n\n132 zz\n133 0x85\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.table[130], 130);  // one number
    EXPECT_EQ(r.table[131], 131);  // zero value
    EXPECT_EQ(r.table[132], 132);  // "zz" reads as 0
    EXPECT_EQ(r.table[133], 0x85);
}

TEST(Recode, Failures) {
    struct Case { std::string content, error; };
    std::string big;
    // The same pair is repeated, so the limit counts lines with pairs, not distinct entries: 257
    // are refused, while 256 pass below.
    for (int i = 0; i < 257; ++i) big += "65 66\n";
    const Case cases[] = {
        {"128 129\n300 1\n", "T: Error in line 2."},
        {"-1 5\n", "T: Error in line 1."},
        {"\n\n\n65 256\n", "T: Error in line 4."},
        {"99999999999999999999 1\n", "T: Error in line 1."},
        {big, "Char map table \"T\" is big"},
    };
    for (const Case& c : cases) {
        Loaded r = Load(c.content);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }
    std::string many;
    for (int i = 0; i < 256; ++i) many += "65 66\n";
    EXPECT_TRUE(Load(many).ok);
}

TEST(Recode, MissingFileOrDirectory) {
    TempDir dir;
    RecodeTable table;
    std::string error;
    EXPECT_FALSE(ReadRecodeTable(dir / "none.tbl", table, &error));
    EXPECT_EQ(error, "Unable to open file");
    EXPECT_FALSE(ReadRecodeTable(dir.path(), table, &error));
    EXPECT_EQ(error, "Unable to open file");
}

TEST(Recode, LongAndBinaryLinesDoNotHurt) {
    // The explicit length 3 is needed because the literal starts with a NUL, which would otherwise
    // end the string at once.
    Loaded r = Load(std::string(5000, 'x') + " 1\n" + std::string("\0\xff\x01", 3) + "\n140 141\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.table[140], 141);
}
