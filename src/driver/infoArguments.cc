// The two questions a user asks of any program before using it.
#include "driver/infoArguments.h"

#include <cstdio>
#include <cstring>

#include "driver/usage.h"
#include "driver/version.h"

bool printRequestedInfo(int argc, char** argv) {
    if (argc != 2) return false;
    if (strcmp(argv[1], "--version") == 0) {
        printf("%s\n", VERSION_TEXT);
    } else if (strcmp(argv[1], "--help") == 0) {
        printUsage(stdout);
        // Asked for, the text ends its last line like any other output.
        fputs("\n", stdout);
    } else {
        return false;
    }
    fflush(stdout);
    return true;
}
