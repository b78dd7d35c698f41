// Flow files (?LO) of the outbound: the list of files a mailer sends to a
// link, one path a line with an optional "^" (delete after sending),
// "#" (truncate after sending) or "~" (already done) in front.
#pragma once
#include <string>
#include <vector>

#include "diskinterface.h"

/// The flow file that goes with name: a bundle name (.dut .cut .hut .out,
/// any case) gives the flow file of its flavour, any other name itself.
std::string FlowFileNameFor(const std::string& name);

/// The in-memory image of one flow file: lines without line ends, no two
/// equal when compared without regard to case. The new file is written
/// through disk.
class FlowList {
public:
    explicit FlowList(const DiskInterface& disk = RealDisk::Instance()) : disk_(disk) {}

    /// Loads the flow file of name (see FlowFileNameFor); a missing file gives
    /// an empty list. Lines may end in CR LF or LF; blank lines are dropped.
    /// False, nothing loaded, when the file cannot be read.
    bool ReadFlowFile(const std::string& name);
    /// Writes every line not starting with "~" (CR LF ends) through a temporary
    /// file renamed over the old one, so a failed write loses nothing; deletes
    /// the file when no line is left. An empty list leaves the file untouched.
    /// The list is released in every case; false when the file cannot be written.
    bool WriteFlowFile(const std::string& name);
    /// Appends line unless an equal line (case-blind, prefix included) is there.
    void AddFlowLine(const std::string& line);
    /// Turns the prefix of every line naming path (after one "^" or "#") into "~".
    void MarkFlowLineSent(const std::string& path);
    /// Drops the list without writing it.
    void Release();

    bool Loaded() const { return loaded_; }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    const DiskInterface& disk_;
    bool loaded_ = false;
    std::vector<std::string> lines_;
};

