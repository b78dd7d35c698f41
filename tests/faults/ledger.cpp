/*
 * Finds which messages survive under a directory tree and where each one lies. Of hands every mail
 * file to the reader for its format, and the readers pass message texts to AddText, which files
 * each token under the places holding it. A file that cannot be read whole goes to damage_ and the
 * walk goes on. Check then compares an expected list with what was found; it does not look at
 * damage_, so callers test both.
 */
#include "ledger.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "ftndata.h"
#include "msgapi.h"
#include "testutil.h"

namespace fs = std::filesystem;

// Six digits at least, so a token has nine characters or more, the minimum AddText accepts.
std::string Token(int id) {
    char text[16];
    snprintf(text, sizeof text, "tok%06d", id);
    return text;
}

// LineToken(7, 3) is tok000007l3, a key of its own beside tok000007, so each line of a split
// message is tracked separately.
std::string LineToken(int id, int line) { return Token(id) + "l" + std::to_string(line); }

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// ?ut: a bundle of any flavour.
bool IsBundleName(const std::string& lowerName) {
    // Expects a lowered name: in 00010006.out the dot is at 8 and the size is 12, and any
    // character may stand before "ut".
    const size_t dot = lowerName.rfind('.');
    return dot != std::string::npos && lowerName.size() == dot + 4 && lowerName.compare(dot + 2, 2, "ut") == 0;
}

// Low byte first. The casts keep bytes from 0x80 up from turning negative; the caller makes sure
// that at + 1 is inside b.
unsigned Get16(const std::string& b, size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8;
}

// The zero-ended field at pos of at most limit bytes with its zero; false when it runs past.
bool Field(const std::string& b, size_t& pos, size_t limit, std::string* out) {
    // limit counts the zero, so 36 allows 35 characters. pos moves only on success.
    const size_t end = b.find('\0', pos);
    if (end == std::string::npos || end - pos + 1 > limit) return false;
    if (out) *out = b.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

}  // namespace

// On failure texts may already hold the messages before the bad one; err is set only then.
bool ParsePacket(const std::string& b, std::vector<std::string>* texts, std::string* err) {
    auto fail = [&](const std::string& why) {
        *err = why;
        return false;
    };
    // A 58-byte header and the two-byte terminator: the least an empty packet can have.
    if (b.size() < 60) return fail("shorter than a header and terminator (" + std::to_string(b.size()) + " bytes)");
    if (Get16(b, 18) != 2) return fail("packet type " + std::to_string(Get16(b, 18)));
    const unsigned cw = Get16(b, 44), copy = Get16(b, 40);
    // The copy has its bytes swapped: capability word 0x0001 needs 0x0100 at offset 40.
    if ((cw & 1) == 0 || copy != (((cw & 0xff) << 8) | (cw >> 8))) return fail("no type 2+ capability word");
    size_t pos = 58;
    for (int n = 1;; ++n) {
        if (pos + 2 > b.size()) return fail("no terminator after message " + std::to_string(n - 1));
        const unsigned type = Get16(b, pos);
        if (type == 0) {
            // The zero word must be the last two bytes, so anything appended after a finished
            // packet is an error.
            if (pos + 2 != b.size())
                return fail(std::to_string(b.size() - pos - 2) + " bytes after the terminator");
            return true;
        }
        if (type != 2) return fail("message " + std::to_string(n) + " has type " + std::to_string(type));
        // The fixed part is seven 16-bit words and a 20-byte date, whose last byte, at offset 33,
        // must be zero.
        if (pos + 34 > b.size()) return fail("message " + std::to_string(n) + " cut in its header");
        if (b[pos + 33] != '\0') return fail("message " + std::to_string(n) + " has an unended date");
        pos += 34;
        std::string text;
        // Both names and the subject have fixed limits; the text is bounded only by the end of the
        // packet.
        if (!Field(b, pos, 36, nullptr) || !Field(b, pos, 36, nullptr) || !Field(b, pos, 72, nullptr) ||
            !Field(b, pos, b.size(), &text))
            return fail("message " + std::to_string(n) + " cut or overlong in its names, subject or text");
        texts->push_back(std::move(text));
    }
}

