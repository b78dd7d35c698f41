// Compiles FidoNet nodelists, regional and net segments and Boss-format
// pointlists into one tree of numbers: zones, nets, nodes, points.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "nodelisttypes.h"

/// One element of the compile tree with its child level in order.
struct NodelistElem {
    NodelistKey key = 0;
    std::vector<NodelistElem> children;
};

/// Longest piece of a line handed to the parser; longer lines come in pieces.
inline constexpr size_t kNodelistPiece = 509;

class NodelistCompiler {
public:
    /// Reads one file into the tree; false after the failure was logged.
    bool CompileNodelist(const NodelistInfo& info);
    /// One line, already cut at its end, neither empty nor a comment;
    /// false after the error was logged.
    bool ParseNodelistLine(const std::string& line);

    /// The zones; deleted elements are already gone.
    const std::vector<NodelistElem>& Zones() const { return zones_; }

private:
    enum class Insert { Append, AfterHub, BeforeHub };
    static constexpr size_t kNone = static_cast<size_t>(-1);

    /// Starts a file: the default zone (0 for none) and the line counter.
    void StartFile(int32_t defaultZone);

    bool HRecord(const std::string& line);
    bool PRecord(const std::string& line);
    bool LineError(const char* message) const;
    bool ReadNumber(const std::string& line, size_t at, uint32_t& number) const;
    bool Node(const std::string& line, size_t at, NodeKind kind, const char* noZone);
    bool Point(const std::string& line, size_t at);
    bool Boss(const std::string& line);
    bool Net(const std::string& line, size_t at, NodeKind kind);
    bool Zone(const std::string& line);

    size_t MakeZone(uint32_t number);
    size_t AddNet(size_t zone, uint32_t number, NodeKind kind);
    size_t FindNet(size_t zone, uint32_t number) const;
    void EnterNet(size_t net);
    void AddNode(uint32_t number, NodeKind kind);
    bool FoundSameNumber(std::vector<NodelistElem>& nodes, uint32_t number, NodeKind kind);
    void InsertNode(std::vector<NodelistElem>& nodes, NodelistElem elem);

    std::vector<NodelistElem> zones_;
    std::vector<std::unordered_map<uint32_t, size_t>> nets_;  // per zone: net number to place
    size_t zone_ = kNone;       // current zone (none for 0)
    size_t net_ = kNone;        // current net within it
    bool pointlist_ = false;
    size_t bossZone_ = kNone, bossNet_ = kNone, bossNode_ = kNone;
    Insert insert_ = Insert::Append;
    size_t anchor_ = 0;         // the hub the insertion mode refers to
    unsigned long line_ = 0;
};
