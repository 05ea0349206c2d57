// The program's start and end as a user sees them: usage, rejected command lines, the log.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/testDirs.h"
#include "support/workstations.h"

namespace {

// Runs the skiflink program as a child process and compares its exit code, printed text and log
// file with fixed expectations. Most tests walk a table of rows, each giving arguments and
// environment plus the text expected at the start, the end or around the error. As tested here,
// usage ends with 1, a rejected command line with 2 and an answered question with 0. Tests that
// look for a log use a CopiedProgram and its log(); the runs of programPath() pass /L instead. The
// helpers below build the usage text around this body and check the frame of a rejection.
const char* const USAGE_BODY =
    "\nSKIFLINK <from> <to> [optional]"
    "\n - SKIFLINK_ID=<name> must be set. Use SET SKIFLINK_ID=<name>."
    "\n - To Send Files: -----------------------------------------------------------"
    "\n    <from> = files to send"
    "\n    <to>   = send files to this SKIFLINK_ID. Prefix with TO:"
    "\n      Example: Copy all files in the current directory to JOE."
    "\n         SKIFLINK *.* TO:JOE"
    "\n - To Receive Files: --------------------------------------------------------"
    "\n    <from> = receive files from this SKIFLINK_ID. Prefix with FROM:"
    "\n    <to>   = directory where files will be copied"
    "\n      Example: Receive files from JACK into directory C:\\TEMP."
    "\n         SKIFLINK FROM:JACK C:\\TEMP"
    "\n - Optional: ----------------------------------------------------------------"
    "\n   /A   - Alternate Adapter                              (SENDER or RECEIVER)"
    "\n   /B   - Beep when done                                 (SENDER or RECEIVER)"
    "\n   /C   - Allow creation of subdirectories               (RECEIVER Only)"
    "\n   /F   - File contains list of filenames to send        (SENDER Only)"
    "\n   /H   - Work with Hidden files                         (SENDER or RECEIVER)"
    "\n   /L   - Don't create a Log File                        (SENDER or RECEIVER)"
    "\n   /R   - Replace files if they exist                    (RECEIVER Only)"
    "\n   /S   - Search subdirectories also                     (SENDER Only)"
    "\n   /T=n - Timed retry to find receiver (1 Min. interval) (SENDER Only)"
    "\n   /X   - Exit after transfer of files                   (RECEIVER Only)"
    "\n   /Y   - Work with System files                         (SENDER or RECEIVER)";

// Counts in whole strings, not bytes, because the line character may take several bytes: 27
// repeats of a three-byte box give 81 bytes but still 27 columns.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The usage text up to the copyright line, and its end, with box as the line character.
std::string usageStart(const std::string& box) {
    return "\n" + repeat(box, 27) + " SKIFLINK Ver. 1.00 " + repeat(box, 32) + USAGE_BODY + "\n" +
           repeat(box, 2) + " ";
}
std::string usageEnd(const std::string& box) {
    return repeat(box, 19);
}

// Names the loopback address as the adapter. The rejection table copies this list and adds
// SKIFLINK_ID where a row has one.
const std::vector<std::string> NO_NETWORK = {"NETBIOS_LANA0=127.0.0.1"};

// Checks the frame shared by rejections: a blank line and a rule, the version line with time and
// date, the error, and Done. as the very last line. The error is matched as a prefix of its line,
// so text after it would pass.
void expectFramedRejection(const std::string& out, const std::string& error) {
    // rfind with position 0 can match at the start alone, which makes it a starts-with test.
    EXPECT_EQ(0u, out.rfind("\n\n--------------------- ", 0)) << out;
    // Hour, month and day are padded with a space, not a zero, while minutes and seconds keep two
    // digits: " 9:05:07  3/ 7/2024" fits. The month comes first, as its pattern stops at 19 and
    // the day's goes up to 39.
    static const std::regex stamp(
        "\nSKIFLINK Ver\\. 1\\.00      [ 12][0-9]:[0-5][0-9]:[0-5][0-9] [ 1][0-9]/[ 123][0-9]/"
        "20[0-9][0-9]\n");
    EXPECT_TRUE(std::regex_search(out, stamp)) << out;
    EXPECT_NE(std::string::npos, out.find("\n** ERROR ** " + error)) << out;
    // Keeps the subtraction below from wrapping around on short output; 7 is the length of
    // "\nDone.\n". A failed ASSERT leaves this helper, but the calling test goes on.
    ASSERT_GE(out.size(), 7u);
    EXPECT_EQ("\nDone.\n", out.substr(out.size() - 7)) << out;
}

}  // namespace

