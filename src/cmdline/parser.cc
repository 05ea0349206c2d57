// Decides the role, checks identities and options, builds both NetBIOS names.
#include "cmdline/parser.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdline/paths.h"
#include "cmdline/settings.h"
#include "protocol/statusText.h"
#include "report/sessionOutput.h"
#include "report/shownName.h"

namespace {

// Fills the global settings record from the arguments and the SKIFLINK_ID variable, and builds the
// two names the session will use. The first argument decides the role: with "from:" in front this
// run receives and its own identity goes into the receiver's name, otherwise it sends. The role's
// own parser then reads the first two arguments, and the options follow, since their checks depend
// on the role. Suffixes and capitals come last, once the bare identities have been compared. The
// first rejection ends the parse with 2, leaving in settings whatever was stored before it.
constexpr char RECEIVER_SUFFIX[] = "_SKIFRCV";
// With an identity of 8 characters the longer suffix gives 16 and this one 15, so both fit
// NAME_BUFFER_SIZE with the terminating zero.
constexpr char SENDER_SUFFIX[] = "_SKIFMT";

bool startsWithIgnoringCase(const char* text, const char* prefix) {
    // A text shorter than the prefix differs at its terminating zero, so the loop never reads past
    // its end.
    for (; *prefix; ++text, ++prefix)
        if (upperAscii(*text) != upperAscii(*prefix)) return false;
    return true;
}

void upperCase(char* text) {
    for (; *text; ++text) *text = upperAscii(*text);
}

// The command line as it is read, and where its refusal goes.
struct Parse {
    const SessionOutput& out;
    int* rejection;
};

// Says the error, stores its status and gives back the parser's result 2, so that a check can
// refuse and return in one statement.
int reject(const Parse& p, int status) {
    say(p.out, KIND_ERROR, "%s", statusText(status));
    *p.rejection = status;
    return 2;
}

// The echo of a rejected argument goes to the screen only. The shell may have made the
// argument of a file's name.
void echoArgument(const char* text) {
    fputs("\n>>>", stdout);
    char shown[PATH_BUFFER_SIZE];
    // Goes on in steps of 257, the buffer less its terminating zero: an argument of 300 characters
    // takes two rounds, from 0 and from 257.
    for (size_t at = 0, n = strlen(text); at < n; at += sizeof shown - 1)
        fputs(shownName(text + at, shown, sizeof shown), stdout);
    fputs("<<<", stdout);
    fflush(stdout);
}

// Copies an identity of at most IDENTITY_MAX characters; the caller has checked the length.
void setIdentity(char* name, uint16_t* length, const char* identity) {
    copyText(name, NAME_BUFFER_SIZE, identity);
    *length = uint16_t(strlen(name));
}

// A "%d"-style number: blanks skipped, optional sign, at least one digit. Values beyond 16 bits
// are refused rather than wrapped into a surprising count of retries.
bool readRetryCount(const char* text, int16_t* value) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    long n = strtol(text, &end, 10);
    // No digits leaves end at text. "-1" is accepted and 40000 refused; text after the digits is
    // ignored, so "5x" reads as 5.
    if (end == text || errno == ERANGE || n < INT16_MIN || n > INT16_MAX) return false;
    *value = int16_t(n);
    return true;
}

// Needs settings.role set already. Only K and T look beyond the letter, so "/Cxy" counts as "/C".
int parseOption(const Parse& p, const char* arg) {
    if (arg[0] != '/' && arg[0] != '\\') {
        echoArgument(arg);
        return reject(p, ST_INVALID_PARAMETER);
    }
    bool sender = settings.role == SENDER;
    switch (upperAscii(arg[1])) {
        case 'A':
            settings.adapter = 1;
            return 0;
        case 'B':
            settings.beepWhenDone = 1;
            return 0;
        case 'H':
            settings.hiddenFiles = 1;
            return 0;
        // Accepted for both roles without changing a setting.
        case 'L':
            return 0;
        case 'Y':
            settings.systemFiles = 1;
            return 0;
        case 'C':
            if (sender) return reject(p, ST_ROLE_MIX);
            settings.createSubdirs = 1;
            return 0;
        case 'R':
            if (sender) return reject(p, ST_ROLE_MIX);
            settings.replaceFiles = 1;
            return 0;
        case 'X':
            if (sender) return reject(p, ST_ROLE_MIX);
            settings.exitAfterTransfer = 1;
            return 0;
        case 'W':
            if (sender) return reject(p, ST_ROLE_MIX);
            settings.keepServing = 1;
            return 0;
        case 'F':
            if (!sender) return reject(p, ST_ROLE_MIX);
            settings.listFile = 1;
            return 0;
        case 'S':
            if (!sender) return reject(p, ST_ROLE_MIX);
            settings.searchSubdirs = 1;
            return 0;
        case 'K':
            // The tests run left to right, so a bare "/K" stops at its terminating zero. An empty
            // path is refused because an empty keyFile means the open transfer.
            if (arg[2] != '=' || arg[3] == '\0' ||
                !copyText(settings.keyFile, sizeof settings.keyFile, arg + 3))
                return reject(p, ST_INVALID_PARAMETER);
            return 0;
        case 'T':
            if (!sender) return reject(p, ST_ROLE_MIX);
            if (arg[2] != '=' || !readRetryCount(arg + 3, &settings.retryMinutes))
                return reject(p, ST_RETRY_INVALID);
            return 0;
        default:
            echoArgument(arg + 1);
            return reject(p, ST_INVALID_PARAMETER);
    }
}

