// Files attached to a message: the names in its subject, resolved against
// the FileInbound in force for the section that handles it (given by the
// caller), and the operations the masks and actions run on them.
#pragma once
#include <functional>
#include <string>

class Message;

/// Calls op on each name of the subject; false for an empty subject or when op fails.
bool ForEachAttachedFile(const Message& message, const std::function<bool(const std::string&)>& op);
/// A name with a separator or colon unchanged; else fileInbound + name.
std::string AttachedFilePath(const std::string& name, const std::string& fileInbound);

// The operations below refuse, with a level-100 line naming the message
// (messageName, or its addresses when empty) and the file, every name of a
// message without Loc whose path does not lie inside fileInbound; a refused
// file is never touched. Delete, copy and move skip it and go on.

/// Whether a file whose name starts with a dot counts (SkipHiddenFiles off) or not.
enum class HiddenFiles { Count, Skip };
/// The "x" mask test: every named file exists as a regular file (that counts).
bool AttachedFilesExist(const Message& message, const std::string& fileInbound, HiddenFiles hidden,
                        const std::string& messageName = std::string());
/// Sum of sizes, -1 on failure (also for an empty subject or a refused name).
long long AttachedFilesSize(const Message& message, const std::string& fileInbound,
                            const std::string& messageName = std::string());
/// AttachedFilesSize as the template variable shows it: 0 on failure.
unsigned AttachSize(const Message& message, const std::string& fileInbound);
bool DeleteAttachedFiles(const Message& message, const std::string& fileInbound,
                         const std::string& messageName = std::string());
bool CopyAttachedFiles(const Message& message, const std::string& fileInbound, const std::string& directory,
                       const std::string& messageName = std::string());
/// Moves the files and rewrites the subject; a refused file keeps its name there.
bool MoveAttachedFiles(Message& message, const std::string& fileInbound, const std::string& directory,
                       const std::string& messageName = std::string());
/// Rewrites the paths in the subject only (touches no file, so not restricted).
bool ChangeAttachedPaths(Message& message, const std::string& directory);
