// Test support: headers as an extended sender writes them, its record beside the plain fields.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "protocol/extension.h"
#include "support/station.h"

// A name as an extended sender puts it in a plain field: itself where it fits, else an alias.
std::string plainFormFor(const std::string& name);
// The plain fields an extended sender writes beside a file header's record, which its record
// must agree with; other kinds keep h's.
HeaderSpec plainFieldsFor(HeaderSpec h, const ExtensionRecord& record);
// The message bytes with record at its place, bound to the plain header in them.
std::string placeRecord(std::string m, const ExtensionRecord& record);
// A header whose record at its place says what record says, beside the plain fields an
// extended sender writes with it, then changed as change wants.
std::string withRecord(const HeaderSpec& h, const ExtensionRecord& record,
                       const std::function<void(std::string*)>& change = nullptr);
// A file header's record of a file of size bytes, stamped 1000000000, mode 0644.
ExtensionRecord fileRecord(const std::string& directory, const std::string& name, uint64_t size);
