// FidoNet data written in tests: addresses from text, the ^A/| notation of
// message texts, little-endian words and stored *.MSG files.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "address.h"
#include "message.h"

/// The address in text; a failed parse fails the test.
FtnAddress Addr(const std::string& text);

/// A netmail from "Sysop One" to "Node Two" written at date; no attribute set.
Message SampleNetmail(const std::string& subject, const FtnAddress& from, const FtnAddress& to,
                      const std::string& body, std::string_view date = "07 Mar 05  14:05:09");

/// Test texts write ^A for the kludge byte 0x01 and | for CR.
std::string T(std::string_view text);
/// The lines of a CR-ended text that start with ^A.
std::vector<std::string> KludgeLines(const std::string& text);

/// The little-endian 16-bit word at offset.
unsigned Word(const std::string& bytes, size_t offset);
void PutWord(std::string& bytes, size_t offset, unsigned value);

/// The fields of a stored message (FTS-0001 *.MSG file).
struct MsgFile {
    std::string fromName, toName, subject, date;
    unsigned origNet = 0, origNode = 0, destNet = 0, destNode = 0, attr = 0;
    std::string text = "";  // what follows the header, up to its NUL
};

/// The 190-byte header of m; fields longer than their place are cut.
std::string MsgHeaderBytes(const MsgFile& m);
/// The whole file: header, text and the closing NUL.
std::string MsgFileBytes(const MsgFile& m);
/// A stored message taken apart; empty fields when bytes is shorter than a header.
MsgFile ParseMsgFile(const std::string& bytes);
MsgFile ReadMsgFile(const std::string& path);

/// Every message of a *.MSG directory, read back by number through MSGBASE.
std::vector<Message> ReadMsgDir(const std::string& dir);
