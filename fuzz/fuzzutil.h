// Helpers shared by the fuzz targets: a scratch directory per process,
// whole-file I/O, a quiet log and a check that aborts with a message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// Aborts (a crash libFuzzer records) when cond is false.
#define FUZZ_CHECK(cond)                                     \
    do {                                                     \
        if (!(cond)) FuzzFail(__FILE__, __LINE__, #cond);    \
    } while (0)

[[noreturn]] void FuzzFail(const char* file, int line, const char* text);

/// This process's scratch directory (made on first use, under $TMPDIR or /tmp).
const std::string& FuzzDir();
/// Every log level on (so the detail lines are built too), no log file.
void FuzzQuietLog();
/// The Squish/JAM library started once, without waiting for locks.
void FuzzOpenMsgApi();

std::string FuzzBytes(const uint8_t* data, size_t size);
/// Writes bytes to path (made or emptied); false when that fails.
bool WriteBytes(const std::string& path, const std::string& bytes);
/// The whole file; empty when it cannot be read.
std::string ReadBytes(const std::string& path);
bool Exists(const std::string& path);
/// Removes everything inside dir, keeping dir itself.
void EmptyDir(const std::string& dir);
/// The names in dir, sorted.
std::vector<std::string> Names(const std::string& dir);

class Message;
struct FtnAddress;

/// The header kludge lines as written.
std::string KludgeText(const Message& m);
/// Body and tail lines as written.
std::string BodyAndTailText(const Message& m);
/// Text with LF read as CR and tabs as blanks; blanks at line ends and empty
/// lines left out, blank runs as one blank.
std::string CanonicalText(const std::string& text);
/// The lines of CanonicalText(text), sorted.
std::vector<std::string> SortedLines(const std::string& text);
/// Zone, net and node are numbers: the address is written as it reads back
/// (a component not given is written as "?", which reads back as nothing).
bool KnownAddress(const FtnAddress& a);
/// What a message written as first reads back as, compared with first: the
/// kludges as they are, the rest as canonical text. A body line may turn into
/// a tail line once kludges stand before it (the first line of a text is never
/// a tail line), a body of line ends only is lost to the tail, and without
/// kludges in first, ^A lines after its leading empty lines turn into
/// kludges, and header Via lines move behind them: then all lines are
/// compared as canonical text, in any order.
bool SameLines(const Message& first, bool firstHadKludges, const Message& back);