int parseReceiver(const Parse& p, char** argv) {
    settings.role = RECEIVER;
    const char* from = argv[1] + 5;
    size_t fromLength = strlen(from);
    if (fromLength == 0) return reject(p, ST_FROM_INVALID);
    if (fromLength > IDENTITY_MAX) return reject(p, ST_FROM_TOO_LONG);
    setIdentity(settings.senderName, &settings.senderIdLength, from);
    if (!copyText(settings.pathArg, sizeof settings.pathArg, argv[2]))
        return reject(p, ST_INVALID_PARAMETER);
    // checkReceiveDir has already said its error; going through reject would say it twice.
    if (int status = checkReceiveDir(settings.pathArg, p.out)) {
        *p.rejection = status;
        return 2;
    }
    return 0;
}

// Only stores the send specification; widening it waits for the options.
int parseSender(const Parse& p, char** argv) {
    settings.role = SENDER;
    if (!copyText(settings.pathArg, sizeof settings.pathArg, argv[1]))
        return reject(p, ST_INVALID_PARAMETER);
    if (!startsWithIgnoringCase(argv[2], "to:")) return reject(p, ST_INVALID_PARAMETER);
    const char* to = argv[2] + 3;
    size_t toLength = strlen(to);
    if (toLength == 0) return reject(p, ST_TO_INVALID);
    if (toLength > IDENTITY_MAX) return reject(p, ST_TO_TOO_LONG);
    setIdentity(settings.receiverName, &settings.receiverIdLength, to);
    return 0;
}

// Ignores case because both names are put in capitals later: "bob" and "BOB" would become the same
// identity.
bool sameIdentity() {
    if (settings.receiverIdLength != settings.senderIdLength) return false;
    for (int i = 0; i < settings.receiverIdLength; ++i)
        if (upperAscii(settings.receiverName[i]) != upperAscii(settings.senderName[i]))
            return false;
    return true;
}

}  // namespace

bool getEnvironmentValue(const char* name, char* buffer, size_t cap, size_t* length) {
    const char* value = getenv(name);
    if (!value) {
        if (cap) buffer[0] = '\0';
        *length = 0;
        return false;
    }
    *length = strlen(value);
    // May cut the value, while *length keeps the full count: a SKIFLINK_ID of 30 characters is cut
    // to the 20-byte buffer but still refused as longer than 8.
    copyText(buffer, cap, value);
    return true;
}

int parseCommandLine(int argc, char** argv, const SessionOutput& out, int* rejection) {
    Parse p = {out, rejection};
    *rejection = 0;
    // Only the identities are cleared here; option flags from an earlier parse stay until
    // resetSettings.
    settings.senderName[0] = '\0';
    settings.receiverName[0] = '\0';
    settings.senderIdLength = 0;
    settings.receiverIdLength = 0;

    char ownId[NAME_BUFFER_SIZE];
    size_t ownLength = 0;
    if (!getEnvironmentValue("SKIFLINK_ID", ownId, sizeof ownId, &ownLength))
        return reject(p, ST_ID_NOT_FOUND);
    if (ownLength > IDENTITY_MAX) return reject(p, ST_ID_TOO_LONG);

    // The first two arguments are read without consulting argc, so the caller must supply both.
    if (startsWithIgnoringCase(argv[1], "from:")) {
        setIdentity(settings.receiverName, &settings.receiverIdLength, ownId);
        if (int rc = parseReceiver(p, argv)) return rc;
    } else {
        setIdentity(settings.senderName, &settings.senderIdLength, ownId);
        if (int rc = parseSender(p, argv)) return rc;
    }
    for (int i = 3; i < argc; ++i)
        if (int rc = parseOption(p, argv[i])) return rc;

    // Runs after the options because the directory probe depends on /H and /Y, and /F leaves the
    // path as typed.
    if (settings.role == SENDER && !settings.listFile && expandSendSpec(settings.pathArg) != 0)
        return reject(p, ST_INVALID_PARAMETER);
    if (sameIdentity()) return reject(p, ST_SAME_ID);

    // The length fields keep counting the bare identity: "bob" becomes "BOB_SKIFRCV" with length
    // 3, which lets identityOf drop the suffix again.
    appendText(settings.receiverName, NAME_BUFFER_SIZE, RECEIVER_SUFFIX);
    // A lone "*" stands for any sender and gets no suffix; "*A" has length 2 and is treated as a
    // plain identity.
    if (settings.senderIdLength == 1 && settings.senderName[0] == '*')
        settings.anySender = 1;
    else
        appendText(settings.senderName, NAME_BUFFER_SIZE, SENDER_SUFFIX);
    upperCase(settings.receiverName);
    upperCase(settings.senderName);
    return 0;
}
