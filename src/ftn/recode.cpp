#include "recode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checkpoint.h"
#include "platform.h"

namespace {

constexpr size_t kMaxLineLength = 511;
constexpr int kMaxPairs = 256;

// Reads one line (without its newline) keeping at most kMaxLineLength
// characters; the rest of an over-long line is dropped. False at the end.
bool ReadLine(FILE* f, std::string& line) {
    line.clear();
    int c = fgetc(f);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = fgetc(f)) {
        if (line.size() < kMaxLineLength) line += static_cast<char>(c);
    }
    return true;
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#' || c == '\0'; }

// The first two pieces of the line split at blanks, tabs, newlines and "#".
int SplitPieces(const std::string& line, std::string pieces[2]) {
    int count = 0;
    size_t i = 0;
    while (count < 2 && i < line.size()) {
        while (i < line.size() && IsSeparator(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !IsSeparator(line[i])) ++i;
        if (i > start) pieces[count++] = line.substr(start, i - start);
    }
    return count;
}

// Decimal, "0x" hexadecimal or leading-"0" octal, optional sign;
// a piece with anything left over counts as 0.
long PieceValue(const std::string& piece) {
    char* end = nullptr;
    errno = 0;
    long value = strtol(piece.c_str(), &end, 0);
    if (end == piece.c_str() || *end != '\0') return 0;
    return value;
}

std::string LineError(const std::string& fileName, int lineNo) {
    return fileName + ": Error in line " + std::to_string(lineNo) + ".";
}

}  // namespace

bool ReadRecodeTable(const std::string& fileName, RecodeTable& table, std::string* err) {
    CheckPoint = 74001;
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<unsigned char>(i);

    const std::string path = FindOnDisk(fileName);
    FILE* f = IsDirectory(path) ? nullptr : fopen(path.c_str(), "r");
    if (f == nullptr) {
        *err = "Unable to open file";
        return false;
    }
    CheckPoint = 74002;
    std::string error;
    std::string line;
    int lineNo = 0;
    int pairs = 0;
    while (ReadLine(f, line)) {
        ++lineNo;
        std::string pieces[2];
        if (SplitPieces(line, pieces) < 2) continue;
        long from = PieceValue(pieces[0]);
        long to = PieceValue(pieces[1]);
        // The second value is range-checked too: storing its low byte would
        // silently map the character to something else.
        if (from < 0 || from > 255 || to < 0 || to > 255) {
            error = LineError(fileName, lineNo);
            break;
        }
        if (from == 0 || to == 0) continue;
        if (++pairs > kMaxPairs) {
            error = "Char map table \"" + fileName + "\" is big";
            break;
        }
        table[static_cast<size_t>(from)] = static_cast<unsigned char>(to);
    }
    fclose(f);
    if (!error.empty()) {
        for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<unsigned char>(i);
        *err = error;
        return false;
    }
    return true;
}
