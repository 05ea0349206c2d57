// The current directory, the directory probe, and the two path arguments made absolute.
#include "cmdline/paths.h"

#include <cstring>

#include "cmdline/settings.h"
#include "platform/directories.h"
#include "platform/fileInfo.h"
#include "platform/fileSearch.h"
#include "platform/targetFiles.h"
#include "protocol/statusText.h"
#include "report/sessionOutput.h"
#include "report/shownName.h"

namespace {

// Makes the parser's path arguments absolute in place and finds out by a directory search whether
// they name directories. Both the send specification and the receive directory are first joined to
// the current directory if relative; then the first is widened to a file pattern, while the second
// must exist. The path must lie in a PATH_BUFFER_SIZE buffer, which is written only once the
// joined path is complete.
bool makeAbsolute(char* path) {
    if (path[0] == '/') return true;
    char work[PATH_BUFFER_SIZE];
    if (!currentDirectory(work, sizeof work)) return false;
    size_t n = strlen(work);
    // The root already ends in "/", so "in" becomes "/in" there and "/srv/in" under "/srv".
    if (n == 0 || work[n - 1] != '/') {
        if (!appendText(work, sizeof work, "/")) return false;
    }
    if (!appendText(work, sizeof work, path)) return false;
    return copyText(path, PATH_BUFFER_SIZE, work);
}

}  // namespace

bool currentDirectory(char* buffer, size_t cap) { return osCurrentDirectory(buffer, cap) == 0; }

bool probePath(const char* path, uint16_t searchAttributes) {
    if (strpbrk(path, "*?")) return false;
    char work[PATH_BUFFER_SIZE];
    if (!copyText(work, sizeof work, path)) return false;
    // A trailing "/" names the same directory; the root is a directory that no search reports.
    size_t n = strlen(work);
    while (n > 1 && work[n - 1] == '/') work[--n] = '\0';
    if (strcmp(work, "/") == 0) return true;
    if (n == 0) return false;

    FindHandle handle = {};
    FindEntry entry = {};
    int rc = osFindFirst(work, searchAttributes | ATTR_DIRECTORY, &handle, &entry);
    osFindClose(&handle);
    // The search may also find a plain file, so the entry's own attributes decide.
    return rc == 0 && (entry.attributes & ATTR_DIRECTORY);
}

int expandSendSpec(char* spec) {
    if (!makeAbsolute(spec)) return ST_INVALID_PARAMETER;
    size_t n = strlen(spec);
    char last = n ? spec[n - 1] : '\0';
    if (last == '/') {
        if (!appendText(spec, PATH_BUFFER_SIZE, "*.*")) return ST_INVALID_PARAMETER;
        return 0;
    }
    // These endings are taken as a finished pattern and not probed.
    if (last == '*' || last == '.' || last == '?') return 0;
    uint16_t attributes = ATTR_DIRECTORY | ATTR_READONLY;
    if (settings.hiddenFiles) attributes |= ATTR_HIDDEN;
    if (settings.systemFiles) attributes |= ATTR_SYSTEM;
    if (probePath(spec, attributes) && !appendText(spec, PATH_BUFFER_SIZE, "/*.*"))
        return ST_INVALID_PARAMETER;
    return 0;
}

int checkReceiveDir(char* directory, const SessionOutput& out) {
    if (!makeAbsolute(directory)) {
        say(out, KIND_ERROR, "%s", statusText(ST_INVALID_PARAMETER));
        return ST_INVALID_PARAMETER;
    }
    // No hidden or system bits: parseReceiver calls this before the options are read, so /H and /Y
    // have no effect here.
    if (!probePath(directory, 0)) {
        say(out, KIND_ERROR, "%s", statusText(ST_PATH_MISSING));
        // Which path, and why.
        char reason[96];
        char shown[MESSAGE_BUFFER_SIZE];
        osWhyNoDirectory(directory, reason, sizeof reason);
        say(out, KIND_ERROR, "%s: %s", shownName(directory, shown, sizeof shown), reason);
        return ST_PATH_MISSING;
    }
    return 0;
}
