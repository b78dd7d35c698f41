/*
 * Checks the bytes of an FTN packet: the 58-byte header, the packed messages behind it and the two
 * zero bytes that end the file. Some tests build header and message strings directly and compare
 * them at fixed offsets; others take a Bundle through Open or OpenUnique, Write and Close in a
 * temporary directory. A new bundle may show up under its final name only when it is whole, so
 * these tests look at the directory between steps and after a disk failure.
 */
#include "packet.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "faultydisk.h"
#include "ftndata.h"
#include "message.h"
#include "msgtext.h"
#include "ownaddr.h"
#include "password.h"
#include "settings.h"
#include "testrun.h"
#include "testutil.h"

namespace {

class PacketTest : public ::testing::Test {
protected:
    void SetUp() override {
        run_.setup.addresses.SetMain(FtnAddress(2, 463, 68, 0));
    }
    void TearDown() override {
    }
    // The sender is point 5, which is why the packed text is expected to carry an FMPT line. The
    // date has 19 characters, so with its zero byte it fills the 20-byte date field exactly.
    static void Fill(Message& msg) {
        msg = SampleNetmail("hello", FtnAddress(2, 463, 68, 5), FtnAddress(2, 5020, 2, 0), "line1\rline2",
                            "07 Mar 00  14:05:09");
        msg.pvt = true;
        msg.ks = true;
    }
    TestRun run_;
};

TEST_F(PacketTest, HeaderHoldsEveryFieldOfTheTable) {
    struct tm t = {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 9;
    t.tm_mday = 25;
    t.tm_hour = 13;
    t.tm_min = 14;
    t.tm_sec = 15;
    // A value of -1 lets mktime work out whether summer time applies, so the header's local hour
    // comes back as 13 in any time zone.
    t.tm_isdst = -1;
    time_t now = mktime(&t);
    std::string h = PacketHeader(FtnAddress(2, 463, 68, 5), FtnAddress(3, 634, 1, 7), "SECRET", now);
    ASSERT_EQ(h.size(), 58u);
    // The month stays counted from zero, so October is 9. The words at 40 and 44 hold the same
    // value with its bytes swapped.
    struct Field {
        size_t offset;
        unsigned value;
    } words[] = {
        {0, 68},   {2, 1},    {4, 2024},   {6, 9},  {8, 25}, {10, 13}, {12, 14}, {14, 15}, {16, 2400},
        {18, 2},   {20, 463}, {22, 634},   {34, 2}, {36, 3}, {38, 0},  {40, 0x0100}, {44, 0x0001},
        {46, 2},   {48, 3},   {50, 5},     {52, 7}, {54, 0}, {56, 0},
    };
    for (const Field& f : words) EXPECT_EQ(Word(h, f.offset), f.value) << "offset " << f.offset;
    // The product code is split, low byte at 24 and high byte at 42. The cast keeps a byte above
    // 127 from comparing as negative.
    EXPECT_EQ(static_cast<unsigned char>(h[24]), kProductCode & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(h[42]), kProductCode >> 8);
    EXPECT_EQ(h[25], 1);
    EXPECT_EQ(h[43], 3);
    // The password field is eight bytes padded with zeros. The explicit length is needed because a
    // plain literal would end at its first zero.
    EXPECT_EQ(h.substr(26, 8), std::string("SECRET\0\0", 8));
}

TEST_F(PacketTest, PasswordComesFromThePasswordList) {
    run_.setup.passwords.Store("pw", FtnAddress(2, 5020, 2, 0));
    // The stored "pw" comes back in capitals; an address without an entry gives an empty password,
    // which fills the header field with zeros.
    EXPECT_EQ(PacketPasswordFor(run_.setup.passwords, FtnAddress(2, 5020, 2, 0)), "PW");
    EXPECT_EQ(PacketPasswordFor(run_.setup.passwords, FtnAddress(2, 5020, 3, 0)), "");
    std::string h = PacketHeader(FtnAddress(2, 463, 68, 0), FtnAddress(2, 5020, 3, 0), "", 0);
    EXPECT_EQ(h.substr(26, 8), std::string(8, '\0'));
}

TEST_F(PacketTest, PackedMessageLayout) {
    Message msg;
    Fill(msg);
    msg.SetToName("");
    std::string p = PackedMessage(msg, run_.station);
    // The fixed part is seven words followed by the 20-byte date at offset 14, so the names start
    // at 34.
    EXPECT_EQ(Word(p, 0), 2u);
    EXPECT_EQ(Word(p, 2), 68u);
    EXPECT_EQ(Word(p, 4), 2u);
    EXPECT_EQ(Word(p, 6), 463u);
    EXPECT_EQ(Word(p, 8), 5020u);
    EXPECT_EQ(Word(p, 10), msg.AttrWord());
    EXPECT_EQ(p.substr(14, 20), std::string("07 Mar 00  14:05:09\0", 20));
    // an empty to-name is a lone zero byte
    EXPECT_EQ(p.substr(34, 17), std::string("\0Sysop One\0hello\0", 17));
    // The lone zero, "Sysop One" with its zero and "hello" with its zero take 1 + 10 + 6 = 17
    // bytes, so the text starts at 34 + 17 = 51.
    std::string text = p.substr(51);
    EXPECT_EQ(text.back(), '\0');
    EXPECT_NE(text.find("\x01" "FMPT 5\r"), std::string::npos);
    EXPECT_NE(text.find("line1\rline2\r"), std::string::npos);
}

TEST_F(PacketTest, LongFieldsAreCutToTheirLimits) {
    Message msg;
    Fill(msg);
    msg.SetToName(std::string(50, 'T'));
    msg.SetSubject(std::string(90, 'S'));
    std::string p = PackedMessage(msg, run_.station);
    // A name field holds 36 bytes and a subject 72, each including the closing zero, which leaves
    // 35 and 71 characters.
    EXPECT_EQ(p.substr(34, 36), std::string(35, 'T') + '\0');
    size_t subject = 34 + 36 + strlen("Sysop One") + 1;
    EXPECT_EQ(p.substr(subject, 72), std::string(71, 'S') + '\0');
}

TEST_F(PacketTest, NewBundleClosedUnwrittenIsRemoved) {
    TempDir tmp;
    Bundle bundle(run_.station);
    ASSERT_EQ(bundle.Open(tmp / "a.out", false), BundleResult::New);
    EXPECT_FALSE(PathExists(tmp / "a.out"));  // not before it is whole
    bundle.Close();
    EXPECT_FALSE(PathExists(tmp / "a.out"));
    EXPECT_TRUE(FilesIn(tmp.path(), ".tmp").empty());
}

TEST_F(PacketTest, OpenSortsExistingFiles) {
    TempDir tmp;
    // The shortest packet that can be appended to: 58 header bytes and the two-byte terminator, 60
    // in all.
    std::string valid = PacketHeader(FtnAddress(2, 1, 1, 0), FtnAddress(2, 1, 2, 0), "", 0) + std::string(2, '\0');
    std::string noTerminator = valid;
    // Byte 59 is the second half of the terminator; byte 18, changed below, is the low byte of the
    // packet type.
    noTerminator[59] = 'x';
    std::string otherType = valid;
    otherType[18] = 3;
    // Only a file of no bytes depends on nullIsNew. One stray byte is invalid even with it set,
    // and 59 bytes are one short of a packet.
    struct Case {
        std::string content;
        bool nullIsNew;
        BundleResult result;
    } cases[] = {
        {"", false, BundleResult::Null},      {"", true, BundleResult::New},
        {std::string(59, '\0'), false, BundleResult::Invalid}, {std::string(1, 'x'), true, BundleResult::Invalid},
        {valid, false, BundleResult::Append}, {noTerminator, false, BundleResult::Invalid},
        {otherType, false, BundleResult::Invalid},
    };
    for (const Case& c : cases) {
        WriteFile(tmp / "b.out", c.content);
        Bundle bundle(run_.station);
        EXPECT_EQ(bundle.Open(tmp / "b.out", c.nullIsNew), c.result) << c.content.size();
        bundle.Close();
        EXPECT_EQ(ReadFile(tmp / "b.out"), c.content);  // opening changes nothing
    }
}

TEST_F(PacketTest, UniquePacketsGetDistinctLowerCaseNames) {
    TempDir tmp;
    Bundle a(run_.station), b(run_.station);
    // The directory is accepted with or without a closing slash.
    ASSERT_EQ(a.OpenUnique(tmp.path() + "/"), BundleResult::New);
    ASSERT_EQ(b.OpenUnique(tmp.path()), BundleResult::New);
    EXPECT_NE(a.Name(), b.Name());
    std::string name = a.Name().substr(tmp.path().size() + 1);
    ASSERT_EQ(name.size(), 12u);
    EXPECT_EQ(name.substr(8), ".pkt");
    // The first character outside the hexadecimal digits is the dot at index 8, so all eight
    // before it are lower-case hexadecimal.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 8u);
}

TEST_F(PacketTest, FailedWriteOfNewBundleLeavesNoFile) {
    TempDir tmp;
    Message msg;
    Fill(msg);
    FaultyDisk disk;
    Bundle bundle(run_.station, disk);
    ASSERT_EQ(bundle.Open(tmp / "a.out", false), BundleResult::New);
    // Set after Open has succeeded, so the failure falls on Write. The file checks below come
    // before any Close: Write has to clean up by itself.
    disk.FillAfter(0);
    EXPECT_FALSE(bundle.Write(msg, FtnAddress(2, 463, 68, 0), FtnAddress(2, 5020, 2, 0), ""));
    EXPECT_FALSE(PathExists(tmp / "a.out"));
    EXPECT_TRUE(FilesIn(tmp.path(), ".tmp").empty());
}

TEST_F(PacketTest, NewBundleAppearsWholeAndLeftoverIsNotReused) {
    TempDir tmp;
    WriteFile(tmp / "a.out.tmp", "left by a killed run");  // not of our naming: left alone
    Message msg;
    Fill(msg);
    Bundle bundle(run_.station);
    ASSERT_EQ(bundle.Open(tmp / "a.out", false), BundleResult::New);
    ASSERT_TRUE(bundle.Write(msg, FtnAddress(2, 463, 68, 0), FtnAddress(2, 5020, 2, 0), ""));
    bundle.Close();
    std::string b = ReadFile(tmp / "a.out");
    ASSERT_GT(b.size(), 60u);
    // The packet type at 18 and the type of the first message at 58 are both 2.
    EXPECT_EQ(Word(b, 18), 2u);
    EXPECT_EQ(Word(b, 58), 2u);
    EXPECT_NE(b.find("line1\rline2\r"), std::string::npos);
    EXPECT_EQ(b.substr(b.size() - 3), std::string(3, '\0'));  // text end, terminator
    // The bundle's own temporary file is gone and had a different name, as the old one keeps its
    // content.
    EXPECT_EQ(FilesIn(tmp.path(), ".tmp"), std::vector<std::string>{"a.out.tmp"});
    EXPECT_EQ(ReadFile(tmp / "a.out.tmp"), "left by a killed run");
}

TEST_F(PacketTest, FailedWriteOverNullBundleLeavesItEmpty) {
    TempDir tmp;
    WriteFile(tmp / "a.out", "");
    Message msg;
    Fill(msg);
    FaultyDisk disk;
    Bundle bundle(run_.station, disk);
    ASSERT_EQ(bundle.Open(tmp / "a.out", true), BundleResult::New);
    disk.FillAfter(0);
    EXPECT_FALSE(bundle.Write(msg, FtnAddress(2, 463, 68, 0), FtnAddress(2, 5020, 2, 0), ""));
    bundle.Close();
    // An empty file that was there before the failed write stays, unlike a new bundle, which
    // leaves nothing.
    EXPECT_EQ(ReadFile(tmp / "a.out"), "");
}

}  // namespace
