// The program in a tmux pane, and reading its screen.
#include "support/pane.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

// Runs a program inside a private tmux server and reads back what its terminal shows. Each tmux
// call is a shell command line, so shellQuote wraps paths and arguments in single quotes and
// writes a quote inside as '\'', turning it's into 'it'\''s'. Pane::start sets the socket path by
// which the other methods and the destructor reach the server, so it must come first. The waiting
// methods poll by asking tmux again every 100 ms.
std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    // A command that cannot be started looks the same as one that prints nothing, and the exit
    // status is dropped as well.
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // For a line of blanks only, find_last_not_of gives npos, and adding 1 wraps it to 0, so
        // the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool haveTmux() {
    return system("command -v tmux >/dev/null") == 0;
}

bool Pane::start(const std::string& dir, const std::vector<std::string>& env,
                 const std::vector<std::string>& argv) {
    socket = dir + "/tmux.sock";
    // The shell gives way to the program, so that Ctrl+C reaches the program alone.
    std::string command = "exec env";
    // Arguments are quoted here for the shell inside the pane; the whole command is quoted once
    // more below for the shell that starts tmux.
    for (const std::string& e : env) command += " " + shellQuote(e);
    for (const std::string& a : argv) command += " " + shellQuote(a);
    // The escaped semicolons reach tmux as its own command separators, so the options are set in
    // the same call that makes the session. remain-on-exit keeps the pane after the program ends,
    // which waitForEnd and a late screen depend on. The empty configuration file shuts out the
    // user's settings.
    std::string tmux =
        "tmux -S " + shellQuote(socket) + " -f /dev/null new-session -d -x 160 -y 40 -c " +
        shellQuote(dir) + " " + shellQuote(command) +
        " \\; set-option -g remain-on-exit on \\; set-option -g remain-on-exit-format ''";
    // Success means that tmux made the session, not that the program inside it could run.
    started = system(tmux.c_str()) == 0;
    return started;
}

std::string Pane::screen() const {
    return commandOutput("tmux -S " + shellQuote(socket) + " capture-pane -p 2>/dev/null");
}

std::string Pane::history() const {
    return commandOutput("tmux -S " + shellQuote(socket) + " capture-pane -p -S - 2>/dev/null");
}

bool Pane::waitFor(const std::string& text, int timeoutMs) const {
    // Only the sleeps are counted, so the real wait is somewhat longer. A timeout of 250 looks
    // three times, and 0 does not look at all.
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        if (screen().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool Pane::sendKeys(const std::string& keys) const {
    // The keys are not quoted, so one call can pass several tmux key names; text with characters
    // special to the shell must come quoted.
    return system(
               ("tmux -S " + shellQuote(socket) + " send-keys " + keys + " 2>/dev/null").c_str()) ==
           0;
}

bool Pane::waitForEnd(int timeoutMs) const {
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        std::string dead = commandOutput("tmux -S " + shellQuote(socket) +
                                         " display-message -p '#{pane_dead}' 2>/dev/null");
        // No output, as when the server cannot be reached, counts as not ended yet.
        if (dead.rfind("1", 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

Pane::~Pane() {
    // The server runs detached from the test and would otherwise outlive it.
    if (started) system(("tmux -S " + shellQuote(socket) + " kill-server 2>/dev/null").c_str());
}
