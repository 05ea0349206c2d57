#include "driver/console.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

// Every control character a terminal acts on comes out as one "?": C0, DEL and the C1 controls
// alone or as UTF-8 (C2 80 to C2 9F); other characters, and bytes that are no UTF-8 but no C1
// control either, stay as they are.
TEST(Console, ShownNamesHoldNoControlCharacters) {
    struct Row {
        const char* what;
        std::string name;
        std::string shown;
        size_t cap = 64;  // of the buffer shown into
    } rows[] = {
        {"plain", "README.TXT", "README.TXT"},
        {"C0 and DEL",
         "a\x1b[2J\tb\r\n\x7f"
         "c",
         "a?[2J?b???c"},
        {"8-bit CSI alone",
         "a\x9b"
         "2Jb",
         "a?2Jb"},
        {"8-bit CSI in UTF-8",
         "a\xc2\x9b"
         "2Jb",
         "a?2Jb"},
        {"first and last C1 in UTF-8", "\xc2\x80\xc2\x9f", "??"},
        {"C1 alone at either end", "\x80x\x9f", "?x?"},
        {"no-break space, the first after C1",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"Latin", "caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        {"Cyrillic, continuation bytes 80 to 9F", "\xd1\x8f\xd0\x9f\xd1\x80",
         "\xd1\x8f\xd0\x9f\xd1\x80"},
        {"Japanese", "\xe3\x81\x82\xe6\x97\xa5", "\xe3\x81\x82\xe6\x97\xa5"},
        {"beyond the basic plane", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"Latin-1, not UTF-8", "caf\xe9", "caf\xe9"},
        {"a sequence cut before its continuation",
         "\xe3\x81"
         "a",
         "\xe3?a"},
        {"an overlong form of a C1 control", "\xe0\x82\x9b", "\xe0??"},
        {"a stray continuation byte", "\xc3\xa9\x9b", "\xc3\xa9?"},
        // Cut to the buffer before the first character that does not fit whole.
        {"cut", "abcdef", "abc", 4},
        {"cut before a character", "ab\xc3\xa9", "ab", 4},
        {"a character that just fits", "ab\xc3\xa9", "ab\xc3\xa9", 5},
        {"cut after a C1 control in UTF-8",
         "ab\xc2\x9b"
         "c",
         "ab?", 4},
        {"no room but for the end", "x", "", 1},
    };
    for (const Row& r : rows) {
        char buffer[64];
        EXPECT_EQ(r.shown, shownName(r.name.c_str(), buffer, r.cap)) << r.what;
        // In place, as identities are shown.
        std::string copy = r.name;
        EXPECT_EQ(r.shown, shownName(copy.data(), copy.data(), std::min(r.cap, copy.size() + 1)))
            << r.what;
    }
}

namespace {

// What one message writes to standard output (a file here, so no terminal), printed as a
// format's argument or as the text itself.
std::string written(bool asText, const std::string& text) {
    fflush(stdout);
    FILE* file = tmpfile();
    int saved = dup(1);
    dup2(fileno(file), 1);
    Console console;
    console.onTerminal = 0;
    if (asText)
        printText(&console, KIND_WARNING, text.c_str());
    else
        printMessage(&console, KIND_WARNING, "%s", text.c_str());
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    rewind(file);
    for (int c; (c = fgetc(file)) != EOF;) out.push_back(char(c));
    fclose(file);
    return out;
}

}  // namespace

// A text that needs no formatting is shown as the same bytes: controls replaced, cut at the
// same byte, also where that splits a character.
TEST(Console, ATextIsShownAsItsFormatIs) {
    std::string longer(300, 'x');
    std::string split = std::string(254, 'a') + "\xc3\xa9\xc3\xa9 and more";
    for (const std::string& text : {std::string("\nSend /a/b  (File copied)"),
                                    std::string("a\x1b[2J\x9b\xc2\x9b\tb"), longer, split}) {
        std::string shown = written(false, text);
        EXPECT_EQ(shown, written(true, text));
        EXPECT_EQ(0u, shown.find("\n** WARNING ** ")) << shown;
    }
}
