// The bodies of the actions, one function per kind; Action::Execute picks one.
// Each returns false when the action failed, which stops the scan.
#pragma once

class Action;
class Message;
class MessageBase;

// Message actions (msgactions.cpp).
bool DoMove(Action& action, Message& message, MessageBase& base);
bool DoCopy(Action& action, Message& message, MessageBase& base);
bool DoDelete(Action& action, Message& message, MessageBase& base);
bool DoRewrite(Action& action, Message& message, MessageBase& base);
bool DoIgnore(Action& action, Message& message, MessageBase& base);
bool DoFlag(Action& action, Message& message, MessageBase& base);
bool DoDelFile(Action& action, Message& message, MessageBase& base);
bool DoSplit(Action& action, Message& message, MessageBase& base);
bool DoRecode(Action& action, Message& message, MessageBase& base);

// Generated output (genactions.cpp).
bool DoDisplay(Action& action, Message& message, MessageBase& base);
bool DoNewMsg(Action& action, Message& message, MessageBase& base);
bool DoWriteFile(Action& action, Message& message, MessageBase& base);
bool DoAppendToFile(Action& action, Message& message, MessageBase& base);
bool DoCall(Action& action, Message& message, MessageBase& base);
bool DoAddNote(Action& action, Message& message, MessageBase& base);

// Attached files (attachactions.cpp).
bool DoDeleteAttach(Action& action, Message& message, MessageBase& base);
bool DoChangePath(Action& action, Message& message, MessageBase& base);
bool DoMoveAttach(Action& action, Message& message, MessageBase& base);
bool DoCopyAttach(Action& action, Message& message, MessageBase& base);

// Routing (routeactions.cpp).
bool DoRoute(Action& action, Message& message, MessageBase& base);
bool DoPoll(Action& action, Message& message, MessageBase& base);
