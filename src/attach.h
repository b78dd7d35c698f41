// Files attached to a message: the names in its subject, resolved against
// the FileInbound in force, and the operations the masks, actions and the
// outbound run on them.
#pragma once
#include <functional>
#include <string>

class Message;

/// Replaces the FileInbound in force for one operation; restores it on every path.
class FileInboundOverride {
public:
    /// An empty dir keeps the global FileInbound.
    explicit FileInboundOverride(const std::string& dir);
    ~FileInboundOverride();
    FileInboundOverride(const FileInboundOverride&) = delete;
    FileInboundOverride& operator=(const FileInboundOverride&) = delete;
private:
    std::string saved_;
};

/// The FileInbound in force (with trailing separator) or empty.
const std::string& FileInboundInForce();
/// Calls op on each name of the subject; false for an empty subject or when op fails.
bool ForEachAttachedFile(const Message& message, const std::function<bool(const std::string&)>& op);
/// A name with a separator or colon unchanged; else FileInbound + name.
std::string AttachedFilePath(const std::string& name);

// The operations below refuse, with a level-100 line naming the message
// (messageName, or its addresses when empty) and the file, every name of a
// message without Loc whose path does not lie inside the FileInbound in force;
// a refused file is never touched. Delete, copy and move skip it and go on.

/// The "x" mask test: every named file exists as a regular file.
bool AttachedFilesExist(const Message& message, const std::string& messageName = std::string());
/// Sum of sizes, -1 on failure (also for an empty subject or a refused name).
long long AttachedFilesSize(const Message& message, const std::string& messageName = std::string());
bool DeleteAttachedFiles(const Message& message, const std::string& messageName = std::string());
bool CopyAttachedFiles(const Message& message, const std::string& directory,
                       const std::string& messageName = std::string());
/// Moves the files and rewrites the subject; a refused file keeps its name there.
bool MoveAttachedFiles(Message& message, const std::string& directory,
                       const std::string& messageName = std::string());
/// Rewrites the paths in the subject only (touches no file, so not restricted).
bool ChangeAttachedPaths(Message& message, const std::string& directory);
