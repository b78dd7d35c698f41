// The grammar's view of the files being read: an Include: statement asks here
// for the named file, and the parser's stack limit comes from here.
#pragma once
#include <string>

class ConfigFiles {
public:
    virtual ~ConfigFiles() = default;
    /// Reads name in the middle of the current file, then goes on with the
    /// current file; -1 after the failure was reported.
    virtual int Include(const std::string& name) = 0;
    /// Entries the parser stack may hold.
    virtual int MaxParserDepth() const = 0;
};
