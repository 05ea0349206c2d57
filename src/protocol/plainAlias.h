// The plain forms of the names an extended sender's record carries: the aliases that stand for
// names the plain fields cannot hold, and whether a header's plain fields are those of its record.
#pragma once

#include <string>

#include "protocol/extension.h"
#include "protocol/message.h"

// The n-th alias of a name: up to six letters and digits of it, "~" and n, and up to three of
// its extension, in upper case ("README.markdown" gives "README~1.MAR").
std::string aliasOf(const std::string& name, unsigned n);
// Whether plain is real itself or one of its aliases.
bool plainFormOf(const std::string& plain, const std::string& real);

// Whether a file header's plain fields are what this program's sender writes beside its record:
// the same name or an alias of it, each directory name the same or an alias (where the record's
// directory is too long for the plain field, as many leading names as fit), and the same size
// (0 for one the plain field cannot hold). A record found in a header that does not agree was
// not written for it, like bytes a plain sender left in its block from an earlier message.
bool plainFieldsAgree(const FileHeader& plain, const ExtensionRecord& record);
