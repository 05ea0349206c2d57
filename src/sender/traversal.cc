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
void* allocate(size_t size, int number, const Walk& walk) {
    void* p = malloc(size);
    if (!p) {
        printf("\nOut of memory error: malloc() (%d) in traverse\n", number);
        fflush(stdout);
        walk.fatalCallback(walk.context, 0);
    }
    return p;
}

uint16_t searchMask(uint16_t base, const Walk& walk) {
    if (walk.systemFiles == 1) base |= ATTR_SYSTEM;
    if (walk.hiddenFiles == 1) base |= ATTR_HIDDEN;
    return base;
}

char* copyOf(const char* text, int number, const Walk& walk) {
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(allocate(n, number, walk));
    if (copy) memcpy(copy, text, n);
    return copy;
}

void joinPath(char* out, const char* prefix, const char* name) {
    size_t p = strlen(prefix);
    memcpy(out, prefix, p);
    strcpy(out + p, name);
}

void freePending(PendingDirectory* pending) {
    while (pending) {
        PendingDirectory* done = pending;
        pending = pending->next;
        free(done->name);
        free(done);
    }
}

// Whether one of the patterns, separated by ",", matches name.
bool anyPatternMatches(const char* patterns, const char* name) {
    for (const char* p = patterns; *p;) {
        size_t n = strcspn(p, ",");
        char piece[FIND_NAME_SIZE];
        if (n > 0 && n < sizeof piece) {
            memcpy(piece, p, n);
            piece[n] = '\0';
            if (matchPattern(piece, name)) return true;
        }
        p += n;
        if (*p) ++p;
    }
    return false;
}

bool isSelfOrParent(const char* name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Linux has no search-path extension that could lend a search files of other directories, so
// the searches here need no bracket around them.
int collectSubdirectories(const char* prefix, char* searchSpec, FindBuffer* find, const Walk& walk,
                          PendingDirectory** pending) {
    joinPath(searchSpec, prefix, "*.*");
    uint16_t mask = searchMask(ATTR_DIRECTORY | FIND_DIRECTORIES_ONLY | FIND_ENTRIES, walk);
    int rc = osFindFirst(searchSpec, mask, &find->handle, &find->entry);
    if (rc != 0) {
        osFindClose(&find->handle);
        return filterFindFirstError(rc, walk);
    }
    int number = 3;
    for (;;) {
        const FindEntry& e = find->entry;
        // Links to directories are not descended: a link back up the tree would never end.
        // A hidden directory, a dot name among them, has come through the mask only with /H.
        if ((e.attributes & ATTR_DIRECTORY) && !isSelfOrParent(e.name) && !e.isLink) {
            auto* node =
                static_cast<PendingDirectory*>(allocate(sizeof(PendingDirectory), number, walk));
            char* name = node ? copyOf(e.name, 7, walk) : nullptr;
            if (!name) {
                free(node);
                osFindClose(&find->handle);
                return WALK_FATAL;
            }
            node->name = name;
            node->next = *pending;
            *pending = node;
        }
        number = 4;
        rc = osFindNext(&find->handle, &find->entry);
        if (rc != 0) break;
    }
    osFindClose(&find->handle);
    return filterFindNextError(rc, walk);
}

// A file the search left open and its finder did not take.
void releaseEntry(FindEntry* entry) {
    if (entry->fd < 0) return;
    osClose(entry->fd);
    entry->fd = -1;
}

int searchPiece(const char* prefix, const char* piece, char* searchSpec, char* filePath,
                FindBuffer* find, const Walk& walk, uint32_t* found) {
    joinPath(searchSpec, prefix, piece);
    uint16_t mask = searchMask(walk.openFiles ? FIND_ENTRIES | FIND_OPENED : FIND_ENTRIES, walk);
    int rc = osFindFirst(searchSpec, mask, &find->handle, &find->entry);
    if (rc != 0) {
        osFindClose(&find->handle);
        return filterFindFirstError(rc, walk);
    }
    for (;;) {
        FindEntry& e = find->entry;
        if (walk.enough && walk.enough(walk.context)) {
            releaseEntry(&e);
            osFindClose(&find->handle);
            return WALK_DONE;
        }
        if (e.type == FOUND_FILE) {
            joinPath(filePath, prefix, e.name);
            if (found) *found += 1;
            walk.fileCallback(walk.context, filePath, &e);
            releaseEntry(&e);
        } else if (e.type != FOUND_DIRECTORY && walk.entryCallback) {
            joinPath(filePath, prefix, e.name);
            if (found) *found += 1;
            walk.entryCallback(walk.context, filePath, e.type);
        }
        rc = osFindNext(&find->handle, &find->entry);
        if (rc != 0) {
            osFindClose(&find->handle);
            return filterFindNextError(rc, walk);
        }
    }
}

// The searches of one directory: its subdirectories (with /S) into *pending, then every piece.
int searchDirectory(const char* directoryPrefix, const char* patterns, char* searchSpec,
                    char* filePath, const Walk& walk, PendingDirectory** pending) {
    auto* find = static_cast<FindBuffer*>(allocate(sizeof(FindBuffer), 6, walk));
    if (!find) return WALK_FATAL;
    memset(find, 0, sizeof *find);
    int result = WALK_DONE;
    if (walk.searchSubdirs)
        result = collectSubdirectories(directoryPrefix, searchSpec, find, walk, pending);
    char* pieces = result == WALK_DONE ? copyOf(patterns, 5, walk) : nullptr;
    if (result == WALK_DONE && !pieces) result = WALK_FATAL;
    char* cursor = pieces;
    for (size_t i = 0; result == WALK_DONE && cursor; ++i) {
        char* piece = strsep(&cursor, ",");
        if (*piece == '\0') continue;
        uint32_t* found = i < walk.foundCount ? walk.found + i : nullptr;
        result = searchPiece(directoryPrefix, piece, searchSpec, filePath, find, walk, found);
    }
    free(pieces);
    free(find);
    return result;
}

}  // namespace

