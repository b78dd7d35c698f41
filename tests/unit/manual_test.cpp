// The manual's keyword index, flag-letter table and template-variable table
// list exactly what the program knows, so the manual cannot fall behind it;
// and the cfg man page cut from it lists them too.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cfglexer.h"
#include "mask.h"
#include "template.h"
#include "testutil.h"

namespace {

const std::string kDocs = std::string(TEST_SOURCE_DIR) + "/../docs/";

// The first cell of every row of the table that follows "<!-- table: name -->",
// without its backquotes; empty when the marker is missing.
std::vector<std::string> TableColumn(const std::string& text, const std::string& name) {
    std::vector<std::string> cells;
    const std::string marker = "<!-- table: " + name + " -->\n";
    size_t pos = text.find(marker);
    if (pos == std::string::npos) return cells;
    pos += marker.size();
    int row = 0;
    while (pos < text.size() && text[pos] == '|') {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (row++ < 2) continue;  // header and separator
        const size_t close = line.find('|', 1);
        std::string cell = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        std::string clean;
        for (char c : cell)
            if (c != '`' && c != ' ') clean += c;
        cells.push_back(clean);
    }
    return cells;
}

std::set<std::string> Difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::set<std::string> out(a.begin(), a.end());
    for (const std::string& s : b) out.erase(s);
    return out;
}

std::string Join(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

struct Listing {
    const char* table;
    std::vector<std::string> program;
};

std::vector<Listing> ProgramTables() {
    std::vector<std::string> keywords;
    for (const Keyword& k : ConfigKeywords()) keywords.emplace_back(k.text);
    std::vector<std::string> letters;
    for (const char* p = Mask::Letters(); *p != '\0'; ++p) letters.emplace_back(1, *p);
    std::vector<std::string> variables;
    for (const std::string& v : TemplateVariableNames()) variables.push_back("@" + v);
    return {{"keywords", keywords}, {"flag-letters", letters}, {"template-variables", variables}};
}

}  // namespace

TEST(ManualTest, TablesListWhatTheProgramKnows) {
    ASSERT_TRUE(PathExists(kDocs + "manual.md"));
    const std::string manual = ReadFile(kDocs + "manual.md");
    for (const Listing& listing : ProgramTables()) {
        SCOPED_TRACE(listing.table);
        ASSERT_FALSE(listing.program.empty());
        const std::vector<std::string> documented = TableColumn(manual, listing.table);
        ASSERT_FALSE(documented.empty()) << "no table marked '" << listing.table << "' in docs/manual.md";
        EXPECT_EQ(Join(Difference(listing.program, documented)), "") << "missing from the manual";
        EXPECT_EQ(Join(Difference(documented, listing.program)), "") << "in the manual, unknown to the program";
        EXPECT_EQ(std::set<std::string>(documented.begin(), documented.end()).size(), documented.size())
            << "listed twice";
    }
}

TEST(ManualTest, CfgPageIsCutFromTheCurrentManual) {
    // tools/manpages.sh (make man) regenerates the page; a stale one misses names.
    const std::string page = ReadFile(kDocs + "pondel.cfg.5.md");
    ASSERT_FALSE(page.empty());
    EXPECT_TRUE(Contains(page, "# SYNTAX\n"));
    for (const Listing& listing : ProgramTables())
        for (const std::string& name : listing.program)
            EXPECT_TRUE(Contains(page, "| `" + name + "` |")) << listing.table << ": " << name;
    EXPECT_TRUE(Contains(ReadFile(kDocs + "pondel.1.md"), "# CRASH REPORT\n"));
}
