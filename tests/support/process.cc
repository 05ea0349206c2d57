// Child processes for integration tests: bounded waits, output captured through a pipe.
#include "support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

// Starts child programs on pipes or on a pseudo-terminal, collects what they print and waits for
// them within a time limit. The start functions fill a Child with the pid and descriptors;
// waitForOutput and waitChild then pull output through readSome, which appends it to the Child.
// Nothing is read between those calls, so a child that prints a lot may block until the next one.
// waitChild reaps the child and sets its pid to -1, which turns later waits and kills into no-ops.
// The remaining helpers watch a log file or a process's open files.
extern char** environ;

namespace {

long long nowMs() {
    using namespace std::chrono;
    // A steady clock keeps the deadlines right when the system time is changed.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// False means either that nothing came in time or that the output has ended; only in the second
// case is stdoutFd -1 afterwards, and callers tell the two apart by it.
bool readSome(Child* child, int timeoutMs) {
    if (child->stdoutFd < 0) return false;
    pollfd p = {child->stdoutFd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[65536];
    ssize_t n = read(child->stdoutFd, buffer, sizeof buffer);
    // A pipe ends with 0, but a pseudo-terminal whose other side is closed gives an error on
    // Linux, so both count as the end.
    if (n <= 0) {
        close(child->stdoutFd);
        child->stdoutFd = -1;
        return false;
    }
    child->output.append(buffer, size_t(n));
    return true;
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Settings from the tester's own shell are kept from the child; a test passes the ones it
        // wants through extra.
        if (entry.rfind("SKIFLINK_", 0) == 0 || entry.rfind("NETBIOS_", 0) == 0) continue;
        env.push_back(entry);
    }
    for (const std::string& add : extra) {
        // An added variable replaces an inherited one of the same name. Comparing with the "="
        // included makes "HOME=/x" remove "HOME=/root" but keep "HOMEDIR=/y".
        std::string name = add.substr(0, add.find('='));
        for (auto it = env.begin(); it != env.end();)
            it = it->rfind(name + "=", 0) == 0 ? env.erase(it) : it + 1;
        env.push_back(add);
    }
    return env;
}

}  // namespace

std::string programPath() {
    return SKIFLINK_BINARY;
}

CopiedProgram::CopiedProgram() {
    std::string cmd = "cp '" + programPath() + "' '" + path + "'";
    EXPECT_EQ(0, system(cmd.c_str()));
}

bool waitForLog(const std::string& path, const std::string& text, int timeoutMs) {
    for (long long end = nowMs() + timeoutMs;;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        // The log is read before the clock is checked, so even a timeout of 0 looks once.
        if (readFile(path).find(text) != std::string::npos) return true;
        if (nowMs() >= end) return false;
    }
}

namespace {

// The argument and environment vectors of a child, alive as long as the record.
struct ExecVectors {
    // These strings own the bytes that envp points to, so they must not change once envp is
    // filled. argv points into the caller's program and args, which must live as long as the
    // record.
    std::vector<std::string> envStrings;
    std::vector<char*> argv, envp;
    ExecVectors(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env)
        : envStrings(childEnvironment(env)) {
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (std::string& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

}  // namespace

Child startChildOnTerminal(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
    Child child;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return child;
    struct termios t;
    if (tcgetattr(slave, &t) == 0) {
        // With ONLCR the terminal would turn each "\n" into "\r\n", and the output would differ
        // from what a pipe delivers.
        t.c_oflag &= tcflag_t(~ONLCR);
        tcsetattr(slave, TCSANOW, &t);
    }
    // Built before the fork, so the child only has to make system calls before execve.
    ExecVectors v(program, args, env);
    pid_t pid = fork();
    if (pid == 0) {
        // A process can take a controlling terminal only as a session leader without one, so
        // setsid must come before TIOCSCTTY.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
        close(slave);
        close(master);
        execve(program.c_str(), v.argv.data(), v.envp.data());
        // 127 is the shell's code for a command that cannot be run. _exit skips the exit handlers
        // and stdio buffers copied from the test process.
        _exit(127);
    }
    // While the parent held this side open, reading from the master would never reach an end.
    close(slave);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    child.pid = pid;
    // A second descriptor for the same master lets input and output be closed separately, as with
    // pipes.
    child.stdinFd = fcntl(master, F_DUPFD_CLOEXEC, 0);
    child.stdoutFd = master;
    return child;
}

Child startChild(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::string& cwd, ChildInput input) {
    Child child;
    int in[2], out[2];
    // Close-on-exec keeps these ends out of other children, which would hold the pipes open. The
    // copies that dup2 makes lose the flag, so the program keeps its standard descriptors.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return child;
    ExecVectors v(program, args, env);

    pid_t pid = fork();
    if (pid == 0) {
        // As a shell in the foreground starts it, whatever the test runner was started with.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, SIG_DFL);
        // A blocked signal mask survives execve just as ignored signals do, so it is cleared too.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (input == INPUT_CLOSED)
            close(0);
        else
            dup2(in[0], 0);
        // Standard output and error share one pipe, so their texts arrive in the order written.
        dup2(out[1], 1);
        dup2(out[1], 2);
        // A missing working directory exits with 126, which tells it apart from a program that
        // cannot be run.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(program.c_str(), v.argv.data(), v.envp.data());
        _exit(127);
    }
    // The parent gives up the child's ends; if it kept out[1], the output would never end.
    close(in[0]);
    close(out[1]);
    child.pid = pid;
    child.stdinFd = in[1];
    child.stdoutFd = out[0];
    return child;
}

bool waitForOutput(Child* child, const std::string& text, int timeoutMs) {
    long long end = nowMs() + timeoutMs;
    while (child->output.find(text) == std::string::npos) {
        long long left = end - nowMs();
        if (left <= 0) return false;
        // A mere timeout goes round again and ends at the deadline check; a closed output ends the
        // wait at once, as the text can no longer come.
        if (!readSome(child, int(left)) && child->stdoutFd < 0) return false;
    }
    return true;
}

int waitChild(Child* child, int timeoutMs) {
    // A child already waited for gives its earlier result again, and one that never started gives
    // the initial exit code.
    if (child->pid < 0) return child->exitCode;
    long long end = nowMs() + timeoutMs;
    int status = 0;
    for (;;) {
        // Output is drained before asking for the exit, because a child blocked on a full pipe
        // could not end.
        while (readSome(child, 0)) {
        }
        pid_t done = waitpid(child->pid, &status, WNOHANG);
        if (done == child->pid) break;
        long long left = end - nowMs();
        if (left <= 0) {
            // The killed child is still reaped, so no zombie is left behind.
            kill(child->pid, SIGKILL);
            waitpid(child->pid, &status, 0);
            child->pid = -1;
            child->exitCode = -1;
            return -1;
        }
        // Waiting at most 50 ms for output bounds how late an exit is noticed while the output is
        // open.
        readSome(child, int(left < 50 ? left : 50));
    }
    // The last output may still sit in the pipe after the exit. The limit of 100 ms keeps a
    // grandchild that holds the pipe open silently from blocking this.
    while (readSome(child, 100)) {
    }
    child->pid = -1;
    if (child->stdinFd >= 0) close(child->stdinFd);
    child->stdinFd = -1;
    // Death by a signal is reported as shells do it: SIGKILL, number 9, gives 137.
    child->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return child->exitCode;
}

void pressKey(Child* child) {
    if (child->stdinFd >= 0 && write(child->stdinFd, "x", 1) != 1) {
    }
}

void killChild(Child* child, int signal) {
    // The check matters because kill with pid -1 would signal every process the test may reach.
    if (child->pid > 0) kill(child->pid, signal);
}

int runChild(Child* child, const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, int timeoutMs, const std::string& cwd) {
    *child = startChild(program, args, env, cwd);
    return waitChild(child, timeoutMs);
}

long long openFileBytes(pid_t pid, const std::string& directory) {
    // The result stays -1 when no regular file below directory is open or the process is gone, so
    // it differs from 0 for an open but empty file.
    long long largest = -1;
    std::error_code ec;
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (auto it = std::filesystem::directory_iterator(fds, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // An unnamed temporary file reads as "<directory>/#<inode> (deleted)".
        std::string target = std::filesystem::read_symlink(it->path(), ec).string();
        // A descriptor closed since the listing only fails its own read_symlink; the increment
        // that follows resets ec, so the walk goes on.
        if (ec || target.rfind(directory + "/", 0) != 0) continue;
        struct stat st = {};
        // Going through the /proc entry reaches the open file even when it no longer has a name.
        if (stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > largest)
            largest = st.st_size;
    }
    return largest;
}

bool waitForOpenFileBytes(pid_t pid, const std::string& directory, long long bytes, int timeoutMs) {
    // The short pause helps to catch a file while it is still growing. Unlike waitForLog, a
    // timeout of 0 returns false without looking.
    for (long long end = nowMs() + timeoutMs; nowMs() < end;) {
        if (openFileBytes(pid, directory) >= bytes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
