// Test support: the built program started as a separate process, as a user would run it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/testDirs.h"

struct Child {
    pid_t pid = -1;
    int stdinFd = -1;   // write a byte here: a key press
    int stdoutFd = -1;  // standard output and standard error together
    std::string output;
    int exitCode = -1;  // after waitChild; 128 + signal when killed
};

enum ChildInput { INPUT_PIPE, INPUT_CLOSED };

// Starts program with args; env entries "NAME=value" replace or add to a copy of the test's
// environment without any SKIFLINK_ID or NETBIOS_ variable of its own. Standard input is a
// pipe (stdinFd), or closed as a service manager may leave it.
Child startChild(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::string& cwd = "",
                 ChildInput input = INPUT_PIPE);
// The same with a terminal of its own (a pseudo-terminal, its controlling one) as standard
// input, output and error. The terminal writes line ends as they are, so output compares byte
// for byte with redirected output.
Child startChildOnTerminal(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env);
// Reads output until text appears or the time is up; true when it appeared.
bool waitForOutput(Child* child, const std::string& text, int timeoutMs);
// Waits for the exit, reading all output; kills the child when the time is up (exit -1).
int waitChild(Child* child, int timeoutMs);
void pressKey(Child* child);
void killChild(Child* child, int signal);

// Runs to the end and returns the exit code; output in child->output.
int runChild(Child* child, const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, int timeoutMs = 30000,
             const std::string& cwd = "");

std::string programPath();  // the built skiflink

// The program copied into a directory of its own, so that its log lands there.
struct CopiedProgram {
    TempDir dir;
    std::string path = dir / "skiflink";
    CopiedProgram();
    std::string log() const { return dir / "SKIFLINK.LOG"; }
};
// Waits until the log at path holds text; false when the time is up first.
bool waitForLog(const std::string& path, const std::string& text, int timeoutMs);

// Bytes of the largest regular file that process pid holds open below directory (a
// receiver's temporary file), or -1 when it holds none there.
long long openFileBytes(pid_t pid, const std::string& directory);
// Waits until that file holds at least bytes; false when the time is up first.
bool waitForOpenFileBytes(pid_t pid, const std::string& directory, long long bytes, int timeoutMs);
