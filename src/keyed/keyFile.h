// The key file: which secret this workstation shares with which other one.
//
// One key a line, "ID SECRET": ID is a SKIFLINK_ID (compared without regard to case, at most
// 8 bytes) or "*" for every workstation without a line of its own; SECRET is the rest of the
// line. Blanks (spaces and tabs) before the ID, between ID and SECRET and at the line's end,
// and a carriage return before the line end, are not part of either: an editor's invisible
// trailing blank must not change a key. Blanks inside the secret are kept. Empty lines and
// lines whose first non-blank is "#" are ignored. A control character other than a tab, a
// secret longer than SECRET_MAX, two lines for one ID, or a file without any key refuse the
// whole file.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t KEY_ID_MAX = 8;
constexpr size_t SECRET_MAX = 256;
// Far above any real key file; it bounds the check for repeated IDs.
constexpr size_t KEY_FILE_MAX = 16 * 1024;

// A secret in memory: wipeSecret as soon as it has served.
struct Secret {
    uint8_t bytes[SECRET_MAX];
    size_t length;
};
void wipeSecret(Secret* secret);

// The file's bytes as read; wipeKeyFileText once the secret is picked.
struct KeyFileText {
    char bytes[KEY_FILE_MAX];
    size_t length;
};
void wipeKeyFileText(KeyFileText* file);

// KEYED_OK, or KEYED_FILE_BAD_LINE / KEYED_FILE_SAME_ID with *lineNumber (from 1) of the line
// at fault, or KEYED_FILE_NO_KEY when no line holds a key.
int checkKeyFile(const char* text, size_t length, unsigned* lineNumber);

// The secret for the workstation peerId (its SKIFLINK_ID, peerLength bytes): its own line,
// else the "*" line; KEYED_FILE_NO_KEY when there is neither. The text is checked first.
int pickSecret(const char* text, size_t length, const char* peerId, size_t peerLength,
               Secret* secret);

// Reads the key file at path (refused unless its owner alone may read or change it, see
// osReadPrivateFile) and checks it; on any status but KEYED_OK nothing of it is kept. A
// KEYED_FILE_BAD_LINE or KEYED_FILE_SAME_ID gives the line's number.
int loadKeyFile(const char* path, KeyFileText* file, unsigned* lineNumber);
