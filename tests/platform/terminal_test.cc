// Console services: the key-waiting test on pipes and files, the terminal mode on a
// pseudo-terminal and its restoring at every exit, where the beep goes, the stop signals and
// the standard streams.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/scratch.h"
#include "platform/stopSignals.h"

// Standard input replaced by fd (or closed for -1) for the life of the object.
class StdinFrom {
   public:
    explicit StdinFrom(int fd) : saved(dup(0)) {
        if (fd >= 0)
            dup2(fd, 0);
        else
            close(0);
    }
    ~StdinFrom() {
        dup2(saved, 0);
        close(saved);
    }

   private:
    int saved;
};

TEST(KeyWaiting, PipeWithAndWithoutBytes) {
    int p[2];
    ASSERT_EQ(0, pipe(p));
    StdinFrom in(p[0]);
    EXPECT_FALSE(osKeyWaiting());  // empty, writer still there
    ASSERT_EQ(1, write(p[1], "k", 1));
    EXPECT_TRUE(osKeyWaiting());
    EXPECT_TRUE(osKeyWaiting());  // the byte was not taken
    char c;
    ASSERT_EQ(1, read(0, &c, 1));
    EXPECT_FALSE(osKeyWaiting());
    ASSERT_EQ(1, write(p[1], "k", 1));
    close(p[1]);
    EXPECT_TRUE(osKeyWaiting());  // a byte before the end still counts
    ASSERT_EQ(1, read(0, &c, 1));
    EXPECT_FALSE(osKeyWaiting());  // closed and empty: end of input is no key
    close(p[0]);
}

TEST(KeyWaiting, SocketFileNullAndClosedInput) {
    int s[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, s));
    {
        StdinFrom in(s[0]);
        EXPECT_FALSE(osKeyWaiting());
        ASSERT_EQ(1, write(s[1], "k", 1));
        EXPECT_TRUE(osKeyWaiting());
        char c;
        ASSERT_EQ(1, read(0, &c, 1));
        close(s[1]);
        EXPECT_FALSE(osKeyWaiting());
    }
    close(s[0]);

    char name[] = "/tmp/skiflink-keys-XXXXXX";
    int f = mkstemp(name);
    ASSERT_GE(f, 0);
    unlink(name);
    {
        StdinFrom in(f);
        EXPECT_FALSE(osKeyWaiting());  // an empty file is at its end
        ASSERT_EQ(1, write(f, "k", 1));
        lseek(f, 0, SEEK_SET);
        EXPECT_TRUE(osKeyWaiting());
    }
    close(f);

    int null = open("/dev/null", O_RDONLY);
    {
        StdinFrom in(null);
        EXPECT_FALSE(osKeyWaiting());
    }
    close(null);
    StdinFrom none(-1);
    EXPECT_FALSE(osKeyWaiting());
}

// Runs body in a child process and gives its wait status; a child that has not ended after
// ten seconds is killed, which the caller sees as SIGKILL.
static int inChild(const std::function<void()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        body();
        _exit(0);
    }
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

// The child's end of a pseudo-terminal as its controlling terminal and standard input.
static void takeTerminal(int slave) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
}

static bool canonicalEcho(int fd) {
    struct termios t;
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

TEST(KeyMode, TerminalIsPutBackAtEveryEnd) {
    struct Row {
        const char* end;
        int signal;  // 0: the child ends by the named call
    } rows[] = {
        {"osEndKeyMode", 0},  {"exit", 0},        {"SIGINT", SIGINT},
        {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT},
    };
    for (const Row& r : rows) {
        int master, slave;
        ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
        ASSERT_TRUE(canonicalEcho(slave));
        std::string end = r.end;
        int status = inChild([&] {
            close(master);
            takeTerminal(slave);
            osBeginKeyMode();
            if (canonicalEcho(0)) _exit(3);  // key mode never came
            if (r.signal != 0) raise(r.signal);
            if (end == "exit") exit(0);
            osEndKeyMode();
            _exit(canonicalEcho(0) ? 0 : 4);
        });
        if (r.signal != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.signal)
                << r.end << " " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << r.end << " " << status;
        }
        EXPECT_TRUE(canonicalEcho(slave)) << r.end;
        close(master);
        close(slave);
    }
}

