// The probe: a header that every receiver refuses without creating anything (a file named ".."
// in the starting directory), whose reply an extended receiver acknowledges.
#pragma once

#include <cstdint>

#include "protocol/extension.h"

// Writes the probe's plain header into block, and the record of what this sender offers into
// probe, to be completed (a keyed sender adds its key share) and written with
// writeMessageExtension.
void startProbe(uint8_t* block, ExtensionRecord* probe);
