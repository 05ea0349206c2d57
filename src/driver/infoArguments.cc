// The questions a user asks of the program before using it, and the secret of a new pair.
#include "driver/infoArguments.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>

#include "protocol/statusText.h"
#include "driver/usage.h"
#include "driver/version.h"
#include "keyed/secretText.h"

namespace {

// Beyond the usage box, which stays as users have always seen it.
const char* const MORE_LINES =
    "\n"
    "\n  skiflink --version   print the version line"
    "\n  skiflink --help      print this text"
    "\n  skiflink --keygen    print a fresh secret for a key file (see skiflink(1))"
    "\n  /W (receiver)        a transfer that broke off is reported, and the wait goes on"
    "\n  /K=FILE (both)       only a peer that holds the same secret; FILE has lines ID SECRET"
    "\n                       (ID or * for any), yours alone (chmod 600). Pair two workstations:"
    "\n     (umask 077; echo \"* $(skiflink --keygen)\" > ~/.skiflink.key)"
    "\n     scp -p ~/.skiflink.key jack:"
    "\n";

// Returns the exit code. The secret goes to standard output and a failure to standard error, so
// the command substitution shown in MORE_LINES captures either a whole secret or an empty text.
int printFreshSecret() {
    char text[SECRET_TEXT_SIZE];
    if (generateSecret(text) != 0) {
        fprintf(stderr, "%s\n", statusText(ST_SEVERE_LOCAL_ERROR));
        return ST_SEVERE_LOCAL_ERROR;
    }
    printf("%s\n", text);
    // The array is not read again, so a compiler could drop a plain memset here; sodium_memzero is
    // made not to be dropped.
    sodium_memzero(text, sizeof text);
    return 0;
}

}  // namespace

bool printRequestedInfo(int argc, char** argv, int* exitCode) {
    // argc counts the program's own name, so 2 means exactly one argument; "--help" beside a
    // second argument goes to the parser.
    if (argc != 2) return false;
    *exitCode = 0;
    if (strcmp(argv[1], "--version") == 0) {
        printf("%s\n", VERSION_TEXT);
    } else if (strcmp(argv[1], "--help") == 0) {
        printUsage(stdout);
        fputs(MORE_LINES, stdout);
    } else if (strcmp(argv[1], "--keygen") == 0) {
        *exitCode = printFreshSecret();
    } else {
        // *exitCode is already 0 here, so a caller can tell "not answered" only by the return
        // value.
        return false;
    }
    fflush(stdout);
    return true;
}
