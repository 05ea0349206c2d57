// Where nbSubmit hands its NCBs: the NetBIOS service of this process, which puts itself here
// (the program above reaches it only this way), unless a test puts a stand-in there to see the
// NCBs that the command routines fill.
#pragma once

#include <cstdint>

#include "netbios/ncb.h"

using SubmitTarget = uint8_t (*)(NCB* ncb);
extern SubmitTarget nbSubmitTarget;
