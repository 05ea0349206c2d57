// Test support: the one line a fault test leaves in the CI log.
#pragma once

#include <string>

// Prints "FAULT <case>: tried <tried>; survived <survived>" (or "FAILED" when the case failed).
void faultSummary(const std::string& tried, const std::string& survived);
