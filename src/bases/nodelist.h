// Nodelist questions asked by address masks: is an address listed ("#"),
// and does it lie under a node, hub, host or region ("&"); and the index
// file that answers them, rebuilt when a nodelist changes.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "address.h"
#include "nodelistindex.h"
#include "nodelisttypes.h"
#include "settings.h"

/// Key returned for an address that is not listed.
inline constexpr int32_t kNotListed = -1;
/// Answer for an address taken as listed without a key of its own (neither
/// -1 nor a key: a key never has bits 16..23 set).
inline constexpr int32_t ListedAnyway = 0x00FF0000;

/// How strictly the nodelists are asked.
struct NodelistChecks {
    bool softCheck = false;                               // SoftCheckInNodelists
    CheckPointsMode checkPoints = CheckPointsMode::Never;  // CheckPoints:
    long long maxAge = -1;                                // MaxNodelistAge: in seconds, -1 unset
};

class NodeLists {
public:
    NodeLists() = default;
    NodeLists(std::vector<NodelistInfo> infos, std::string indexFile, NodelistChecks checks);

    /// Brings the index up to date and loads it; false after the failure was logged.
    bool LoadIndex(time_t now);
    /// True when the index must be rebuilt; every problem only asks for that.
    bool CompileNeed(time_t now);
    bool CompileIndex(time_t now);

    /// The address's key, kNotListed, or ListedAnyway.
    int32_t LookupAddress(const FtnAddress& address) const;
    /// Whether address lies under the node, hub, host or region that mask names.
    bool IsUnder(const FtnAddress& address, const FtnAddress& mask) const;

    bool ChecksOff() const { return checksOff_; }
    /// The nodelists in statement order.
    const std::vector<NodelistInfo>& Infos() const { return infos_; }
    const IndexTree* Root() const { return root_ ? &*root_ : nullptr; }

private:
    bool CompareInfos(FILE* f, time_t now);
    void AgeCheck(const NodelistInfo& info, time_t now, bool withTimes);
    bool WriteIndex(FILE* f, time_t now);
    bool WriteHeader(FILE* f, time_t now);
    bool ReadTree();
    uint32_t FindNet(const FtnAddress& address) const;
    bool UnderHostOrHub(IndexTree::Level nodes, const FtnAddress& address, const FtnAddress& mask) const;
    bool UnderRegion(IndexTree::Level nets, uint32_t region, const FtnAddress& address) const;

    std::vector<NodelistInfo> infos_;
    std::string indexFile_ = "pondel.ndl";
    NodelistChecks checks_;
    bool checksOff_ = false;
    std::optional<IndexTree> root_;
};

/// How the settings ask the nodelists to be checked.
NodelistChecks ChecksFrom(const Settings& settings);
