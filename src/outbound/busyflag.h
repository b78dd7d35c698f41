// Our busy flags in the outbound: their text (the process id for binkd, our
// run tag, and the record of a routed message still in flight), how they are
// placed whole, and how the flag of an ended Pondel run is taken over.
#pragma once
#include <string>
#include <sys/types.h>

struct stat;

/// The first two lines of our flag: the process id, then "Pondel " and the run tag.
std::string FlagIdentity();
/// Writes data at offset in full; false with errno set.
bool WriteAllAt(int fd, const std::string& data, off_t offset);
/// Makes flag, which must not exist, with content whole from its first moment;
/// fd stays open on it. False with *err set to the error number (EEXIST when taken).
bool PlaceFlag(const std::string& flag, const std::string& content, int& fd, int* err);
/// An ended run's messages in flight (record): those still in their bases
/// come back out of their bundles, so that each goes exactly once.
void SettleInFlight(const std::string& record);
/// The record line of a message (file, as read) put into bundle at offset;
/// empty when a name cannot be recorded.
std::string InFlightLine(long long offset, bool newBundle, const struct stat& file, const std::string& bundle,
                         const std::string& message);
/// path is the flag of a Pondel run that has ended on this host.
bool IsEndedRunFlag(const std::string& path);
/// When existing is the flag of an ended Pondel run, replaces it by ours
/// (flag), carrying its record in record, and true; fd stays open on ours.
bool TakeEndedFlag(const std::string& existing, const std::string& flag, int& fd, std::string& record);
