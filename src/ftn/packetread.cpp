/*
 * Decodes packet headers from a 58-byte buffer and packed messages from an open stream. A caller
 * reads a type word with ReadPacketWord and then calls ReadPackedMessage, which takes the fixed 32
 * bytes, three zero-terminated fields and the text strictly in file order, since each part starts
 * where the one before it ended. The first part that fails ends the read, and PackedReadText turns
 * its result code into log words.
 */
#include "packetread.h"

#include <cstring>
#include <string_view>

#include "checkpoint.h"
#include "message.h"
#include "msgtext.h"

namespace {

constexpr size_t kNameBytes = 36;
constexpr size_t kSubjectBytes = 72;
constexpr size_t kDateBytes = 20;
constexpr size_t kPasswordBytes = 8;

// Low byte first on any host: bytes 34 12 (hex) give 0x1234.
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A zero-terminated field of at most limit bytes; false when the file ends first.
bool ReadField(FILE* file, size_t limit, std::string& out) {
    out.clear();
    for (size_t i = 0; i < limit; ++i) {
        int c = getc(file);
        if (c == EOF) return false;
        if (c == 0) return true;
        out += static_cast<char>(c);
    }
    return true;  // full: the next field starts with the next byte
}

// The text up to its zero byte.
PackedRead ReadText(FILE* file, std::string& text) {
    text.clear();
    for (;;) {
        int c = getc(file);
        if (c == EOF) return PackedRead::ShortText;
        if (c == 0) return PackedRead::Read;
        // Tested after the zero byte, so a text of exactly kMaxPackedText characters is still
        // accepted when its zero follows.
        if (text.size() >= kMaxPackedText) return PackedRead::TextTooLong;
        text += static_cast<char>(c);
    }
}

}  // namespace

bool PacketHeaderInfo::Accepted() const {
    if (type != 2) return false;
    // The copy holds the same word with its bytes swapped, so capability 1 reads there as 0x0100.
    // One matching word is enough, and a zero in either passes as well.
    return capability == 0 || capabilityCopy == 0 || capability == 1 || capabilityCopy == 0x0100;
}

PacketHeaderInfo ParsePacketHeader(const unsigned char* h) {
    PacketHeaderInfo info;
    info.type = Get16(h + 18);
    info.capabilityCopy = Get16(h + 40);
    info.capability = Get16(h + 44);
    const uint16_t net = Get16(h + 20);
    // A net of 0xFFFF means that the real net is in the word at offset 38.
    info.sender = FtnAddress(Get16(h + 34), net == 0xFFFF ? Get16(h + 38) : net, Get16(h + 0), Get16(h + 50));
    const char* password = reinterpret_cast<const char*>(h + 26);
    // A password that fills its 8 bytes has no zero, hence the bounded length.
    info.password.assign(password, strnlen(password, kPasswordBytes));
    return info;
}

bool ReadPacketWord(FILE* file, uint16_t& word) {
    unsigned char bytes[2];
    if (fread(bytes, 1, 2, file) != 2) return false;
    word = Get16(bytes);
    return true;
}

PackedRead ReadPackedMessage(FILE* file, Message& msg) {
    CheckPoint = 26001;
    msg.Clear();
    unsigned char fixed[kPackedFixedBytes];
    if (fread(fixed, 1, sizeof fixed, file) != sizeof fixed) return PackedRead::ShortFixed;
    // Offsets within the packed message, less its type word.
    msg.fromAddr = FtnAddress(FtnAddress::kNotGiven, Get16(fixed + 4), Get16(fixed + 0), 0);
    msg.toAddr = FtnAddress(FtnAddress::kNotGiven, Get16(fixed + 6), Get16(fixed + 2), 0);
    msg.SetAttrWord(Get16(fixed + 8));
    msg.cost = Get16(fixed + 10);
    const char* date = reinterpret_cast<const char*>(fixed + 12);
    msg.date = FtsDate(std::string_view(date, strnlen(date, kDateBytes)));

    CheckPoint = 26002;
    std::string field;
    if (!ReadField(file, kNameBytes, field)) return PackedRead::ShortToName;
    msg.SetToName(field);
    if (!ReadField(file, kNameBytes, field)) return PackedRead::ShortFromName;
    msg.SetFromName(field);
    if (!ReadField(file, kSubjectBytes, field)) return PackedRead::ShortSubject;
    msg.SetSubject(field);

    CheckPoint = 26003;
    std::string text;
    const PackedRead read = ReadText(file, text);
    if (read != PackedRead::Read) return read;
    // Parsed only once the whole text is in; after an earlier failure msg keeps the header fields
    // set so far.
    msg.ParseText(text);
    return PackedRead::Read;
}

const char* PackedReadText(PackedRead result) {
    switch (result) {
        case PackedRead::Read: return "";
        case PackedRead::ShortFixed: return "message header";
        case PackedRead::ShortToName: return "message header (ToName)";
        case PackedRead::ShortFromName: return "message header (FromName)";
        case PackedRead::ShortSubject: return "message header (Subject)";
        case PackedRead::ShortText: return "body of message";
        case PackedRead::TextTooLong: return "body of message (too long)";
    }
    return "";
}
