// Helpers shared by all tests: temporary directories and whole-file I/O.
#pragma once
#include <string>

/// A fresh empty directory under the system temp dir, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);
/// Copies a file or directory tree from shared/ (SHARED_DIR) into dir; returns the target path.
std::string CopyShared(const std::string& relative, const std::string& dir);
