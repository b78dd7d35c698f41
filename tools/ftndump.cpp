// ftndump: shows *.MSG files, type 2+ packets and netmail bundles (*.?ut)
// readably: header fields, attributes, kludges, text and tail lines.
//   ftndump FILE...
// A file is taken as a packet when its name ends in .pkt or .?ut, else as
// a stored message. Exit code 0 when every file could be read, 1 otherwise.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "message.h"
#include "msgdir.h"
#include "msgtext.h"
#include "packetread.h"

namespace {

// Builds the value low byte first, whatever the host's byte order or the pointer's alignment:
// 0x39, 0x30 gives 0x3039, or 12345.
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Control characters become ^X, so kludges and stray bytes stay visible.
std::string Visible(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // Byte 1 becomes "^A" (1 + 64 = 65) and 127 becomes "^?". The unsigned loop variable keeps
        // bytes from 128 up out of this branch, so they pass through unchanged.
        if (c < 32 || c == 127) {
            out += '^';
            out += static_cast<char>(c == 127 ? '?' : c + '@');
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void PrintLines(const char* title, const KludgeList& list) {
    if (list.empty()) return;
    printf("  %s:\n", title);
    for (const Kludge& k : list) {
        std::string line = k.name;
        // A nameless entry prints its value alone, without a leading space.
        if (k.value) line += (line.empty() ? "" : " ") + *k.value;
        printf("    %s\n", Visible(line).c_str());
    }
}

void PrintMessage(const Message& msg) {
    printf("  From : %s, %s\n", Visible(msg.fromName).c_str(), msg.fromAddr.Text().c_str());
    printf("  To   : %s, %s\n", Visible(msg.toName).c_str(), msg.toAddr.Text().c_str());
    printf("  Subj : %s\n", Visible(msg.subject).c_str());
    // A zero date stands for no date and is not formatted.
    printf("  Date : %s\n", msg.date ? FtsDate(msg.date).c_str() : "(none)");
    const std::string attrs = AttrNames(msg);
    printf("  Attr : %s\n", attrs.empty() ? "(none)" : attrs.c_str());
    PrintLines("Kludges", msg.kludges);
    if (msg.body && !msg.body->empty()) {
        printf("  Text:\n");
        std::string_view body = *msg.body;
        while (!body.empty()) {
            size_t end = body.find('\r');
            std::string_view line = body.substr(0, end);
            // The split is at CR only, so the LF of a CR LF pair opens the next piece and is
            // dropped here: "a\r\nb" prints as "a" and "b". An LF elsewhere in a line shows as ^J.
            if (!line.empty() && line.front() == '\n') line.remove_prefix(1);  // CR LF ends
            printf("    | %s\n", Visible(line).c_str());
            // Needed for a last line without CR: npos + 1 wraps to 0, so remove_prefix would take
            // nothing and the loop would never end.
            if (end == std::string_view::npos) break;
            body.remove_prefix(end + 1);
        }
    } else {
        printf("  Text : (empty)\n");
    }
    PrintLines("Tail", msg.vias);
}

// Appends to bytes, so the caller passes an empty string; after a failed read it may hold part of
// the file.
bool ReadWhole(const char* path, std::string& bytes) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, got);
    // fread returns 0 both at the end of the file and on an error, so ferror tells them apart, and
    // it must be asked before fclose.
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool DumpMsg(const char* path) {
    std::string bytes;
    if (!ReadWhole(path, bytes)) {
        printf("%s: cannot be read\n", path);
        return false;
    }
    // Guards the memcpy and the substr below. A file of exactly kSize bytes passes and has an
    // empty text.
    if (bytes.size() < MsgHeader::kSize) {
        printf("%s: %zu bytes, shorter than a message header\n", path, bytes.size());
        return false;
    }
    MsgHeader header;
    memcpy(header.bytes, bytes.data(), MsgHeader::kSize);
    Message msg;
    header.ToMessage(msg);
    msg.ParseText(std::string_view(bytes).substr(MsgHeader::kSize));
    printf("%s (stored message, %zu bytes)\n", path, bytes.size());
    PrintMessage(msg);
    return true;
}

bool DumpPacket(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        printf("%s: cannot be read\n", path);
        return false;
    }
    unsigned char h[kPacketHeaderBytes];
    if (fread(h, 1, sizeof h, f) != sizeof h) {
        printf("%s: shorter than a packet header\n", path);
        fclose(f);
        return false;
    }
    const PacketHeaderInfo info = ParsePacketHeader(h);
    // Destination zone, net, node and point, which the type 2+ layout scatters over the header.
    const FtnAddress to(Get16(h + 36), Get16(h + 22), Get16(h + 2), Get16(h + 52));
    printf("%s (packet type %u%s)\n", path, info.type, info.Accepted() ? "" : ", not a type 2+ packet we read");
    // The month is stored from 0, so 11 prints as 12.
    printf("  Packet from %s to %s, made %04u-%02u-%02u %02u:%02u:%02u\n", info.sender.Text().c_str(),
           to.Text().c_str(), Get16(h + 4), Get16(h + 6) + 1, Get16(h + 8), Get16(h + 10), Get16(h + 12),
           Get16(h + 14));
    // The product code is split, with its high byte at 42 and its low byte at 24. For the
    // password, only whether one is set gets printed.
    printf("  Product 0x%02X%02X, revision %u.%u, capability 0x%04X, password %s\n", h[42], h[24], h[25], h[43],
           info.capability, info.password.empty() ? "none" : "set");
    // A packet that is not accepted still has its header shown, but the loop below is skipped and
    // the result is false.
    bool ok = info.Accepted();
    int count = 0;
    uint16_t type = 0;
    // Each message opens with a type word of 2, and a zero word ends the packet. The next word is
    // read from wherever ReadPackedMessage left the file, so after a damaged message the walk
    // stops.
    while (ok && ReadPacketWord(f, type) && type != 0) {
        if (type != 2) {
            printf("  message %d: type word %u, not a packed message\n", count + 1, type);
            ok = false;
            break;
        }
        Message msg;
        const PackedRead r = ReadPackedMessage(f, msg);
        if (r != PackedRead::Read) {
            // count rises only after a successful read, so count + 1 is the number of the message
            // that failed.
            printf("  message %d: damaged (%s)\n", count + 1, PackedReadText(r));
            ok = false;
            break;
        }
        ++count;
        printf(" -- message %d\n", count);
        PrintMessage(msg);
    }
    printf("  %d message%s%s\n", count, count == 1 ? "" : "s", ok && type == 0 ? ", packet end" : "");
    fclose(f);
    return ok;
}

bool IsPacketName(std::string_view name) {
    // The length test comes first, because size() - 4 would wrap around for shorter names.
    if (name.size() < 4 || name[name.size() - 4] != '.') return false;
    std::string ext(name.substr(name.size() - 3));
    // Setting bit 0x20 lower-cases ASCII letters and leaves digits alone, so "PKT" becomes "pkt".
    // The first character of a "?ut" ending is not checked.
    for (char& c : ext) c = static_cast<char>(c | 0x20);
    return ext == "pkt" || (ext[1] == 'u' && ext[2] == 't');
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")) {
        fprintf(argc < 2 ? stderr : stdout, "usage: ftndump FILE...\n"
                "Shows *.MSG files, *.pkt packets and *.?ut netmail bundles.\n");
        // Running without arguments gives exit code 2 and the usage on stderr; asking for help
        // gives 0 on stdout.
        return argc < 2 ? 2 : 0;
    }
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) printf("\n");
        // The dump stands before "&& ok", so later files are still shown after one has failed; the
        // other way round, they would be skipped.
        ok = (IsPacketName(argv[i]) ? DumpPacket(argv[i]) : DumpMsg(argv[i])) && ok;
    }
    return ok ? 0 : 1;
}