int filterFindFirstError(int code, const Walk& walk) {
    if (code == OS_FILE_NOT_FOUND || code == OS_NO_MORE_FILES) return WALK_DONE;
    walk.fatalCallback(walk.context, uint16_t(code));
    return WALK_FATAL;
}

int filterFindNextError(int code, const Walk& walk) {
    if (code == OS_NO_MORE_FILES) return WALK_DONE;
    walk.fatalCallback(walk.context, uint16_t(code));
    return WALK_FATAL;
}

int traverseTree(const char* directoryPrefix, const char* patterns, const Walk& walk) {
    size_t prefixLength = strlen(directoryPrefix);
    // Room for the prefix and "*.*", the longest piece, or the longest name of an entry.
    size_t room = prefixLength + strlen(patterns) + FIND_NAME_SIZE + 4;
    char* searchSpec = static_cast<char*>(allocate(room, 1, walk));
    if (!searchSpec) return WALK_FATAL;
    char* filePath = static_cast<char*>(allocate(room, 2, walk));
    if (!filePath) {
        free(searchSpec);
        return WALK_FATAL;
    }
    PendingDirectory* pending = nullptr;
    int result = searchDirectory(directoryPrefix, patterns, searchSpec, filePath, walk, &pending);
    free(searchSpec);

    while (result == WALK_DONE && pending && !(walk.enough && walk.enough(walk.context))) {
        free(filePath);
        size_t nameLength = strlen(pending->name);
        filePath = static_cast<char*>(allocate(prefixLength + nameLength + 2, 8, walk));
        if (!filePath) {
            result = WALK_FATAL;
            break;
        }
        joinPath(filePath, directoryPrefix, pending->name);
        // The directory goes before its files: they are made in it.
        if (walk.entryCallback && anyPatternMatches(patterns, pending->name))
            walk.entryCallback(walk.context, filePath, FOUND_DIRECTORY);
        filePath[prefixLength + nameLength] = '/';
        filePath[prefixLength + nameLength + 1] = '\0';
        result = traverseTree(filePath, patterns, walk);
        PendingDirectory* done = pending;
        pending = pending->next;
        free(done->name);
        free(done);
    }
    freePending(pending);
    free(filePath);
    return result;
}
