#include "nodelistcompile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "address.h"
#include "checkpoint.h"
#include "log.h"
#include "platform.h"

namespace {

// Reads a file in pieces the way fgets does with room for kNodelistPiece
// characters: up to and including a line feed, or that many characters.
class PieceReader {
public:
    explicit PieceReader(FILE* f) : f_(f) {}
    bool Next(std::string& piece);
    bool Failed() const { return ferror(f_) != 0; }

private:
    FILE* f_;
    char buf_[65536];
    size_t pos_ = 0;
    size_t len_ = 0;
};

bool PieceReader::Next(std::string& piece) {
    piece.clear();
    while (piece.size() < kNodelistPiece) {
        if (pos_ == len_) {
            pos_ = 0;
            len_ = fread(buf_, 1, sizeof buf_, f_);
            if (len_ == 0) break;
        }
        const size_t room = std::min(kNodelistPiece - piece.size(), len_ - pos_);
        const char* start = buf_ + pos_;
        const char* lf = static_cast<const char*>(memchr(start, '\n', room));
        const size_t take = lf ? static_cast<size_t>(lf - start) + 1 : room;
        piece.append(start, take);
        pos_ += take;
        if (lf) break;
    }
    return !piece.empty();
}

// A line ends at its first line feed, carriage return, Ctrl-Z or NUL.
void CutLine(std::string& line) { line.resize(strcspn(line.c_str(), "\n\r\x1a")); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char At(const std::string& line, size_t i) { return i < line.size() ? line[i] : '\0'; }

const char kNoHost[] = "Node record without HOST!";

// A Boss address names one node: numbers only, no point, no negation.
bool PlainNode(const FtnAddress& a) {
    return !a.IsNegated() && FtnAddress::IsNumber(a.Zone()) && FtnAddress::IsNumber(a.net) &&
           FtnAddress::IsNumber(a.node) && a.point == 0;
}

size_t FindNumber(const std::vector<NodelistElem>& level, uint32_t number) {
    for (size_t i = 0; i < level.size(); ++i)
        if (KeyNumber(level[i].key) == number) return i;
    return static_cast<size_t>(-1);
}

}  // namespace

bool NodelistCompiler::CompileNodelist(const NodelistInfo& info) {
    CheckPoint = 51001;
    gLog.Line(102) << "Compile nodelist '" << info.name << "'..." << '\n';
    StartFile(info.zone);
    FILE* f = fopen(FindOnDisk(info.name).c_str(), "rb");
    if (f == nullptr) {
        gLog.Line(100) << "Unable to open nodelist '" << info.name << "'" << '\n';
        return false;
    }
    CheckPoint = 51002;
    PieceReader reader(f);
    std::string line;
    while (reader.Next(line)) {
        ++line_;
        CutLine(line);
        if (line.empty() || line[0] == ';') continue;
        if (!ParseNodelistLine(line)) {
            fclose(f);
            return false;
        }
    }
    CheckPoint = 51003;
    // A read error would silently drop the rest of the list.
    const bool failed = reader.Failed();
    fclose(f);
    if (failed) {
        gLog.Line(100) << "Unable to read nodelist '" << info.name << "'" << '\n';
        return false;
    }
    gLog.Line(102) << "Done" << '\n';
    return true;
}

void NodelistCompiler::StartFile(int32_t defaultZone) {
    line_ = 0;
    zone_ = kNone;
    if (defaultZone > 0) zone_ = MakeZone(static_cast<uint32_t>(defaultZone) & 0xFFFFu);
    // The current net is then 0: until the file's first Zone, Region or Host
    // line a node normally has no net to go to.
    EnterNet(zone_ == kNone ? kNone : FindNet(zone_, 0));
}

bool NodelistCompiler::ParseNodelistLine(const std::string& line) {
    CheckPoint = 51010;
    switch (line[0]) {
        case ',':
            return pointlist_ ? Point(line, 1) : Node(line, 1, NodeKind::Plain, kNoHost);
        case 'B':
        case 'b':
            return Boss(line);
        case 'D':
            return pointlist_ ? LineError("DOWN record in pointlist!") : Node(line, 5, NodeKind::Down, kNoHost);
        case 'H':
            return HRecord(line);
        case 'P':
        case 'p':
            return PRecord(line);
        case 'R':
            return Net(line, 7, NodeKind::Region);
        case 'Z':
            return Zone(line);
        default:
            return LineError("Unknown format!");
    }
}

// Hub, Hold and Host differ in their third letter.
bool NodelistCompiler::HRecord(const std::string& line) {
    switch (At(line, 2)) {
        case 'b':
            if (pointlist_) return LineError("HUB record in pointlist!");
            return Node(line, 4, NodeKind::Hub, "HUB record without Zone record!");
        case 'l':
            if (pointlist_) return LineError("Node or point with HOLD flag!");
            return Node(line, 5, NodeKind::Hold, "HOLD record without Zone record!");
        case 's':
            return Net(line, 5, NodeKind::Plain);
        default:
            return LineError("Unknown format!");
    }
}

// Point and Pvt differ in their second letter.
bool NodelistCompiler::PRecord(const std::string& line) {
    switch (At(line, 1)) {
        case 'o':
            return pointlist_ ? Point(line, 6) : LineError("POINT record not in pointlist!");
        case 'v':
            return pointlist_ ? LineError("PVT record in pointlist!") : Node(line, 4, NodeKind::Pvt, kNoHost);
        default:
            return LineError("Unknown format!");
    }
}

bool NodelistCompiler::LineError(const char* message) const {
    gLog.Line(100) << "Error in line " << line_ << ", " << "Incorrect nodelist format." << '\n';
    gLog.Line(100) << message << '\n';
    return false;
}

// The leading digits at the record's fixed place; none reads as 0. A number
// beyond 65535 names nothing that exists, so the line is refused.
bool NodelistCompiler::ReadNumber(const std::string& line, size_t at, uint32_t& number) const {
    uint32_t value = 0;
    for (size_t i = at; i < line.size() && IsDigit(line[i]); ++i) {
        value = value * 10 + static_cast<uint32_t>(line[i] - '0');
        if (value > kMaxNodelistNumber) return LineError("Unknown format!");
    }
    number = value;
    return true;
}

bool NodelistCompiler::Node(const std::string& line, size_t at, NodeKind kind, const char* noZone) {
    if (zone_ == kNone) return LineError(noZone);
    // Before the first Zone, Region or Host line of a file with a default zone.
    if (net_ == kNone) return LineError(kNoHost);
    uint32_t number = 0;
    if (!ReadNumber(line, at, number)) return false;
    AddNode(number, kind);
    return true;
}

bool NodelistCompiler::Point(const std::string& line, size_t at) {
    uint32_t number = 0;
    if (!ReadNumber(line, at, number)) return false;
    if (bossNode_ == kNone) return true;  // the boss is not listed: its points go too
    zones_[bossZone_].children[bossNet_].children[bossNode_].children.push_back(
        NodelistElem{MakeKey(number, NodeKind::Plain), {}});
    return true;
}

bool NodelistCompiler::Boss(const std::string& line) {
    pointlist_ = true;
    bossZone_ = bossNet_ = bossNode_ = kNone;
    const std::string text = line.size() > 5 ? line.substr(5) : std::string();
    const char* cursor = text.c_str();
    FtnAddress a;
    a.Parse(cursor);
    if (!PlainNode(a)) return LineError("Bad BOSS record");
    const size_t zone = FindNumber(zones_, KeyNumber(a.Zone()));
    if (zone == kNone) return true;
    const size_t net = FindNet(zone, KeyNumber(a.net));
    if (net == kNone) return true;
    const size_t node = FindNumber(zones_[zone].children[net].children, KeyNumber(a.node));
    if (node == kNone) return true;
    bossZone_ = zone;
    bossNet_ = net;
    bossNode_ = node;
    return true;
}

bool NodelistCompiler::Net(const std::string& line, size_t at, NodeKind kind) {
    pointlist_ = false;
    if (zone_ == kNone) {
        gLog.Line(100) << "Error: You must define default Zone for Regional and Network verisons of nodelist."
                       << '\n';
        return false;
    }
    uint32_t number = 0;
    if (!ReadNumber(line, at, number)) return false;
    size_t net = FindNet(zone_, number);
    if (net == kNone) net = AddNet(zone_, number, kind);
    EnterNet(net);
    return true;
}

bool NodelistCompiler::Zone(const std::string& line) {
    pointlist_ = false;
    uint32_t number = 0;
    if (!ReadNumber(line, 5, number)) return false;
    const size_t zone = MakeZone(number);
    // Zone 0 is created like any other but leaves no current zone.
    zone_ = number == 0 ? kNone : zone;
    size_t net = kNone;
    if (zone_ != kNone) {
        net = FindNet(zone, number);
        if (net == kNone) net = AddNet(zone, number, NodeKind::Plain);
    }
    EnterNet(net);
    return true;
}

// A zone is created with the net of its own number, home of the nodes
// listed right after the Zone line.
size_t NodelistCompiler::MakeZone(uint32_t number) {
    const size_t found = FindNumber(zones_, number);
    if (found != kNone) return found;
    zones_.push_back(NodelistElem{MakeKey(number, NodeKind::Plain), {}});
    nets_.emplace_back();
    AddNet(zones_.size() - 1, number, NodeKind::Plain);
    return zones_.size() - 1;
}

// Nets are only ever appended, so their places can be remembered; a world
// list has thousands of them and every Host line and Boss line looks one up.
size_t NodelistCompiler::AddNet(size_t zone, uint32_t number, NodeKind kind) {
    std::vector<NodelistElem>& nets = zones_[zone].children;
    nets.push_back(NodelistElem{MakeKey(number, kind), {}});
    nets_[zone].emplace(number, nets.size() - 1);
    return nets.size() - 1;
}

size_t NodelistCompiler::FindNet(size_t zone, uint32_t number) const {
    const auto found = nets_[zone].find(number);
    return found == nets_[zone].end() ? kNone : found->second;
}

// A net listed again (a second nodelist, a segment) takes its host's nodes
// before its first hub, so that they stay the host's and not the last hub's.
void NodelistCompiler::EnterNet(size_t net) {
    net_ = net;
    insert_ = Insert::Append;
    if (net == kNone) return;
    const std::vector<NodelistElem>& nodes = zones_[zone_].children[net].children;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (KeyIs(nodes[i].key, NodeKind::Hub)) {
            insert_ = Insert::BeforeHub;
            anchor_ = i;
            return;
        }
    }
}

