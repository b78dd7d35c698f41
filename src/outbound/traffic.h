// The traffic log: one record for every message routed into the outbound,
// in the default form (the template form is the templates' own).
#pragma once
#include <ctime>
#include <string>

#include "address.h"

class Message;

/// Appends the default record of msg routed via to the file trafficLog
/// (nothing when empty). Failures are logged only: the message has been
/// routed already.
void WriteTrafficRecord(const std::string& trafficLog, const Message& msg, const FtnAddress& via);

/// The default record, every line ended by '\n', as of local time now.
std::string DefaultTrafficRecord(const Message& msg, const FtnAddress& via, time_t now);
