// Rules that keep a message's control lines in step with its header before
// it is written, our Via lines, the MSGID serial, the FTS-0001 date text
// and the log dump of a message.
#pragma once
#include <cstdio>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "message.h"
#include "station.h"

/// Rewrites INTL, MSGID, FMPT, TOPT, FLAGS and Origin lines from the header
/// fields, adds the missing ones and puts tearline and Origin first in the tail.
void NormalizeKludges(Message& msg, Station& station);
/// Replaces our last Via line (vias, then kludges) by a fresh one in vias.
void AddVia(Message& msg, const Setup& setup);
/// Our Via line for address at now: with newFormat "^AVia addr @YYYYMMDD.HHMMSS.UTC Pondel ver",
/// otherwise "^AVia addr Pondel ver DD Mon YYYY HH:MM:SS UTC+hh00"; offset in hours.
std::string OwnViaLine(const FtnAddress& address, time_t now, int offset, bool newFormat);
/// Deletes the last line of list when it is our own Via line (either format).
void RemoveOwnVia(Message& msg, KludgeList& list, const OwnAddresses& own);
/// Local time as the 19-character text "07 Mar 00  14:05:09".
std::string FtsDate(time_t t);
/// Reads a date text back as local time; fields that cannot be read count
/// as those of 1 Jan 1970 00:00:00. Years below 70 are 20xx.
time_t FtsDate(std::string_view text);
/// The printed names of the set flags, blank-separated ("Pvt K/S Loc").
std::string AttrNames(const Message& msg);
/// The FLAGS kludge value: the set flags that travel only in FLAGS ("DIR IMM").
std::string FlagsWords(const Message& msg);
/// Writes the message into the log at level 105 (only when that level is shown).
void Dump(const Message& msg);

/// Normalises the kludges, then appends the text that follows a *.MSG or
/// packed-message header: kludge block, body, vias, one zero byte.
void AppendStoredText(Message& msg, Station& station, std::string& out);
/// AppendStoredText written to an open binary file in one write. On failure
/// the file is closed here (the caller must not close it again) and false returned.
bool SaveStoredText(Message& msg, Station& station, FILE* file);
