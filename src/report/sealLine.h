// The line of a keyed session that a message which did not open ended.
#pragma once

#include "io/transfer.h"
#include "report/sessionOutput.h"

// Said once the session is over, after the failure that the session met.
void sayIfSealBroken(const Transfer* transfer, const SessionOutput& out);
