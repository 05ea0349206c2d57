// Console services: the key-waiting test on pipes and files, the terminal mode on a
// pseudo-terminal and its restoring at every exit, and where the beep goes.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/scratch.h"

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
