// The usage text, exactly as users of the program have always seen it.
#include "driver/usage.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "driver/version.h"

namespace {

const char* const USAGE_LINES[] = {
    "\nSKIFLINK <from> <to> [optional]",
    "\n - SKIFLINK_ID=<name> must be set. Use SET SKIFLINK_ID=<name>.",
    "\n - To Send Files: -----------------------------------------------------------",
    "\n    <from> = files to send",
    "\n    <to>   = send files to this SKIFLINK_ID. Prefix with TO:",
    "\n      Example: Copy all files in the current directory to JOE.",
    "\n         SKIFLINK *.* TO:JOE",
    "\n - To Receive Files: --------------------------------------------------------",
    "\n    <from> = receive files from this SKIFLINK_ID. Prefix with FROM:",
    "\n    <to>   = directory where files will be copied",
    "\n      Example: Receive files from JACK into directory C:\\TEMP.",
    "\n         SKIFLINK FROM:JACK C:\\TEMP",
    "\n - Optional: ----------------------------------------------------------------",
    "\n   /A   - Alternate Adapter                              (SENDER or RECEIVER)",
    "\n   /B   - Beep when done                                 (SENDER or RECEIVER)",
    "\n   /C   - Allow creation of subdirectories               (RECEIVER Only)",
    "\n   /F   - File contains list of filenames to send        (SENDER Only)",
    "\n   /H   - Work with Hidden files                         (SENDER or RECEIVER)",
    "\n   /L   - Don't create a Log File                        (SENDER or RECEIVER)",
    "\n   /R   - Replace files if they exist                    (RECEIVER Only)",
    "\n   /S   - Search subdirectories also                     (SENDER Only)",
    "\n   /T=n - Timed retry to find receiver (1 Min. interval) (SENDER Only)",
    "\n   /X   - Exit after transfer of files                   (RECEIVER Only)",
    "\n   /Y   - Work with System files                         (SENDER or RECEIVER)",
};

// count is in characters, not bytes: in UTF-8, 27 repetitions write 81 bytes and still fill 27
// columns.
void printBox(FILE* out, const char* box, int count) {
    for (int i = 0; i < count; ++i) fputs(box, out);
}

}  // namespace

const char* boxCharacter() {
    // Only the character type is taken from the environment: numbers keep the C locale.
    const char* previous = setlocale(LC_CTYPE, "");
    // nl_langinfo describes the locale in force, so it must be asked before the next line puts "C"
    // back. previous holds the result of setting the environment's locale; null means that it
    // could not be set, which counts as not UTF-8.
    bool utf8 = previous && strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    // Goes back to "C" itself, not to a remembered locale, so a character type chosen earlier by
    // the program does not survive this call.
    setlocale(LC_CTYPE, "C");
    return utf8 ? "\xE2\x95\x90" : "\xCD";
}

void printUsage(FILE* out) {
    const char* box = boxCharacter();
    fputs("\n", out);
    printBox(out, box, 27);
    fprintf(out, " %s ", VERSION_TEXT);
    printBox(out, box, 32);
    for (const char* line : USAGE_LINES) fputs(line, out);
    fputs("\n", out);
    printBox(out, box, 2);
    fprintf(out, " %s ", COPYRIGHT_TEXT);
    printBox(out, box, 19);
    // The closing rule has no newline after it, so a line-buffered terminal could hold it back
    // without this flush.
    fflush(out);
}
