// Nodelist and pointlist lines of arbitrary bytes handed one by one to the
// compiler (no file, no index): a refused line is logged and the next one
// goes on from the state the earlier lines left.
#include <string>

#include "entries.h"
#include "fuzzutil.h"
#include "nodelistcompile.h"

namespace {
size_t CountElements(const std::vector<NodelistElem>& level) {
    size_t n = level.size();
    for (const NodelistElem& e : level) n += CountElements(e.children);
    return n;
}
}  // namespace

int FuzzNodeline(const uint8_t* data, size_t size) {
    FuzzQuietLog();
    const std::string text = FuzzBytes(data, size);
    NodelistCompiler compiler;
    size_t lines = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        // The file reader hands over long lines in pieces.
        const std::string line = text.substr(pos, std::min(end - pos, kNodelistPiece));
        pos = std::min(end, pos + kNodelistPiece) + (end - pos <= kNodelistPiece ? 1 : 0);
        if (line.empty() || line[0] == ';') continue;
        (void)compiler.ParseNodelistLine(line);
        ++lines;
    }
    FUZZ_CHECK(CountElements(compiler.Zones()) <= 4 * lines + 4);
    return 0;
}
