/*
 * Runs the grammar over a configuration file, with Include coming back into Read for nested files.
 * Both entry points wrap the caller's Configuration in a fresh ConfigReader and differ in the
 * purpose they give it.
 */
#include "config.h"

#include "cfgparser.h"
#include "cfgreader.h"
#include "cfgstatements.h"
#include "checkpoint.h"

bool ConfigReader::Read(const std::string& fileName) {
    if (!OpenConfigFile(lexer, fileName)) return false;
    CheckPoint = 31005;
    const int result = ParseConfig(*this);
    // Needed after a failed parse too, since an included file shares this lexer.
    CloseConfigFile(lexer);
    return result == 0;
}

bool ConfigReader::Include(const std::string& name) {
    if (!CheckIncludeFile(lexer, name)) return false;
    CheckPoint = 31007;
    return Read(name);
}

bool ReadConfig(const std::string& fileName, Configuration& config, int maxParserDepth) {
    CheckPoint = 32000;
    ConfigReader reader(config, maxParserDepth);
    return reader.Read(fileName);
}

bool InspectConfig(const std::string& fileName, Configuration& config) {
    CheckPoint = 32000;
    ConfigReader reader(config, kParserMaxDepth, ReadPurpose::Inspect);
    return reader.Read(fileName);
}