// Too few arguments, none or a single one, bring up the usage text with exit code 1. The locale
// decides how the line character is written: one byte under C, three under C.UTF-8.
TEST(Startup, UsageTextByteForByteAndNoLog) {
    CopiedProgram program;
    struct Row {
        std::vector<std::string> args;
        const char* locale;
        std::string box;
    } rows[] = {
        {{}, "LC_ALL=C", "\xCD"},
        {{"FROM:JOE"}, "LC_ALL=C.UTF-8", "\xE2\x95\x90"},
    };
    for (const Row& r : rows) {
        Child child;
        EXPECT_EQ(1, runChild(&child, program.path, r.args,
                              {"SKIFLINK_ID=JOE", "NETBIOS_LANA0=127.0.0.1", r.locale}));
        EXPECT_EQ(0u, child.output.rfind(usageStart(r.box), 0)) << child.output;
        // The end is cut by bytes, so 19 characters are 19 bytes in the first row and 57 in the
        // second. Nothing may follow them, not even a newline.
        EXPECT_EQ(usageEnd(r.box), child.output.substr(child.output.size() - 19 * r.box.size()));
        EXPECT_EQ(std::string::npos, child.output.find("Done."));
    }
    // No row passes /L, so a missing log shows that the usage path does not write one.
    EXPECT_FALSE(fileExists(program.log()));
}

// What --help says beyond the usage box.
const std::string HELP_END =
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

// Asked alone, the two questions are answered on standard output with success; anything else
// is the command line it always was.
TEST(Startup, VersionAndHelpAsTheOnlyArgument) {
    CopiedProgram program;
    const std::string usage = usageStart("\xCD");
    struct Row {
        std::vector<std::string> args;
        int exitCode;
        std::string start;  // of the output
        std::string end;
    } rows[] = {
        {{"--version"}, 0, "SKIFLINK Ver. 1.00\n", "SKIFLINK Ver. 1.00\n"},
        {{"--help"}, 0, usage, usageEnd("\xCD") + HELP_END},
        {{"--HELP"}, 1, usage, usageEnd("\xCD")},
        {{"-h"}, 1, usage, usageEnd("\xCD")},
        {{"--version", "/L"}, 2, "\n\n--------------------- ", "\nDone.\n"},
    };
    // The match is exact: --HELP in capitals and -h fall back to the usage text with 1, and
    // --version beside another argument is a rejected command line with 2.
    for (const Row& r : rows) {
        Child child;
        EXPECT_EQ(r.exitCode, runChild(&child, program.path, r.args,
                                       {"SKIFLINK_ID=JOE", "NETBIOS_LANA0=127.0.0.1", "LC_ALL=C"}))
            << r.args[0];
        const std::string& out = child.output;
        EXPECT_EQ(0u, out.rfind(r.start, 0)) << out;
        ASSERT_GE(out.size(), r.end.size()) << out;
        EXPECT_EQ(r.end, out.substr(out.size() - r.end.size())) << out;
    }
    // The one row that reaches a framed rejection carries /L, so no log is expected from it
    // either.
    EXPECT_FALSE(fileExists(program.log()));
}

// A fresh secret each time, as one line and nothing else; no log, no network.
TEST(Startup, KeygenPrintsAFreshSecret) {
    CopiedProgram program;
    // Eight groups of four characters joined by seven hyphens, 39 characters and a newline.
    // regex_match has to cover the whole output, so any extra line fails.
    static const std::regex secret("([A-Z2-7]{4}-){7}[A-Z2-7]{4}\n");
    std::string first;
    for (int i = 0; i < 2; ++i) {
        Child child;
        EXPECT_EQ(0, runChild(&child, program.path, {"--keygen"}, {"LC_ALL=C"}));
        EXPECT_TRUE(std::regex_match(child.output, secret)) << child.output;
        // On the first pass this compares with an empty string and proves little; the second pass
        // compares two real secrets.
        EXPECT_NE(first, child.output);
        first = child.output;
    }
    EXPECT_FALSE(fileExists(program.log()));
}

