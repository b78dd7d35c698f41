/*
 * Builds and takes apart the data that tests compare: stored messages as bytes, marked-up texts
 * and Message objects. MsgHeaderBytes and ParseMsgFile use the same offsets in the header, so a
 * change to one needs the same change in the other.
 */
#include "ftndata.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "msgbase.h"
#include "msgdir.h"
#include "msgtext.h"
#include "testutil.h"

namespace {

constexpr size_t kHeaderSize = 190;

void PutText(std::string& bytes, size_t offset, size_t width, const std::string& text) {
    // As many bytes are replaced as are put in, so the header keeps its size and later offsets
    // hold. Text that fills the whole width leaves no NUL.
    bytes.replace(offset, std::min(text.size(), width), text, 0, width);
}

std::string CString(const std::string& bytes, size_t offset, size_t width) {
    std::string field = bytes.substr(offset, width);
    // A field with no NUL is taken at its full width, because find then gives npos.
    return field.substr(0, field.find('\0'));
}

}  // namespace

FtnAddress Addr(const std::string& text) {
    FtnAddress a;
    EXPECT_TRUE(a.ParseText(text)) << text;
    return a;
}

Message SampleNetmail(const std::string& subject, const FtnAddress& from, const FtnAddress& to,
                      const std::string& body, std::string_view date) {
    Message m;
    m.SetFromName("Sysop One");
    m.SetToName("Node Two");
    m.SetSubject(subject);
    m.fromAddr = from;
    m.toAddr = to;
    m.date = FtsDate(date);
    m.SetBody(body);
    return m;
}

std::string T(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A caret not followed by A is copied as it stands: "^AINTL|" becomes 0x01, INTL and CR.
        // The notation has no way to write a literal bar.
        if (text.compare(i, 2, "^A") == 0) {
            out += '\x01';
            ++i;
        } else if (text[i] == '|') {
            out += '\r';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> KludgeLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\r', pos);
        // A last line without CR still counts. Lines are returned without their CR.
        if (end == std::string::npos) end = text.size();
        if (text[pos] == '\x01') lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

unsigned Word(const std::string& bytes, size_t offset) {
    // The casts keep bytes from 0x80 up from turning negative: 9C 13 reads as 0x139C, which is
    // 5020.
    return static_cast<unsigned char>(bytes[offset]) | (static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

void PutWord(std::string& bytes, size_t offset, unsigned value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

std::string MsgHeaderBytes(const MsgFile& m) {
    std::string b(kHeaderSize, '\0');
    PutText(b, 0, 36, m.fromName);
    PutText(b, 36, 36, m.toName);
    PutText(b, 72, 72, m.subject);
    PutText(b, 144, 20, m.date);
    PutWord(b, 166, m.destNode);
    PutWord(b, 168, m.origNode);
    PutWord(b, 172, m.origNet);
    PutWord(b, 174, m.destNet);
    PutWord(b, 186, m.attr);
    return b;
}

// The '\0' is added as a char, so one real NUL byte ends the file.
std::string MsgFileBytes(const MsgFile& m) { return MsgHeaderBytes(m) + m.text + '\0'; }

MsgFile ParseMsgFile(const std::string& bytes) {
    MsgFile m;
    if (bytes.size() < kHeaderSize) return m;
    m.fromName = CString(bytes, 0, 36);
    m.toName = CString(bytes, 36, 36);
    m.subject = CString(bytes, 72, 72);
    m.date = CString(bytes, 144, 20);
    m.destNode = Word(bytes, 166);
    m.origNode = Word(bytes, 168);
    m.origNet = Word(bytes, 172);
    m.destNet = Word(bytes, 174);
    m.attr = Word(bytes, 186);
    m.text = CString(bytes, kHeaderSize, std::string::npos);
    return m;
}

MsgFile ReadMsgFile(const std::string& path) { return ParseMsgFile(ReadFile(path)); }

std::vector<Message> ReadMsgDir(const std::string& dir) {
    std::vector<Message> out;
    Setup setup;
    Station station(setup);
    MSGBASE base(station);
    // A directory that cannot be opened gives the same empty list as one without messages.
    if (!base.Set(dir, BaseMode::Scan) || !base.Rewind()) return out;
    do {
        Message m;
        // A message that fails to read is left out and the walk goes on, so callers should check
        // the count.
        if (base.ReadMsg(m)) out.push_back(m);
    } while (base.Next());
    return out;
}
