// The receiver's verdict on a file, decided once when its header comes: the hidden and system
// rules, the target prepared, what the receiver holds of it already.
#pragma once

#include "protocol/extension.h"
#include "receiver/arrival.h"
#include "receiver/reception.h"

// The flow from the reply to record on: the one agreed, or the one this reply agrees to.
Flow replyFlow(const Transfer* transfer, const ExtensionRecord& record);
// The file of offer (record null without a sender's record) decided into *a, where it stays
// until its report: its verdict, its target prepared when accepted, and what the reply is to
// say the receiver holds of it.
void decideArrival(Reception* r, const Offer& offer, const ExtensionRecord* record, Arrival* a);
// On Linux a name that begins with "." is hidden, whatever the sender's attribute word says: a
// file in such a directory too.
bool hiddenByName(const Offer& offer);
