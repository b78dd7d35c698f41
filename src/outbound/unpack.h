// Unpacking the outbound: the netmail waiting in bundles (and, with
// APktDir:, in the APKT packets that flow files list) goes back into a
// message base, so that it is routed again under today's rules. Each bundle
// is unpacked under its link's busy flag; a packet is deleted only once
// every message in it is stored, and the flow-file lines of what was
// unpacked go with it.
#pragma once
#include <cstdio>
#include <string>

#include "flowfile.h"
#include "outbound.h"

class Message;
class MessageBase;

class Unpacker {
public:
    /// Unpacks outbound's mail into target, which must be open.
    Unpacker(Outbound& outbound, MessageBase& target) : outbound_(outbound), target_(target) {}

    /// The walk over the outbound root, the zone directories beside it and
    /// the point directories; every failure is logged and its files stay.
    void DoRepack();

    // The steps, each on its own for tests.
    /// One directory given with a trailing separator; names that are no
    /// part of an outbound are passed over.
    void DoRepackDir(const std::string& dir);
    /// One ?UT bundle or ?LO flow file, under its busy flag.
    void DoRepackBundle(const std::string& file);
    /// Every message of the packet file; false (the file kept whole) when one
    /// could not be read or stored. The file is deleted when all were.
    bool UnpackPacketFile(const std::string& file);
    /// The APKT packets that the flow file of name lists.
    void UnpackAPkt(const std::string& name);
    /// path names a packet in the APKT directory.
    bool FileInAPkt(const std::string& path) const;

private:
    /// One packed message from packet, after its type word; false when it
    /// cannot be read or stored.
    bool UnpackMessage(FILE* packet);
    /// The flow lines of msg's attached files marked sent.
    bool MarkAttachedSent(const Message& msg);
    const Settings& Global() const { return outbound_.station.setup.settings; }

    Outbound& outbound_;
    MessageBase& target_;
    std::string bundle_;           // the bundle being unpacked
    FlowList* flow_ = nullptr;     // the flow list loaded now, if any
};
