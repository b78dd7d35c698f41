// Which attached files a message may make us send, truncate or delete.
// A message that did not start here (no Loc attribute) may only name files
// that lie inside the FileInbound in force; anything else could make the
// mailer send or destroy any file of the system.
#pragma once
#include <string>
#include <vector>

class Message;

/// The names of the subject of a file-attach message, split at blanks.
std::vector<std::string> AttachedNames(const Message& msg);

/// True when path may be handed to the outbound (or the attached-file
/// actions) for msg: no control bytes in it, and for a message without Loc
/// its resolved path (symbolic links and ".." followed) lies inside
/// fileInbound. Otherwise false after a level-100 line naming the message
/// (messageName, or its addresses when empty) and the file.
/// consequence ends the refusal line: what happens to the file.
bool AttachedPathAllowed(const Message& msg, const std::string& path, const std::string& fileInbound,
                         const std::string& messageName = std::string(),
                         const char* consequence = "Not sent.");

/// The absolute path with symbolic links, "." and ".." resolved; a missing
/// last component is kept as named. Empty when the directory does not exist.
std::string ResolvedPath(const std::string& path);
