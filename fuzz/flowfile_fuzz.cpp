// The flow-file reader on an arbitrary file, the list operations, and the
// file written back and read again.
#include <algorithm>
#include <cctype>
#include <unistd.h>

#include "flowfile.h"
#include "entries.h"
#include "fuzzutil.h"

namespace {

bool SameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return toupper(static_cast<unsigned char>(x)) == toupper(static_cast<unsigned char>(y));
           });
}

void CheckLines(const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        FUZZ_CHECK(!line.empty());
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        FUZZ_CHECK(line.back() != '\r' && line.back() != '\x1a');
        // A sent ("~") line names no file to send any more: it may stand twice.
        if (line[0] == '~') continue;
        for (size_t j = 0; j < i; ++j) FUZZ_CHECK(!SameNoCase(lines[j], line));
    }
}

}  // namespace

int FuzzFlowfile(const uint8_t* data, size_t size) {
    FuzzQuietLog();
    const std::string input = FuzzBytes(data, size);
    const std::string bundle = FuzzDir() + "/01cf0044.out";
    const std::string flow = FuzzDir() + "/01cf0044.flo";
    EmptyDir(FuzzDir());
    FUZZ_CHECK(WriteBytes(flow, input));

    FlowList list;
    FUZZ_CHECK(list.ReadFlowFile(bundle));  // the bundle's name means its flow file
    FUZZ_CHECK(list.Loaded());
    CheckLines(list.Lines());
    const std::vector<std::string> read = list.Lines();

    // Adding a line already there (in any case) changes nothing.
    if (!read.empty() && read.back()[0] != '~') {
        std::string upper = read.back();
        for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        list.AddFlowLine(upper);
        FUZZ_CHECK(list.Lines() == read);
    }
    list.AddFlowLine("^/in/added.zip");
    CheckLines(list.Lines());
    if (!read.empty()) {
        const std::string& first = read.front();
        list.MarkFlowLineSent(first.substr(first[0] == '^' || first[0] == '#' ? 1 : 0));
        FUZZ_CHECK(list.Lines().front()[0] == '~');
    }

    // What is written reads back as the lines not marked done.
    std::vector<std::string> kept;
    for (const std::string& line : list.Lines())
        if (line[0] != '~') kept.push_back(line);
    FUZZ_CHECK(list.WriteFlowFile(bundle));
    FUZZ_CHECK(!list.Loaded());
    FUZZ_CHECK(!Exists(flow + ".tmp"));
    FlowList again;
    FUZZ_CHECK(again.ReadFlowFile(flow));
    FUZZ_CHECK(again.Lines() == kept);
    return 0;
}
