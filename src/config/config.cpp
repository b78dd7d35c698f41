#include "config.h"

#include "cfgparser.h"
#include "cfgreader.h"
#include "cfgstatements.h"
#include "checkpoint.h"

int ConfigReader::Read(const std::string& fileName) {
    if (OpenConfigFile(lexer, fileName) != 0) return -1;
    CheckPoint = 31005;
    const int result = ParseConfig(*this);
    CloseConfigFile(lexer);
    return result;
}

int ConfigReader::Include(const std::string& name) {
    if (CheckIncludeFile(lexer, name) != 0) return -1;
    CheckPoint = 31007;
    return Read(name) == 0 ? 0 : -1;
}

bool ReadConfig(const std::string& fileName, Configuration& config, int maxParserDepth) {
    CheckPoint = 32000;
    ConfigReader reader(config, maxParserDepth);
    return reader.Read(fileName) == 0;
}
