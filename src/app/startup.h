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
/// "-u": the outbound unpacked into the TempMail base before any scan.
void UnpackOutbound(MessageBase* tempMail, Outbound& outbound);
/// The LogLevel dump, then Scan of each ScanDir until one fails; false when
/// one stopped the run early.
bool RunMainLoop(const ScanList& scans, const ScanContext& context);
