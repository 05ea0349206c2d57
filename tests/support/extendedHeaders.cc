// Test support: extended headers.
#include "support/extendedHeaders.h"

#include <cstdio>
#include <cstring>

#include "protocol/message.h"
#include "sender/plainNames.h"

// Builds messages that carry an extension record beside plain fields that agree with it. A record,
// such as one from fileRecord, goes through plainFieldsFor, which derives the plain name,
// directory and size from it; placeRecord then encodes the record into the resulting message,
// bound to the header bytes already there. The plain fields must therefore be final before the
// record is placed. withRecord keeps that order and applies the caller's change last, to the
// finished bytes.
std::string plainFormFor(const std::string& name) {
    bool fits = fitsPlainField(name) && name.find_first_of("\\:") == std::string::npos;
    return fits ? name : aliasOf(name, 1);
}

HeaderSpec plainFieldsFor(HeaderSpec h, const ExtensionRecord& record) {
    if (record.kind != EXT_FILE_HEADER) return h;
    h.fileName = plainFormFor(record.name);
    h.subdirectory.clear();
    // Each part between slashes is converted by itself, so one long name does not turn the others
    // into aliases: "a/b" becomes "a\b" when both parts fit.
    for (const char* p = record.directory; *p;) {
        size_t n = strcspn(p, "/");
        if (!h.subdirectory.empty() || p != record.directory) h.subdirectory += "\\";
        h.subdirectory += plainFormFor(std::string(p, n));
        p += n;
        if (*p) ++p;
    }
    // The size is padded to at least eight digits, so 1234 gives "00001234"; a size above
    // FILE_SIZE_MAX is written as "00000000" and only the record tells it.
    char size[24];
    snprintf(size, sizeof size, "%08llu",
             record.size > FILE_SIZE_MAX ? 0ull : static_cast<unsigned long long>(record.size));
    h.fileSize = size;
    return h;
}

std::string placeRecord(std::string m, const ExtensionRecord& record) {
    uint8_t bytes[20000];
    size_t used = 0;
    encodeExtension(record, {reinterpret_cast<const uint8_t*>(m.data()), sizeof(MessageHeader)},
                    bytes, sizeof bytes, &used);
    m.replace(EXTENSION_OFFSET, used, reinterpret_cast<const char*>(bytes), used);
    return m;
}

std::string withRecord(const HeaderSpec& h, const ExtensionRecord& record,
                       const std::function<void(std::string*)>& change) {
    std::string m = placeRecord(controlMessage(plainFieldsFor(h, record)), record);
    if (change) change(&m);
    return m;
}

ExtensionRecord fileRecord(const std::string& directory, const std::string& name, uint64_t size) {
    // Zeroing the record first leaves the terminators that plainFieldsFor needs, since it reads
    // both names as C strings; name and directory must be shorter than their arrays.
    ExtensionRecord r = {};
    r.kind = EXT_FILE_HEADER;
    r.nameLength = uint16_t(name.size());
    memcpy(r.name, name.data(), name.size());
    r.directoryLength = uint16_t(directory.size());
    memcpy(r.directory, directory.data(), directory.size());
    r.size = size;
    r.modifiedSeconds = 1000000000;
    r.mode = 0644;
    return r;
}

