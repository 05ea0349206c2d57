// Texts of the key file's refusals.
#include "driver/keyFileText.h"

#include <cstdio>

#include "keyed/keyedStatus.h"

namespace {

// One row for each status that has its own words; a status without a row gets the general "cannot
// be read" text.
struct Problem {
    int status;
    const char* text;  // said after "Key file PATH"
    bool withLine;     // ", line N" goes between
};

const Problem PROBLEMS[] = {
    {KEYED_FILE_NOT_PLAIN, " is not a plain file.", false},
    {KEYED_FILE_OPEN_TO_OTHERS, " is open to others; make it yours alone (chmod 600).", false},
    {KEYED_FILE_FOREIGN_OWNER, " belongs to another user.", false},
    {KEYED_FILE_TOO_LARGE, " is too large.", false},
    {KEYED_FILE_BAD_LINE, ": not \"ID SECRET\".", true},
    {KEYED_FILE_SAME_ID, ": a second key for the same ID.", true},
    {KEYED_FILE_NO_KEY, " holds no key for this peer.", false},
};

}  // namespace

void keyFileProblemText(int status, const char* path, unsigned lineNumber, char* out,
                        size_t cap) {
    const Problem* problem = nullptr;
    for (const Problem& p : PROBLEMS)
        if (p.status == status) problem = &p;
    // snprintf stops at cap, so a very long path costs the end of the message and does not overrun
    // out.
    if (!problem)
        snprintf(out, cap, "Key file %s cannot be read.", path);
    else if (problem->withLine)
        snprintf(out, cap, "Key file %s, line %u%s", path, lineNumber, problem->text);
    else
        snprintf(out, cap, "Key file %s%s", path, problem->text);
}
