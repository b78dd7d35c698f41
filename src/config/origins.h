// Where the configuration said what it said: the file and line of each
// ScanDir, mask, action and setting, so that --check can point at them.
#pragma once
#include <map>
#include <string>

struct SourceLine {
    std::string file;  // as the configuration named it
    int line = 0;
};

class ConfigOrigins {
public:
    /// The statement that made object (a ScanDir, a mask, an action).
    void NoteObject(const void* object, const SourceLine& where) { objects_[object] = where; }
    /// The statement of keyword ("Outbound:"), the last one read.
    void NoteSetting(const std::string& keyword, const SourceLine& where) { settings_[keyword] = where; }
    /// Null when unknown.
    const SourceLine* Of(const void* object) const {
        auto it = objects_.find(object);
        return it == objects_.end() ? nullptr : &it->second;
    }
    const SourceLine* OfSetting(const std::string& keyword) const {
        auto it = settings_.find(keyword);
        return it == settings_.end() ? nullptr : &it->second;
    }

private:
    std::map<const void*, SourceLine> objects_;
    std::map<std::string, SourceLine> settings_;
};
