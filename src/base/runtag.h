// This run's identity, and the temporary files it names with it, so that a
// later run can tell whether the run that left a file has ended.
#pragma once
#include <string>
#include <string_view>
#include <vector>

/// This run, as text "<pid>.<start>@<host>": the process id, the process's
/// start in clock ticks after boot (0 when unknown) and the host name in
/// lower case. Files that only this run may delete carry it.
const std::string& RunTag();
/// True when tag names a run of this host that has ended: no process of its
/// id lives, or the one that does is a zombie or started at another moment
/// (the id was reused). False for no tag, another host, or when in doubt.
bool RunTagEnded(std::string_view tag);
/// A temporary name of this run not on disk now: before + ".pondel-" + RunTag()
/// + "-" + n + ".tmp". Make the file before asking for the next name.
std::string RunTempName(const std::string& before);
/// The run tag in a name of RunTempName's form; empty for any other name.
std::string_view TempNameRunTag(std::string_view name);
/// Deletes the temporary files of ended runs in dir, never one of a live run.
void RemoveEndedRunTemps(const std::string& dir);
/// The same for names already listed from dir (other names are passed over).
void RemoveEndedRunTempsAmong(const std::string& dir, const std::vector<std::string>& names);
