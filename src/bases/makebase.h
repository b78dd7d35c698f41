// Making a message base of the kind its name asks for.
#pragma once
#include <memory>
#include <string>

#include "msgbase.h"

/// An unbound base of the kind the name asks for.
std::unique_ptr<MessageBase> CreateMessageBase(const std::string& name);