// Each row breaks one rule and names the error it must give. The echo drops a leading slash but
// keeps a dash, so /Q9 shows as >>>Q9<<< and -S as >>>-S<<<. TO:joe against the identity JOE shows
// that names are compared without regard to case.
TEST(Startup, EveryRejectedCommandLineEndsWithTwo) {
    TempDir dir;
    std::string d = dir.path;
    struct Row {
        const char* id;  // null: not set
        std::vector<std::string> args;
        std::string error;
        std::string echo;  // "" when none is printed
    } rows[] = {
        {nullptr, {"a", "TO:JACK"}, "Environment variable SKIFLINK_ID not found.", ""},
        {"ABCDEFGHI", {"a", "TO:JACK"}, "SKIFLINK_ID is too long. 8 characters maximum.", ""},
        {"JOE", {"FROM:", d}, "Parameter FROM: is invalid.", ""},
        {"JOE", {"FROM:ABCDEFGHI", d}, "Parameter FROM: is too long. 8 characters maximum.", ""},
        {"JOE", {"FROM:JACK", d + "/none"}, "The path specified does not exist.", ""},
        {"JOE", {"*.*", "JACK"}, "Invalid Parameter.", ""},
        {"JOE", {"a", "TO:"}, "Parameter TO: is invalid.", ""},
        {"JOE", {"a", "TO:ABCDEFGHI"}, "Parameter TO: is too long. 8 characters maximum.", ""},
        {"JOE", {"a", "TO:JACK", "-S"}, "Invalid Parameter.", "\n>>>-S<<<"},
        {"JOE", {"a", "TO:JACK", "/Q9"}, "Invalid Parameter.", "\n>>>Q9<<<"},
        {"JOE", {"a", "TO:JACK", "/"}, "Invalid Parameter.", "\n>>><<<"},
        // An argument that the shell made of a file's name: its line ends are no lines.
        {"JOE", {"a", "TO:JACK", "A\nB\rC"}, "Invalid Parameter.", "\n>>>A?B?C<<<"},
        {"JOE",
         {"a", "TO:JACK", "/C"},
         "Parameters contain a mix of SEND and RECEIVE options.",
         ""},
        {"JOE",
         {"FROM:JACK", d, "/T"},
         "Parameters contain a mix of SEND and RECEIVE options.",
         ""},
        {"JOE", {"a", "TO:JACK", "/T5"}, "/T= parameter is invalid.", ""},
        {"JOE", {"a", "TO:JACK", "/T=x"}, "/T= parameter is invalid.", ""},
        {"JOE", {"a", "TO:joe"}, "TO: Id is the same as FROM: Id.", ""},
        {"JOE", {std::string(258, 'p'), "TO:JACK"}, "Invalid Parameter.", ""},
    };
    std::vector<Child> children;
    for (const Row& r : rows) {
        std::vector<std::string> env = NO_NETWORK;
        if (r.id) env.push_back(std::string("SKIFLINK_ID=") + r.id);
        std::vector<std::string> args = r.args;
        // These runs share one program directory, so each is told not to write a log there.
        args.push_back("/L");
        // Starts every child before waiting for the first, so the runs overlap instead of adding
        // up their times.
        children.push_back(startChild(programPath(), args, env));
    }
    // Children were added in row order, so the index links each one to its row.
    for (size_t i = 0; i < children.size(); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(2, waitChild(&children[i], 30000)) << r.error;
        const std::string& out = children[i].output;
        expectFramedRejection(out, r.error);
        if (!r.echo.empty()) {
            size_t echo = out.find(r.echo);
            EXPECT_NE(std::string::npos, echo) << out;
            // The echo has to come before the error line, so that the user sees which argument the
            // message is about.
            EXPECT_LT(echo, out.find("** ERROR **")) << out;
        } else {
            EXPECT_EQ(std::string::npos, out.find(">>>")) << out;
        }
    }
}

TEST(Startup, LogSwitchAndAppending) {
    CopiedProgram program;
    // Earlier content makes appending visible: it must survive both the silent runs and the logged
    // one.
    writeFile(program.log(), "earlier run\n");
    Child child;
    std::vector<std::string> env = {"SKIFLINK_ID=JOE", "NETBIOS_LANA0=127.0.0.1"};
    // A rejected command line is enough to see the log at work.
    for (const char* logSwitch : {"/l", "\\L"}) {
        // The switch works in lower case and with a backslash, and still counts although it stands
        // after the rejected /Q.
        runChild(&child, program.path, {"a", "TO:JACK", "/Q", logSwitch}, env);
        EXPECT_EQ("earlier run\n", readFile(program.log())) << logSwitch;
    }
    // /LOG is not taken for /L: this run does write the log.
    runChild(&child, program.path, {"a", "TO:JACK", "/LOG", "/Q"}, env);
    std::string log = readFile(program.log());
    EXPECT_EQ(0u, log.rfind("earlier run\n\n\n--------------------- ", 0)) << log;
    // The echo of the rejected argument is for the screen only.
    EXPECT_EQ(std::string::npos, log.find(">>>"));
    std::string expectedTail = "\n** ERROR ** Invalid Parameter.\nDone.\n";
    EXPECT_EQ(expectedTail, log.substr(log.size() - expectedTail.size()));
    std::string screen = child.output;
    // Removes the 8 characters of the echo, the one difference allowed between screen and log.
    screen.erase(screen.find("\n>>>Q<<<"), 8);
    // Skips the 12 characters of "earlier run\n"; the rest must equal the screen byte for byte.
    EXPECT_EQ(log.substr(12), screen);
}

