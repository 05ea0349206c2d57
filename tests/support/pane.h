// Test support: the program in a pane of a private tmux server, to see what a person at a
// terminal sees (transient texts and notes that never reach the log or redirected output).
#pragma once

#include <string>
#include <vector>

std::string shellQuote(const std::string& s);
// Standard output of a shell command.
std::string commandOutput(const std::string& command);
// Lines with their trailing blanks dropped, and no blank lines at the end.
std::vector<std::string> linesOf(const std::string& text);
// Whether tmux can be run here.
bool haveTmux();

// Wide enough that no line wraps. The screen stays after the program's end (a stopped run
// skips the pause before it), until the pane goes.
struct Pane {
    std::string socket;
    bool started = false;

    bool start(const std::string& dir, const std::vector<std::string>& env,
               const std::vector<std::string>& argv);
    // The visible screen, and everything written to the pane since it started.
    std::string screen() const;
    std::string history() const;
    // Polls the screen until text shows, at most timeoutMs.
    bool waitFor(const std::string& text, int timeoutMs) const;
    // Keys as a person types them, in tmux's names: "C-c" is Ctrl+C, which the terminal
    // turns into SIGINT for the program.
    bool sendKeys(const std::string& keys) const;
    // Polls until the program in the pane has ended, at most timeoutMs.
    bool waitForEnd(int timeoutMs) const;
    ~Pane();
};
