// Header specifications of Rewrite and NewMsg: a Mask whose fields are read
// as the new header values of a message.
#pragma once

class Mask;
class Message;
struct ScanContext;

/// Fills target's header (names, addresses, subject, attributes) from source
/// as spec says. With &target == &source the message is rewritten in place
/// (Rewrite): attributes the header mask does not name stay as they are. With a
/// separate target (NewMsg) an attribute is set exactly when the header mask has "+"
/// for it. Sets target.renewMsgId when the from-address changes.
///
/// Names: "*"/"$" = source from-name for the from-name, "%" = source to-name;
/// "*"/"%" = source to-name for the to-name, "$" = source from-name.
/// Addresses: "*" components come from the source's address of that side; a
/// zone marker "$", "%" or "@" replaces the whole address by the source's
/// from-address, to-address, or the own address for the other side.
/// Subject: "*" keeps the source's; other text is expanded as template text
/// against target and cut to the subject field.
void ApplyHeaderSpec(const ScanContext& context, const Message& source, Message& target, const Mask& spec);