TEST(Startup, UnwritableProgramDirectoryGivesNoLogAndNoMessage) {
    CopiedProgram program;
    bool mounted = false;
    if (geteuid() == 0) {
        // Root writes anywhere; a read-only mount is the one place it cannot.
        std::string ro = program.dir / "ro";
        makeDirs(ro);
        ASSERT_EQ(0, mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=16m"));
        // The copy has to be made while the mount is still writable; the remount below then
        // changes the flag and keeps the contents.
        std::string cmd = "cp '" + program.path + "' '" + ro + "/skiflink'";
        ASSERT_EQ(0, system(cmd.c_str()));
        ASSERT_EQ(0, mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr));
        mounted = true;
        program.path = ro + "/skiflink";
    } else {
        chmod(program.dir.path.c_str(), 0555);
    }
    Child child;
    EXPECT_EQ(2, runChild(&child, program.path, {"a", "TO:JACK", "/Q"},
                          {"SKIFLINK_ID=JOE", "NETBIOS_LANA0=127.0.0.1"}));
    expectFramedRejection(child.output, "Invalid Parameter.");
    EXPECT_EQ(std::string::npos, child.output.find("LOG"));
    // Taken from program.path because that is the copy that ran: the one on the read-only mount
    // for root, the one in program.dir otherwise.
    std::string dir = program.path.substr(0, program.path.rfind('/'));
    EXPECT_FALSE(fileExists(dir + "/SKIFLINK.LOG"));
    // A lazy unmount takes the mount out of the tree at once, even if something still holds it
    // open.
    if (mounted) umount2(dir.c_str(), MNT_DETACH);
    // Gives back the write permission, without which an ordinary user could not remove the files
    // in the directory.
    chmod(program.dir.path.c_str(), 0755);
}

// Options take effect from left to right until one is rejected: in "/B /Q" the beep is already on
// when /Q fails, in "/Q /B" it is never reached. /L behaves differently and counts in either
// place.
TEST(Startup, BeepOnlyWhenSwitchCameBeforeTheRejection) {
    // The beep goes to the controlling terminal, so the run gets one from script(1).
    struct Row {
        const char* options;
        bool beeps;
    } rows[] = {{"/B /Q", true}, {"/Q /B", false}};
    for (const Row& r : rows) {
        std::string cmd = std::string("script -qec '") + programPath() + " a TO:JACK /L " +
                          r.options + "' /dev/null";
        Child child;
        runChild(&child, "/bin/sh", {"-c", cmd}, {"SKIFLINK_ID=JOE", "NETBIOS_LANA0=127.0.0.1"});
        EXPECT_NE(std::string::npos, child.output.find("Done.")) << child.output;
        EXPECT_EQ(r.beeps, child.output.find('\a') != std::string::npos) << r.options;
    }
}

// Uses the order that does beep on a terminal, so the missing bell character is due to the
// redirection and not to the switch.
TEST(Startup, BeepNeverGoesIntoRedirectedOutput) {
    Child child;
    EXPECT_EQ(2, runChild(&child, programPath(), {"a", "TO:JACK", "/L", "/B", "/Q"},
                          {"SKIFLINK_ID=JOE", "NETBIOS_LANA0=127.0.0.1"}));
    EXPECT_EQ(std::string::npos, child.output.find('\a'));
}