TEST(KeyMode, BackgroundProcessLeavesTheTerminalAlone) {
    int master, slave;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    int status = inChild([&] {
        takeTerminal(slave);
        // The grandchild is in a process group of its own, so not in the foreground; changing
        // the terminal from there would stop it with SIGTTOU.
        int inner = inChild([] {
            setpgid(0, 0);
            osBeginKeyMode();
            osEndKeyMode();
        });
        _exit(WIFEXITED(inner) && WEXITSTATUS(inner) == 0 ? 0 : 5);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(canonicalEcho(slave));
    close(master);
    close(slave);
}

TEST(Beep, GoesToTheTerminalNeverToStandardOutput) {
    for (bool withTerminal : {true, false}) {
        int master, slave, out[2];
        ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
        ASSERT_EQ(0, pipe(out));
        int status = inChild([&] {
            close(out[0]);
            if (withTerminal)
                takeTerminal(slave);
            else
                setsid();  // no controlling terminal at all
            dup2(out[1], 1);
            osBeep(880, 100);
        });
        close(out[1]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        char buf[8];
        EXPECT_EQ(0, read(out[0], buf, sizeof buf)) << withTerminal;
        // The terminal hands the slave's output to the master a little later: wait for it.
        struct pollfd p = {master, POLLIN, 0};
        bool rang = poll(&p, 1, withTerminal ? 5000 : 100) == 1 &&
                    read(master, buf, sizeof buf) == 1 && buf[0] == '\a';
        EXPECT_EQ(withTerminal, rang);
        close(out[0]);
        close(master);
        close(slave);
    }
}

// The receiver waits in key mode; a stop signal is only noted, and the wait ends as usual with
// the terminal put back. Whoever asks again does not wait: the second signal ends the process,
// and the terminal is put back all the same.
TEST(StopSignals, FirstIsNotedSecondEndsTheProcess) {
    struct Row {
        int first;
        int second;  // 0: none
    } rows[] = {
        {SIGTERM, 0}, {SIGINT, 0}, {SIGHUP, 0}, {SIGTERM, SIGINT}, {SIGHUP, SIGHUP},
    };
    for (const Row& r : rows) {
        int master, slave;
        ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
        int status = inChild([&] {
            close(master);
            takeTerminal(slave);
            osCatchStopSignals();
            osBeginKeyMode();
            raise(r.first);
            if (osStopSignal() != r.first) _exit(3);
            if (canonicalEcho(0)) _exit(4);  // put back before the wait was over
            if (r.second != 0) raise(r.second);
            osEndKeyMode();
            _exit(canonicalEcho(0) ? 0 : 5);
        });
        if (r.second != 0)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.second)
                << r.first << " " << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << r.first << " " << status;
        EXPECT_TRUE(canonicalEcho(slave)) << r.first;
        close(master);
        close(slave);
    }
}

TEST(StopSignals, OneThatWasIgnoredStaysIgnored) {
    int status = inChild([] {
        signal(SIGHUP, SIG_IGN);  // as nohup starts a program
        osCatchStopSignals();
        raise(SIGHUP);
        _exit(osStopSignal() == 0 ? 0 : 3);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A child still asleep after ten seconds is killed, and the test sees SIGKILL.
TEST(StopSignals, SleepEndsWhenOneComesEvenOnAnotherThread) {
    int status = inChild([] {
        osCatchStopSignals();
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
        std::thread other([&] {
            pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
            usleep(50000);
            kill(getpid(), SIGTERM);
        });
        osSleep(60000);
        other.join();
        osSleep(60000);  // one that came before counts too
        _exit(osStopSignal() == SIGTERM ? 0 : 3);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(WakeChannel, AWaitEndsOnAWakeOrAKeyButNotAtTheEndOfInput) {
    int p[2];
    ASSERT_EQ(0, pipe(p));
    StdinFrom in(p[0]);
    close(p[1]);  // input at its end: no key, and the wait goes on
    WakeChannel channel;
    osOpenWakeChannel(&channel);
    ASSERT_GE(channel.readFd, 0);
    std::thread other([&] {
        usleep(50000);
        osWake(&channel);
    });
    osWaitForKeyOrWake(&channel, 60000);  // a minute, unless the wake ends it
    other.join();
    osWake(&channel);  // one that came before counts too
    osWaitForKeyOrWake(&channel, 60000);
    osCloseWakeChannel(&channel);
    close(p[0]);

    ASSERT_EQ(0, pipe(p));
    StdinFrom keys(p[0]);
    ASSERT_EQ(1, write(p[1], "k", 1));
    WakeChannel none = {-1, -1};  // without a channel a key still ends it
    osWaitForKeyOrWake(&none, 60000);
    close(p[1]);
    close(p[0]);
}

// A closed standard input would be taken by the first socket, whose datagrams would then read
// as key presses.
TEST(StandardStreams, ClosedOnesAreOpenedOnNull) {
    int status = inChild([] {
        close(0);
        close(2);
        osKeepStandardStreamsOpen();
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        if (s <= 2) _exit(3);
        struct stat null = {}, in = {}, err = {};
        stat("/dev/null", &null);
        fstat(0, &in);
        fstat(2, &err);
        if (in.st_rdev != null.st_rdev || err.st_rdev != null.st_rdev) _exit(4);
        if ((fcntl(0, F_GETFL) & O_ACCMODE) != O_RDONLY) _exit(5);
        _exit(osKeyWaiting() ? 6 : 0);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
