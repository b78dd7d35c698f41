// Reading type 2+ packets that other programs wrote: the header's accept
// rule, its sender and password, and the packed messages one after the
// other from an open file, every field within its limit and the text
// bounded, so that a hostile packet costs no more memory than one message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "address.h"

class Message;

inline constexpr size_t kPacketHeaderBytes = 58;
/// The packed message's fixed part after its type word.
inline constexpr size_t kPackedFixedBytes = 32;
/// A packed message text longer than this is refused, never held whole.
inline constexpr size_t kMaxPackedText = size_t{16} << 20;

/// The fields of a packet header that readers look at.
struct PacketHeaderInfo {
    uint16_t type = 0;
    uint16_t capability = 0;      // offset 44
    uint16_t capabilityCopy = 0;  // offset 40, byte-swapped copy
    FtnAddress sender;
    std::string password;         // up to 8 characters, as stored

    /// Type 2 with a capability word we know (type 2+, or none at all).
    bool Accepted() const;
};

/// The header fields of the 58 bytes at header.
PacketHeaderInfo ParsePacketHeader(const unsigned char* header);

/// How reading one packed message ended.
enum class PackedRead {
    Read,
    ShortFixed,    // the 32 bytes after the type word
    ShortToName,
    ShortFromName,
    ShortSubject,
    ShortText,     // no zero byte before the end of the file
    TextTooLong,   // no zero byte within kMaxPackedText
};

/// Reads the packed message whose type word was just read from file into
/// msg (cleared first): header fields, names and subject (at most 36, 36
/// and 72 bytes each: a name that fills its 36 bytes keeps 35 characters
/// and the next field starts with the next byte) and the text, parsed. A
/// read that is not Read leaves the file anywhere inside the message.
PackedRead ReadPackedMessage(FILE* file, Message& msg);
/// The log words of a failed read ("message header (ToName)", "body of message", ...).
const char* PackedReadText(PackedRead result);
/// Reads the 16-bit little-endian word at the file's position; false at its end.
bool ReadPacketWord(FILE* file, uint16_t& word);
