// Small file and text utilities shared by many modules.
#pragma once
#include <cstdio>
#include <ctime>
#include <string>

/// True when path (one trailing separator removed) names a directory.
bool DirExists(const std::string& path);
/// Puts the directory entries of the directory holding path on disk (a new
/// or renamed name); false with errno set.
bool SyncDirectoryOf(const std::string& path);
/// Copies source to target in 4096-byte blocks; on any error the partial target is deleted.
/// Both names are looked up on disk whatever their case; a copy onto itself is refused.
bool CopyFile(const std::string& target, const std::string& source);
/// CopyFile, then delete the source; false if either fails (the copy then stays).
bool MoveFile(const std::string& target, const std::string& source);
/// Makes every directory along path (either separator, existing ones in any case
/// reused), then opens the file with mode; nullptr on failure.
FILE* CreateFileWithDirs(const std::string& path, const char* mode);
/// Ends the program with "Internal Error. Out of memory." and 255 when p is null.
void CheckAlloc(const void* p);
bool AllDigits(const std::string& text);
bool AllHexDigits(const std::string& text);
/// Directory part with its trailing separator; a drive form "C:" counts; false when none.
bool DirPart(const std::string& path, std::string& out);
/// Text after the last separator (or first colon); false for empty or separator-ended paths.
bool FilePart(const std::string& path, std::string& out);
std::string StripTrailingSeparator(const std::string& path);
void UpperCase(std::string& text);
/// Local midnight starting today, or of weekday (0 = Sunday) in this week;
/// "today" by the run's clock (CurrentTime).
time_t DayStart(int weekday = -1);
/// The same for the day of now.
time_t DayStartAt(time_t now, int weekday);
/// Local offset from UTC in whole hours, -12..12.
int LocalUtcOffset();
