// The traffic log: one record for every message routed into the outbound,
// in the default form or rendered from TrafficLogTemplate:.
#pragma once
#include <ctime>
#include <string>

#include "address.h"

class Message;

/// Appends the record of msg routed via to TrafficLog: (nothing when it is not
/// set). Failures are logged only: the message has been routed already.
void WriteTrafficRecord(Message& msg, const FtnAddress& via);

/// The default record, every line ended by '\n', as of local time now.
std::string DefaultTrafficRecord(const Message& msg, const FtnAddress& via, time_t now);

/// What rendering a template file gave.
enum class TemplateRender { Done, CannotLoad, Failed };
/// Renders templateFile for msg (the message read and the message described)
/// into output. The templates module registers it; failures other than
/// CannotLoad are logged by the renderer.
using TrafficTemplateRenderer = TemplateRender (*)(const std::string& templateFile, Message& msg,
                                                   std::string& output);
/// Hook for the templates module; null (the start) writes the default record
/// even when TrafficLogTemplate: is set.
void SetTrafficTemplateRenderer(TrafficTemplateRenderer renderer);
