#include "config.h"

#include "cfgbuild.h"
#include "cfgfiles.h"
#include "cfglexer.h"
#include "cfgparser.h"
#include "cfgstatements.h"
#include "checkpoint.h"
#include "nodelist.h"
#include "password.h"
#include "scanlist.h"

namespace {

// Reads a file through the grammar; an included file is read the same way,
// inside the parse of the file that includes it.
class FileReader : public ConfigFiles {
public:
    explicit FileReader(int maxParserDepth) : maxParserDepth_(maxParserDepth) {}

    /// 0 accepted, 1 a syntax or statement error, 2 parser stack overflow,
    /// -1 the file is missing or cannot be opened (reported at level 100).
    int Read(const std::string& fileName) {
        if (OpenConfigFile(fileName) != 0) return -1;
        CheckPoint = 31005;
        const int result = ParseConfig(*this);
        CloseConfigFile();
        return result;
    }

    int Include(const std::string& name) override {
        if (CheckIncludeFile(name) != 0) return -1;
        CheckPoint = 31007;
        return Read(name) == 0 ? 0 : -1;
    }

    int MaxParserDepth() const override { return maxParserDepth_; }

private:
    int maxParserDepth_;
};

}  // namespace

bool ReadConfig(const std::string& fileName, int maxParserDepth) {
    CheckPoint = 32000;
    FileReader reader(maxParserDepth);
    return reader.Read(fileName) == 0;
}

void ClearConfig() {
    ClearBuildState();
    ClearScanDirs();
    ClearStatementState();
    ClearPasswords();
    ClearNodelists();
}
