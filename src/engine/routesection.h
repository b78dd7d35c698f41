// A section that Route runs on the message it routes (@BeforeRoute and
// @AfterRoute ScanDirs).
#pragma once

class Message;
class MessageBase;
struct ScanContext;

class RouteSection {
public:
    virtual ~RouteSection() = default;
    /// Runs the section's groups on message read from base; false when an action failed.
    virtual bool DoWithRoute(const ScanContext& context, MessageBase& base, Message& message) = 0;
};