void NodelistCompiler::AddNode(uint32_t number, NodeKind kind) {
    std::vector<NodelistElem>& nodes = zones_[zone_].children[net_].children;
    if (FoundSameNumber(nodes, number, kind)) return;
    // A hub not listed before starts a group of its own at the net's end;
    // placed inside another hub's group it would split that group.
    if (kind == NodeKind::Hub) insert_ = Insert::Append;
    InsertNode(nodes, NodelistElem{MakeKey(number, kind), {}});
}

// A node listed again replaces the old entry; a hub listed again becomes the
// place where the nodes that follow go. True when nothing is to be added.
bool NodelistCompiler::FoundSameNumber(std::vector<NodelistElem>& nodes, uint32_t number, NodeKind kind) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (KeyNumber(nodes[i].key) != number) continue;
        if (!KeyIs(nodes[i].key, NodeKind::Hub)) {
            nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
            if (insert_ != Insert::Append && i < anchor_) --anchor_;
            return false;
        }
        if (kind == NodeKind::Hub) {
            insert_ = Insert::AfterHub;
            anchor_ = i;
            return true;
        }
    }
    return false;
}

void NodelistCompiler::InsertNode(std::vector<NodelistElem>& nodes, NodelistElem elem) {
    switch (insert_) {
        case Insert::Append:
            nodes.push_back(std::move(elem));
            break;
        case Insert::AfterHub:
            nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(anchor_ + 1), std::move(elem));
            break;
        case Insert::BeforeHub:
            nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(anchor_), std::move(elem));
            ++anchor_;
            break;
    }
}
