// The names a file goes by in the plain fields of its header: its own where they fit, else an
// alias that fits, the same for the same name and unique in its directory for the transfer
// without regard to case.
#pragma once

#include <map>
#include <set>
#include <string>

#include "protocol/message.h"
#include "protocol/plainAlias.h"

// The plain names issued in one plain directory of a transfer.
struct PlainDirectory {
    std::set<std::string> taken;                 // every plain name given out here, in upper case
    std::map<std::string, std::string> plainOf;  // real name to plain name
    std::map<std::string, unsigned> nextAlias;   // the last alias number of each alias stem
};

// The plain names issued so far in one transfer, by plain directory ("/" between names).
struct PlainNames {
    std::map<std::string, PlainDirectory> issued;
};

enum PlainStatus { PLAIN_OK = 0, PLAIN_TOO_DEEP };

// The plain directory (cap >= SUBDIRECTORY_MAX + 1, "/" between names) and plain name (cap >=
// FILE_NAME_MAX + 1) for a file of realName in realDirectory; *aliased when either differs from
// the real one. PLAIN_TOO_DEEP when even aliases do not fit the field: the file can go only to
// an extended receiver, and the plain directory holds the leading names that fit. With names null, aliases are made without being remembered: for an
// extended receiver, which reads the real names and never these.
int plainNamesOf(PlainNames* names, const char* realDirectory, const char* realName,
                 char* plainDirectory, char* plainName, bool* aliased);

// Whether a name can stand in the plain fields as it is: at most 13 characters, none that a
// plain receiver takes for a separator or a drive.
bool fitsPlainField(const std::string& name);
