/*
 * Makes mail whose text, MSGID and destination all follow from the message number, so a test can
 * name the tokens it expects without reading the mail back. The *.MSG and the area writer share
 * Body and MsgId, so number 5 has the same MSGID and token in either form. TokensOf must get the
 * count and lines the mail was written with; areas are written with one line per message.
 */
#include "faultmail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>

#include "ftndata.h"
#include "ledger.h"
#include "msgapi.h"
#include "testutil.h"

namespace {
// The full stop or \r after a token matters: Ledger reads a token on through letters and digits,
// so either of them ends it.
std::string Body(int id, int lines) {
    if (lines <= 1) return "Body of " + Token(id) + ".\r";
    std::string body;
    for (int l = 1; l <= lines; ++l) body += "Line " + LineToken(id, l) + "\r";
    return body;
}

std::string MsgId(int id) {
    char serial[16];
    snprintf(serial, sizeof serial, "%08x", 0x5a000000u + static_cast<unsigned>(id));
    return std::string("2:5020/1 ") + serial;
}
}  // namespace

std::string TokenNetmail(int id, int links, int lines) {
    // With links 3, ids 1, 2, 3 go to nodes 7, 8, 6. links must not be 0.
    const unsigned node = 6 + static_cast<unsigned>(id % links);
    // The net and node fields carry no zone, so INTL gives it, destination first. 0x101 is private
    // and local, as in WriteTokenArea.
    MsgFile m = {.fromName = "Sysop One",
                 .toName = "Node Two",
                 .subject = "Mail " + std::to_string(id),
                 .date = "13 Mar 24  11:00:00",
                 .origNet = 5020,
                 .origNode = 1,
                 .destNet = 345,
                 .destNode = node,
                 .attr = 0x101,
                 .text = "\x01INTL 2:345/" + std::to_string(node) + " 2:5020/1\r\x01MSGID: " + MsgId(id) + "\r" +
                         Body(id, lines)};
    return MsgFileBytes(m);
}

void WriteTokenNetmails(const std::string& dir, int count, int links, int lines) {
    std::filesystem::create_directories(dir);
    for (int i = 1; i <= count; ++i) WriteFile(dir + "/" + std::to_string(i) + ".msg", TokenNetmail(i, links, lines));
}

// A failed ASSERT returns from this function only; the caller goes on.
void WriteTokenArea(const std::string& path, bool jam, int count, int links) {
    using namespace msgapi;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    MsgOpenApi(nullptr);
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, static_cast<uint16_t>(jam ? 0x108 : 0x102));
    ASSERT_NE(a, nullptr) << path << " code " << msgapierr;
    for (int i = 1; i <= count; ++i) {
        HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
        ASSERT_NE(m, nullptr);
        XMSG x;
        strcpy(x.from, "Sysop One");
        strcpy(x.to, "Node Two");
        snprintf(x.subj, sizeof x.subj, "Mail %d", i);
        x.attr = MSGPRIVATE | MSGLOCAL;
        x.orig = NETADDR{2, 5020, 1, 0};
        x.dest = NETADDR{2, 345, static_cast<uint16_t>(6 + i % links), 0};
        x.date_written = MakeStamp(2024, 3, 13, 11, 0, 0);
        const std::string ctrl = "\x01MSGID: " + MsgId(i);
        const std::string text = Body(i, 1);
        // The control text goes in apart from the body, and each length counts the closing zero.
        ASSERT_EQ(MsgWriteMsg(m, 0, &x, text.c_str(), static_cast<uint32_t>(text.size() + 1),
                              static_cast<uint32_t>(text.size() + 1), static_cast<uint32_t>(ctrl.size() + 1),
                              ctrl.c_str()),
                  0);
        MsgCloseMsg(m);
    }
    MsgCloseArea(a);
}

std::vector<std::string> TokensOf(int count, int lines) {
    std::vector<std::string> tokens;
    for (int i = 1; i <= count; ++i)
        if (lines <= 1)
            tokens.push_back(Token(i));
        else
            for (int l = 1; l <= lines; ++l) tokens.push_back(LineToken(i, l));
    return tokens;
}

uint32_t FaultSeed(const std::string& test) {
    const char* given = getenv("PONDEL_FAULT_SEED");
    // Read as decimal; text that is no number gives seed 0.
    const uint32_t seed = given != nullptr ? static_cast<uint32_t>(strtoul(given, nullptr, 10)) : std::random_device{}();
    std::cout << test << ": seed " << seed << " (PONDEL_FAULT_SEED=" << seed << " repeats it)" << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}
