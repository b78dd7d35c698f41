// Start-up steps after option parsing, and the main loop over the ScanDirs.
#pragma once
#include "configuration.h"
#include "nodelist.h"
#include "options.h"
#include "scancontext.h"

/// Steps from installing the crash handler to taking the semaphore: reads
/// config, settles its settings, loads the nodelists' index into nodelists;
/// false ends the run with 255.
bool StartUp(const Options& options, Configuration& config, NodeLists& nodelists);
/// The start of --check and --explain: crash handler, time zone, quiet log,
/// the message-base library, then the configuration read without changing
/// anything; configFile gets its name. False when it cannot be read.
bool StartInspection(const Options& options, Configuration& config, std::string& configFile);
/// "-u": the outbound unpacked into the TempMail base before any scan.
void UnpackOutbound(MessageBase* tempMail, Outbound& outbound);
/// The LogLevel dump, then Scan of each ScanDir until one fails; false when
/// one stopped the run early.
bool RunMainLoop(const ScanList& scans, const ScanContext& context);
