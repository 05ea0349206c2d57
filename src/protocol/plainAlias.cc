// Aliases, and the plain fields checked against a record.
#include "protocol/plainAlias.h"

#include <cstring>

#include "wire/text.h"

namespace {

// Builds short upper-case aliases of long names and decides whether a header's plain name,
// directory and size could stand for those of an extension record. No table of aliases is kept:
// plainFormOf reads the number out of a plain name, builds that alias of the real name again and
// compares the two. Directories are compared the same way, one name at a time.
constexpr size_t ALIAS_BASE_MAX = 6;
constexpr size_t ALIAS_STEM_MAX = 8;  // base, "~" and the number
constexpr size_t ALIAS_EXTENSION_MAX = 3;

std::string aliasCharacters(const std::string& text, size_t max) {
    std::string out;
    for (char c : text) {
        if (out.size() >= max) break;
        char u = upperAscii(c);
        if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) out += u;
    }
    return out;
}

// The names of a directory, "/" between them.
std::string nextName(const char** p) {
    size_t n = strcspn(*p, "/");
    std::string name(*p, n);
    *p += n;
    if (**p) ++*p;
    return name;
}

bool directoriesAgree(const char* plain, const char* real) {
    const char* p = plain;
    const char* r = real;
    while (*p) {
        if (!*r) return false;
        if (!plainFormOf(nextName(&p), nextName(&r))) return false;
    }
    // The plain field may stop short only of a directory it could not hold.
    return *r == '\0' || strlen(real) > SUBDIRECTORY_MAX;
}

}  // namespace

std::string aliasOf(const std::string& name, unsigned n) {
    size_t dot = name.rfind('.');
    // A dot in first place starts no extension: ".profile" gives "PROFIL~1".
    bool hasExtension = dot != std::string::npos && dot > 0;
    std::string number = "~" + std::to_string(n);
    // The base shrinks as the number grows, to keep the stem within eight characters: "~1" leaves
    // six, "~100" leaves four.
    size_t baseMax = ALIAS_STEM_MAX > number.size() ? ALIAS_STEM_MAX - number.size() : 0;
    if (baseMax > ALIAS_BASE_MAX) baseMax = ALIAS_BASE_MAX;
    std::string alias = aliasCharacters(hasExtension ? name.substr(0, dot) : name, baseMax);
    alias += number;
    std::string extension =
        hasExtension ? aliasCharacters(name.substr(dot + 1), ALIAS_EXTENSION_MAX) : "";
    if (!extension.empty()) alias += "." + extension;
    return alias;
}

bool plainFormOf(const std::string& plain, const std::string& real) {
    if (plain == real) return true;
    size_t tilde = plain.find('~');
    if (tilde == std::string::npos) return false;
    unsigned n = 0;
    size_t i = tilde + 1;
    // The bound stops before n can overflow: the largest value reached is 999999999.
    for (; i < plain.size() && plain[i] >= '0' && plain[i] <= '9' && n < 100000000u; ++i)
        n = n * 10 + unsigned(plain[i] - '0');
    // Comparing the whole alias also rejects leading zeros, since "~01" reads as 1 but is rebuilt
    // as "~1".
    return i > tilde + 1 && n > 0 && aliasOf(real, n) == plain;
}

bool plainFieldsAgree(const FileHeader& plain, const ExtensionRecord& record) {
    uint32_t plainSize = record.size > FILE_SIZE_MAX ? 0 : uint32_t(record.size);
    return plain.fileSize == plainSize && plainFormOf(plain.fileName, record.name) &&
           directoriesAgree(plain.subdirectory, record.directory);
}
