// Making a message base of the kind its name asks for.
#pragma once
#include <memory>
#include <string>

#include "diskinterface.h"
#include "msgbase.h"
#include "station.h"

/// An unbound base of the kind the name asks for; a *.MSG directory runs on
/// disk. Never null (allocation failure ends the run).
std::unique_ptr<MessageBase> CreateMessageBase(const std::string& name, Station& station,
                                               const DiskInterface& disk = RealDisk::Instance());
