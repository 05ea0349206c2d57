// The checks of the names and plain fields an extended sender's record brings: a name and
// directory that the check lets through never lead outside the target directory, two names
// that may meet meet both ways, and a header's plain fields agree with its record or not
// without reading beyond either.
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdline/text.h"
#include "protocol/message.h"
#include "protocol/plainAlias.h"
#include "receiver/finishing.h"
#include "receiver/targetPrep.h"

namespace {

// Whether every name of the path is a name: not empty, ".", or "..".
bool everyNameIsOne(const std::string& path) {
    size_t at = 0;
    for (;;) {
        size_t end = path.find('/', at);
        std::string name = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (name.empty() || name == "." || name == "..") return false;
        if (end == std::string::npos) return true;
        at = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    size_t nameLength = data[0] % (EXT_NAME_MAX + 1);
    size_t directoryLength = data[1] % 64;
    const char* rest = reinterpret_cast<const char*>(data + 3);
    size_t left = size - 3;
    if (nameLength > left) nameLength = left;
    if (directoryLength > left - nameLength) directoryLength = left - nameLength;
    ExtensionRecord r = {};
    r.kind = EXT_FILE_HEADER;
    memcpy(r.name, rest, strnlen(rest, nameLength));
    r.nameLength = uint16_t(strlen(r.name));
    memcpy(r.directory, rest + nameLength, strnlen(rest + nameLength, directoryLength));
    r.directoryLength = uint16_t(strlen(r.directory));
    r.size = data[2];

    if (extendedNamesStayInside(r.name, r.directory)) {
        if (strchr(r.name, '/') || !everyNameIsOne(r.name)) abort();
        if (r.directory[0] && !everyNameIsOne(r.directory)) abort();
    }

    // The rest of the input as a second name, against the first.
    const char* other = rest + nameLength + directoryLength;
    std::string second(other, strnlen(other, left - nameLength - directoryLength));
    if (namesMayMeet(r.name, second.c_str()) != namesMayMeet(second.c_str(), r.name)) abort();
    if (!namesMayMeet(r.name, r.name)) abort();

    // Plain fields from the second part, as a header that may or may not go with the record.
    FileHeader plain = {};
    copyText(plain.fileName, sizeof plain.fileName, second.substr(0, FILE_NAME_MAX).c_str());
    copyText(plain.subdirectory, sizeof plain.subdirectory, r.directory);
    plain.fileSize = uint32_t(r.size);
    bool agrees = plainFieldsAgree(plain, r);
    // The record's own name stands in the plain field where it fits there.
    if (agrees && strcmp(plain.fileName, r.name) != 0 && !plainFormOf(plain.fileName, r.name))
        abort();
    return 0;
}
