// What the error line says of a key file that is refused at start.
#pragma once

#include <cstddef>

// The text for a KEYED_FILE_* status of loadKeyFile or pickSecret, naming the file and, for a
// bad or repeated line, its number; never any part of the file's content.
void keyFileProblemText(int status, const char* path, unsigned lineNumber, char* out, size_t cap);
