// Plain names and their aliases.
#include "sender/plainNames.h"

#include <cstring>

#include "cmdline/text.h"

namespace {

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
        // Such a file goes only to an extended receiver, which checks the plain fields against
        // its record: they say as much of the way as fits, a whole name at a time.
        size_t cut = plainPath.rfind('/', SUBDIRECTORY_MAX);
        if (cut == std::string::npos || cut == 0) cut = 0;
        copyText(plainDirectory, SUBDIRECTORY_MAX + 1, plainPath.substr(0, cut).c_str());
        return PLAIN_TOO_DEEP;
    }
    copyText(plainDirectory, SUBDIRECTORY_MAX + 1, plainPath.c_str());
    return PLAIN_OK;
}
