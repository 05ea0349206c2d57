// The bounded text helpers under their old name, for the sessions until they include
// wire/text.h themselves.
#pragma once

#include "wire/text.h"