Ledger Ledger::Of(const std::string& root) {
    Ledger l;
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path().string());
    // Directory order is unspecified; sorting keeps reports the same from run to run. Busy and
    // temporary files count as damage, so call this only when no run is working in the tree.
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) {
        const std::string name = Lower(fs::path(path).filename().string());
        if (EndsWith(name, ".msg"))
            l.AddMsgFile(path);
        else if (EndsWith(name, ".sqd"))
            l.AddArea(path.substr(0, path.size() - 4), false);
        else if (EndsWith(name, ".jhr"))
            l.AddArea(path.substr(0, path.size() - 4), true);
        else if (IsBundleName(name) || EndsWith(name, ".pkt"))
            l.AddPacket(path);
        else if (EndsWith(name, ".bsy") || EndsWith(name, ".tmp"))
            l.damage_.push_back(path + ": left behind");
    }
    return l;
}

void Ledger::AddText(const std::string& where, const std::string& text) {
    // One entry per message, however often the token stands in it.
    std::set<std::string> seen;
    for (size_t at = text.find("tok"); at != std::string::npos; at = text.find("tok", at + 3)) {
        size_t end = at + 3;
        while (end < text.size() && isalnum(static_cast<unsigned char>(text[end]))) ++end;
        // Drops short words such as "token" and tokens cut within their six digits. Longer words
        // that slip in do no harm, as Check looks up expected tokens only.
        if (end - at >= 9) seen.insert(text.substr(at, end - at));
    }
    for (const std::string& t : seen) places_[t].push_back(where);
}

void Ledger::AddMsgFile(const std::string& path) {
    const std::string bytes = ReadFile(path);
    // The text starts at byte 190, after the fixed header.
    if (bytes.size() < 190) {
        damage_.push_back(path + ": shorter than a message header");
        return;
    }
    AddText(path, ParseMsgFile(bytes).text);
}

void Ledger::AddArea(const std::string& path, bool jam) {
    using namespace msgapi;
    MsgOpenApi(nullptr);
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, jam ? MSGTYPE_JAM : MSGTYPE_SQUISH);
    if (a == nullptr) {
        damage_.push_back(path + ": area does not open (" + MsgErrorText(msgapierr) + ")");
        return;
    }
    const uint32_t high = MsgGetHighMsg(a), count = MsgGetNumMsg(a);
    uint32_t read = 0;
    // Numbers up to high may have gaps, so one that does not open is skipped here and shows up
    // only in the comparison with count below.
    for (uint32_t n = 1; n <= high; ++n) {
        HMSG m = MsgOpenMsg(a, MOPEN_READ, n);
        if (m == nullptr) continue;
        const uint32_t tl = MsgGetTextLen(m), cl = MsgGetCtrlLen(m);
        // The spare byte keeps the buffers from being empty and the text zero-ended; substr drops
        // it again.
        std::string text(tl + 1, '\0'), ctrl(cl + 1, '\0');
        XMSG x;
        if (MsgReadMsg(m, &x, 0, tl, text.data(), cl, ctrl.data()) == 0xFFFFFFFFu)
            damage_.push_back(path + "#" + std::to_string(n) + ": unreadable (" + MsgErrorText(msgapierr) + ")");
        else
            AddText(path + "#" + std::to_string(n), text.substr(0, tl));
        MsgCloseMsg(m);
        // Counts messages that opened, even if reading failed, so a bad one is not reported a
        // second time as missing.
        ++read;
    }
    if (read != count)
        damage_.push_back(path + ": " + std::to_string(count) + " messages counted, " + std::to_string(read) +
                          " readable");
    MsgCloseArea(a);
}

void Ledger::AddPacket(const std::string& path) {
    std::vector<std::string> texts;
    std::string err;
    // All or nothing: tokens from a broken packet are not filed, so they count as lost unless
    // another place holds them.
    if (!ParsePacket(ReadFile(path), &texts, &err)) {
        damage_.push_back(path + ": not a whole packet: " + err);
        return;
    }
    ++bundles_;
    for (size_t i = 0; i < texts.size(); ++i) AddText(path + "@" + std::to_string(i + 1), texts[i]);
}

// A token held three times adds one to duplicated, not two, and the report lists all three places.
// Tokens found but not expected are ignored.
Ledger::Account Ledger::Check(const std::vector<std::string>& expected) const {
    Account a;
    for (const std::string& t : expected) {
        auto it = places_.find(t);
        const size_t n = it == places_.end() ? 0 : it->second.size();
        if (n == 1) continue;
        (n == 0 ? a.lost : a.duplicated)++;
        a.report += t + (n == 0 ? " lost" : " held " + std::to_string(n) + " times:");
        if (n > 0)
            for (const std::string& p : it->second) a.report += " " + p;
        a.report += "\n";
    }
    return a;
}
