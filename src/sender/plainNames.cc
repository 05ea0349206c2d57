// Plain names and their aliases.
#include "sender/plainNames.h"

#include <cstring>

#include "cmdline/text.h"

namespace {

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

// A plain receiver compares names without regard to case, so names are taken in one case.
std::string caseless(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) c = upperAscii(c);
    return folded;
}

// The plain name for real in one plain directory: the real one when wanted and free, else the
// first free alias; the same answer every time for the same real name.
std::string issue(PlainDirectory* dir, const std::string& real, bool wantReal) {
    auto known = dir->plainOf.find(real);
    if (known != dir->plainOf.end()) return known->second;
    std::string plain;
    if (wantReal && dir->taken.count(caseless(real)) == 0) {
        plain = real;
    } else {
        unsigned& next = dir->nextAlias[aliasOf(real, 0)];
        do plain = aliasOf(real, ++next);
        while (dir->taken.count(caseless(plain)) != 0);
    }
    dir->taken.insert(caseless(plain));
    dir->plainOf[real] = plain;
    return plain;
}

bool carriesOnWire(const std::string& name) {
    return name.find_first_of("\\:") == std::string::npos;
}

}  // namespace

bool fitsPlainField(const std::string& name) {
    return !name.empty() && name.size() <= FILE_NAME_MAX && carriesOnWire(name) && name != "..";
}

std::string aliasOf(const std::string& name, unsigned n) {
    size_t dot = name.rfind('.');
    bool hasExtension = dot != std::string::npos && dot > 0;
    std::string number = "~" + std::to_string(n);
    size_t baseMax = ALIAS_STEM_MAX > number.size() ? ALIAS_STEM_MAX - number.size() : 0;
    if (baseMax > ALIAS_BASE_MAX) baseMax = ALIAS_BASE_MAX;
    std::string alias = aliasCharacters(hasExtension ? name.substr(0, dot) : name, baseMax);
    alias += number;
    std::string extension =
        hasExtension ? aliasCharacters(name.substr(dot + 1), ALIAS_EXTENSION_MAX) : "";
    if (!extension.empty()) alias += "." + extension;
    return alias;
}

int plainNamesOf(PlainNames* names, const char* realDirectory, const char* realName,
                 char* plainDirectory, char* plainName, bool* aliased) {
    // Real names stay wherever the whole directory fits the field as it is.
    bool keepDirectory = strlen(realDirectory) <= SUBDIRECTORY_MAX;
    std::string plainPath;
    const char* p = realDirectory;
    while (*p) {
        size_t n = strcspn(p, "/");
        std::string component(p, n);
        p += n;
        if (*p) ++p;
        bool wantReal =
            carriesOnWire(component) && (keepDirectory || component.size() <= FILE_NAME_MAX);
        std::string plain = names ? issue(&names->issued[plainPath], component, wantReal)
                                  : (wantReal ? component : aliasOf(component, 1));
        if (!plainPath.empty()) plainPath += "/";
        plainPath += plain;
    }
    std::string name = realName;
    std::string plain = names ? issue(&names->issued[plainPath], name, fitsPlainField(name))
                              : (fitsPlainField(name) ? name : aliasOf(name, 1));
    copyText(plainName, FILE_NAME_MAX + 1, plain.c_str());
    *aliased = plain != name || plainPath != realDirectory;
    if (plainPath.size() > SUBDIRECTORY_MAX) {
        plainDirectory[0] = '\0';
        return PLAIN_TOO_DEEP;
    }
    copyText(plainDirectory, SUBDIRECTORY_MAX + 1, plainPath.c_str());
    return PLAIN_OK;
}
