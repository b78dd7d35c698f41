// The bodies of the actions, one function per kind; Action::Execute picks one.
// Each returns false when the action failed, which stops the scan.
#pragma once
#include "address.h"
#include "settings.h"

class Action;
class Message;
class MessageBase;
struct ScanContext;

// Message actions (msgactions.cpp).
bool DoMove(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoCopy(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoDelete(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoRewrite(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoIgnore(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoFlag(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoDelFile(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoSplit(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoRecode(const ScanContext& context, Action& action, Message& message, MessageBase& base);

// Generated output (genactions.cpp).
bool DoDisplay(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoNewMsg(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoWriteFile(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoAppendToFile(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoCall(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoAddNote(const ScanContext& context, Action& action, Message& message, MessageBase& base);

// Attached files (attachactions.cpp).
bool DoDeleteAttach(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoChangePath(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoMoveAttach(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoCopyAttach(const ScanContext& context, Action& action, Message& message, MessageBase& base);

// Routing (routeactions.cpp).
bool DoRoute(const ScanContext& context, Action& action, Message& message, MessageBase& base);
bool DoPoll(const ScanContext& context, Action& action, Message& message, MessageBase& base);
/// The address a message is routed through or a poll goes to: the action's,
/// or for "%" the message's recipient ("%.0" its node).
FtnAddress RouteViaAddress(const FtnAddress& actionAddress, const Message& message);
/// Whether a routed message leaves its base under KillRoutedMessage: mode.
bool KillWanted(KillRoutedMode mode, const Message& message);