TEST(Startup, FirstRunHelpFollowsTheFailureOnATerminalOnly) {
    CopiedProgram program;
    Workstations ws;
    // A port below 1024 is refused only to a user without the right to it.
    bool unprivilegedRefused =
        readFile("/proc/sys/net/ipv4/ip_unprivileged_port_start") >= "1000" &&
        access("/usr/bin/setpriv", X_OK) == 0;
    // Each row makes the start fail at another point, from a missing identity to a call that
    // nobody answers. The help must follow its error on the next line. The last row alone replaces
    // the default receiver, since JACK is running and JILL is not.
    struct Row {
        const char* what;
        std::vector<std::string> env;
        bool asNobody;
        std::string error, help;
        std::string to = "TO:JACK";
    } rows[] = {
        {"no identity",
         {"NETBIOS_LANA0=127.0.0.1"},
         false,
         "Environment variable SKIFLINK_ID not found.",
         "Name this workstation first, as in the README's example:\n    export SKIFLINK_ID=JOE"},
        {"no adapter",
         {"SKIFLINK_ID=JOE", "NETBIOS_LANA0=nosuch0"},
         false,
         "Make sure adapter is operational. RC=x23",
         "No usable adapter: set NETBIOS_LANA0"},
        {"privileged port",
         {"SKIFLINK_ID=JOE", "NETBIOS_LANA0=" + ws.net.address(1), "NETBIOS_NAME_PORT=999"},
         true,
         "Make sure adapter is operational. RC=x38",
         "The NetBIOS ports could not be opened: look at NETBIOS_NAME_PORT"},
        {"silent name server",
         {"SKIFLINK_ID=JOE", "NETBIOS_LANA0=" + ws.net.address(1), "NETBIOS_NODE_TYPE=P",
          "NETBIOS_NAME_PORT=" + std::to_string(ws.net.namePort),
          "NETBIOS_WINS=" + ws.net.address(5) + ":" + std::to_string(ws.net.sessionPort)},
         false,
         "NETBIOS Add Name failed. RC=x14",
         "The NetBIOS name server did not answer: look at NETBIOS_WINS"},
        {"identity in use", ws.net.env("JACK", 3), false, "NETBIOS Add Name failed. RC=x16",
         "Another receiver on this network already uses SKIFLINK_ID=JACK"},
        {"nobody answers", ws.net.env("JOE", 4), false,
         "NETBIOS Call failed. TO:<name> is not on the network. RC=x14",
         "Nobody answered for JILL. This adapter (NETBIOS_LANA0) has the address " +
             ws.net.address(4) + "\nand asked by broadcast to 127.255.255.255:",
         "TO:JILL"},
    };
    // Holds the name JACK through the whole loop; the row for an identity in use depends on it.
    Child first = ws.startReceiver("JACK", {"FROM:*", program.dir.path});
    // Another user runs the program and writes its log there.
    chmod(program.dir.path.c_str(), 0777);
    for (const Row& r : rows) {
        if (r.asNobody && !unprivilegedRefused) continue;
        std::vector<std::string> args = {"a", r.to};
        // That row has to run as a second receiver. The test reads the first environment entry, so
        // the identity must stay at the front of the list.
        if (r.env[0] == "SKIFLINK_ID=JACK") args = {"FROM:*", program.dir.path};
        std::string runner = program.path;
        if (r.asNobody) {
            // Puts setpriv's options and the program's path ahead of the program's own arguments,
            // giving "setpriv --reuid=65534 ... skiflink a TO:JACK". The path must go in before
            // runner is overwritten. setpriv wants to be told what to do with supplementary groups
            // when the group changes, hence --clear-groups.
            args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", runner});
            runner = "/usr/bin/setpriv";
        }
        // Without this the log would hold messages from earlier rows, and a file made by one user
        // might not be writable for the next.
        std::remove(program.log().c_str());
        // The help is for the person at the terminal: the log and redirected output hold the
        // run's messages and nothing else.
        Child onTerminal = startChildOnTerminal(runner, args, r.env);
        Child redirected = startChild(runner, args, r.env);
        waitChild(&onTerminal, 30000);
        waitChild(&redirected, 30000);
        std::string expected = r.error + "\n" + r.help;
        EXPECT_NE(std::string::npos, onTerminal.output.find(expected))
            << r.what << onTerminal.output;
        // Done. right after the error proves that nothing was printed between them.
        EXPECT_NE(std::string::npos, redirected.output.find(r.error + "\nDone.\n"))
            << r.what << redirected.output;
        std::string log = readFile(program.log());
        EXPECT_NE(std::string::npos, log.find(r.error + "\nDone.\n")) << r.what << log;
        for (const std::string* out : {&redirected.output, &log})
            EXPECT_EQ(std::string::npos, out->find(r.help)) << r.what << *out;
    }
    // The receiver would go on waiting, so a key press ends it; stopped this way, it exits with 1.
    pressKey(&first);
    EXPECT_EQ(1, waitChild(&first, 30000)) << first.output;
}
