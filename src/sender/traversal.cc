// The directory walk: subdirectories collected first, files of every pattern, then each
// subdirectory's tree, the one found last first.
#include "sender/traversal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fileInfo.h"
#include "platform/fileSearch.h"
#include "platform/osError.h"

namespace {

struct PendingDirectory {
    char* name;
    PendingDirectory* next;
};

// One search at a time: its handle and the entry it delivers.
struct FindBuffer {
    FindHandle handle;
    FindEntry entry;
};

// The line goes straight to the screen: there may be no memory left to format a message.
void* allocate(size_t size, int number, FatalCallback fatalCallback) {
    void* p = malloc(size);
    if (!p) {
        printf("\nOut of memory error: malloc() (%d) in traverse\n", number);
        fflush(stdout);
        fatalCallback(0);
    }
    return p;
}

uint16_t searchMask(uint16_t base, int systemFiles, int hiddenFiles) {
    if (systemFiles == 1) base |= ATTR_SYSTEM;
    if (hiddenFiles == 1) base |= ATTR_HIDDEN;
    return base;
}

char* copyOf(const char* text, int number, FatalCallback fatalCallback) {
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(allocate(n, number, fatalCallback));
    memcpy(copy, text, n);
    return copy;
}

void joinPath(char* out, const char* prefix, const char* name) {
    size_t p = strlen(prefix);
    memcpy(out, prefix, p);
    strcpy(out + p, name);
}

bool isSelfOrParent(const char* name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Linux has no search-path extension that could lend a search files of other directories, so
// the searches here need no bracket around them.
PendingDirectory* collectSubdirectories(const char* prefix, char* searchSpec, FindBuffer* find,
                                        FatalCallback fatalCallback, int systemFiles,
                                        int hiddenFiles) {
    PendingDirectory* pending = nullptr;
    joinPath(searchSpec, prefix, "*.*");
    uint16_t mask = searchMask(ATTR_DIRECTORY | FIND_DIRECTORIES_ONLY, systemFiles, hiddenFiles);
    int rc = osFindFirst(searchSpec, mask, &find->handle, &find->entry);
    if (rc != 0) {
        osFindClose(&find->handle);
        filterFindFirstError(rc, fatalCallback);
        return pending;
    }
    int number = 3;
    for (;;) {
        const FindEntry& e = find->entry;
        // Links to directories are not descended: a link back up the tree would never end.
        // A hidden directory, a dot name among them, has come through the mask only with /H.
        if ((e.attributes & ATTR_DIRECTORY) && !isSelfOrParent(e.name) && !e.isLink) {
            auto* node = static_cast<PendingDirectory*>(
                allocate(sizeof(PendingDirectory), number, fatalCallback));
            node->name = copyOf(e.name, 7, fatalCallback);
            node->next = pending;
            pending = node;
        }
        number = 4;
        rc = osFindNext(&find->handle, &find->entry);
        if (rc != 0) break;
    }
    osFindClose(&find->handle);
    filterFindNextError(rc, fatalCallback);
    return pending;
}

void searchPiece(const char* prefix, const char* piece, char* searchSpec, char* filePath,
                 FindBuffer* find, FileCallback fileCallback, FatalCallback fatalCallback,
                 int systemFiles, int hiddenFiles) {
    joinPath(searchSpec, prefix, piece);
    uint16_t mask = searchMask(0, systemFiles, hiddenFiles);
    int rc = osFindFirst(searchSpec, mask, &find->handle, &find->entry);
    if (rc != 0) {
        osFindClose(&find->handle);
        filterFindFirstError(rc, fatalCallback);
        return;
    }
    for (;;) {
        if (!(find->entry.attributes & ATTR_DIRECTORY)) {
            joinPath(filePath, prefix, find->entry.name);
            fileCallback(filePath);
        }
        rc = osFindNext(&find->handle, &find->entry);
        if (rc != 0) {
            osFindClose(&find->handle);
            filterFindNextError(rc, fatalCallback);
            return;
        }
    }
}

}  // namespace

void filterFindFirstError(int code, FatalCallback fatalCallback) {
    if (code == OS_FILE_NOT_FOUND || code == OS_NO_MORE_FILES) return;
    fatalCallback(uint16_t(code));
}

void filterFindNextError(int code, FatalCallback fatalCallback) {
    if (code == OS_NO_MORE_FILES) return;
    fatalCallback(uint16_t(code));
}

void traverseTree(const char* directoryPrefix, const char* patterns, FileCallback fileCallback,
                  FatalCallback fatalCallback, int searchSubdirs, int systemFiles,
                  int hiddenFiles) {
    size_t prefixLength = strlen(directoryPrefix);
    // Room for the prefix and "*.*", the longest piece, or the longest name of an entry.
    size_t room = prefixLength + strlen(patterns) + FIND_NAME_SIZE + 4;
    char* searchSpec = static_cast<char*>(allocate(room, 1, fatalCallback));
    char* filePath = static_cast<char*>(allocate(room, 2, fatalCallback));
    auto* find = static_cast<FindBuffer*>(allocate(sizeof(FindBuffer), 6, fatalCallback));
    memset(find, 0, sizeof *find);

    PendingDirectory* pending = nullptr;
    if (searchSubdirs)
        pending = collectSubdirectories(directoryPrefix, searchSpec, find, fatalCallback,
                                        systemFiles, hiddenFiles);

    char* pieces = copyOf(patterns, 5, fatalCallback);
    char* cursor = pieces;
    while (char* piece = strsep(&cursor, ",")) {
        if (*piece == '\0') continue;
        searchPiece(directoryPrefix, piece, searchSpec, filePath, find, fileCallback, fatalCallback,
                    systemFiles, hiddenFiles);
    }
    free(searchSpec);
    free(pieces);
    free(find);

    while (pending) {
        free(filePath);
        size_t nameLength = strlen(pending->name);
        filePath = static_cast<char*>(allocate(prefixLength + nameLength + 2, 8, fatalCallback));
        joinPath(filePath, directoryPrefix, pending->name);
        filePath[prefixLength + nameLength] = '/';
        filePath[prefixLength + nameLength + 1] = '\0';
        traverseTree(filePath, patterns, fileCallback, fatalCallback, searchSubdirs, systemFiles,
                     hiddenFiles);
        PendingDirectory* done = pending;
        pending = pending->next;
        free(done->name);
        free(done);
    }
    free(filePath);
}
