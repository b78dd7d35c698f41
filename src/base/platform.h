// Linux layer: both separators, names found on disk whatever their case,
// listings, file times, exclusive create, running a shell command.
#pragma once
#include <ctime>
#include <string>
#include <vector>

/// '/' and '\' both separate directories in paths from outside.
inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }
/// The path with every '\' turned into '/'.
std::string NativePath(const std::string& path);
/// The existing on-disk path whose components equal path's ignoring case;
/// when some component has no match, the native path with the found prefix.
std::string FindOnDisk(const std::string& path);
/// For each plain file name, whether dir holds an entry of that name in any
/// letter case; reads the directory at most once.
std::vector<bool> ExistInDirNoCase(const std::string& dir, const std::vector<std::string>& names);
/// Names in dir matching the wildcard pattern without regard to case
/// (files and directories alike, without "." and ".."); false if dir cannot be read.
/// dir itself is looked up case-blind; names are appended in sorted order.
bool ListDirectory(const std::string& dir, const std::string& pattern, std::vector<std::string>& names);
/// The tests below take the path as given (either separator); resolve it
/// with FindOnDisk first for a case-blind answer.
bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
/// path with the working directory in front unless it starts at the root.
std::string AbsolutePath(const std::string& path);
/// True only for a regular file: directories, devices, sockets and pipes are not.
bool IsRegularFile(const std::string& path);
/// Modification time; false when the status cannot be read.
bool FileModTime(const std::string& path, time_t& mtime);
bool FileSize(const std::string& path, long long& size);
/// Sets access and modification times; false with errno set on failure.
bool SetFileTimes(const std::string& path, time_t atime, time_t mtime);
/// Creates path only when no file of that name exists in any case (O_EXCL);
/// the open fd, or -1 with *err set to the error number (EEXIST when taken).
int CreateExclusive(const std::string& path, int mode, int* err);
/// Runs text through /bin/sh with our environment plus extraEnv ("NAME=value",
/// replacing ours of the same name); its exit status (128 + signal when
/// killed), negative when it cannot start.
int RunCommand(const std::string& text, const std::vector<std::string>& extraEnv = {});
/// Without TZ, glibc looks at /etc/localtime again on every mktime; this names
/// that file in TZ, so the zone is read once and gives the same times. Commands
/// started by RunCommand still get the environment without it.
void KeepLocalZone();
