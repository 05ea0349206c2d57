// The receiver's side: directories and entries relative to a directory, links refused, and
// temporary files that appear under their name only when committed.
#include "platform/targetFiles.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "platform/fileInfo.h"
#include "platform/osError.h"
#include "platform/scratch.h"

// Exercises the functions that make directories, look at entries and write temporary files
// relative to an open directory. SetUp opens that directory on the scratch path as dirFd, and the
// tests hand it to nearly every call. A temporary file is created and written through its
// descriptor, and then either committed under a name or discarded; a discard after the commit only
// closes it. Files left by ended processes are cleaned up by the process id in their name, unless
// someone holds a lock on them. Some tests fork, because a killed owner or another user needs a
// process of its own.
class TargetFiles : public ScratchDir {
   protected:
    int dirFd = -1;
    void SetUp() override {
        ScratchDir::SetUp();
        dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dirFd, 0);
    }
    void TearDown() override {
        close(dirFd);
        ScratchDir::TearDown();
    }
    using Names = std::vector<std::string>;
};

TEST_F(TargetFiles, OpenDirectoryRefusesLinks) {
    ASSERT_EQ(0, mkdir(path("sub").c_str(), 0755));
    makeFile("file");
    ASSERT_EQ(0, symlink("sub", path("link").c_str()));
    // This link leads out of the scratch directory to a directory that exists, so following it
    // would succeed.
    ASSERT_EQ(0, symlink("/", path("root").c_str()));
    ASSERT_EQ(0, symlink("nowhere", path("dangling").c_str()));
    struct Row {
        const char* name;
        int result;
    } rows[] = {
        {"sub", OS_OK},
        {"link", OS_LINK_REFUSED},
        {"root", OS_LINK_REFUSED},
        {"dangling", OS_LINK_REFUSED},
        {"file", OS_PATH_NOT_FOUND},
        {"none", OS_PATH_NOT_FOUND},
    };
    for (const Row& r : rows) {
        int fd = -1;
        // A link is refused wherever it leads, with a code of its own. A plain file and a missing
        // name both give path not found.
        EXPECT_EQ(r.result, osOpenDirectoryAt(dirFd, r.name, &fd)) << r.name;
        if (r.result == OS_OK) {
            EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
            EXPECT_EQ(OS_OK, osCloseDirectory(fd));
        }
    }
    int fd = -1;
    // With an absolute path the directory argument plays no part, so AT_FDCWD serves as a filler.
    ASSERT_EQ(OS_OK, osOpenDirectoryAt(AT_FDCWD, dir.c_str(), &fd));  // an absolute path
    osCloseDirectory(fd);
}

// The answer is the same whether the name belongs to a directory, a file or a dangling link. Only
// a missing parent directory gives a different one.
TEST_F(TargetFiles, MakeDirectoryAnswersFiveForAnyExistingName) {
    makeFile("file");
    ASSERT_EQ(0, symlink("nowhere", path("dangling").c_str()));
    EXPECT_EQ(OS_OK, osMakeDirAt(dirFd, "new"));
    EXPECT_EQ(OS_ACCESS_DENIED, osMakeDirAt(dirFd, "new"));
    EXPECT_EQ(OS_ACCESS_DENIED, osMakeDirAt(dirFd, "file"));
    EXPECT_EQ(OS_ACCESS_DENIED, osMakeDirAt(dirFd, "dangling"));  // and creates nothing behind it
    EXPECT_EQ(OS_PATH_NOT_FOUND, osMakeDirAt(dirFd, "none/new"));
    // "nowhere" is not in the list, so the dangling link was not followed to make its target.
    EXPECT_EQ((Names{"dangling", "file", "new"}), names());
}

// Root can read "secret" despite mode 0, yet neither "secret" nor "readonly" counts as writable
// for root. The writable answer therefore follows the permission bits and not what root could do.
// Links, directories and FIFOs are neither readable nor writable here.
TEST_F(TargetFiles, EntryKindsAreSeenWithoutFollowingLinks) {
    makeFile("file");
    makeFile("secret");
    chmod(path("secret").c_str(), 0);
    makeFile("readonly");
    chmod(path("readonly").c_str(), 0444);
    ASSERT_EQ(0, mkdir(path("sub").c_str(), 0755));
    ASSERT_EQ(0, symlink("file", path("link").c_str()));
    ASSERT_EQ(0, symlink("sub", path("dirlink").c_str()));
    ASSERT_EQ(0, mkfifo(path("fifo").c_str(), 0644));
    struct Row {
        const char* name;
        EntryKind kind;
        bool readable;
        bool writable;
    } rows[] = {
        {"file", ENTRY_FILE, true, true},      {"secret", ENTRY_FILE, geteuid() == 0, false},
        {"readonly", ENTRY_FILE, true, false}, {"sub", ENTRY_DIRECTORY, false, false},
        {"link", ENTRY_LINK, false, false},    {"dirlink", ENTRY_LINK, false, false},
        {"fifo", ENTRY_OTHER, false, false},   {"none", ENTRY_MISSING, false, false},
    };
    for (const Row& r : rows) {
        EntryKind kind = ENTRY_OTHER;
        // Both answers start as the opposite of what the row expects, so one that is never set
        // fails. They must be set even for a missing name, which is a success with the kind
        // ENTRY_MISSING.
        bool readable = !r.readable;
        bool writable = !r.writable;
        EXPECT_EQ(OS_OK, osEntryKindAt(dirFd, r.name, &kind, &readable, &writable)) << r.name;
        EXPECT_EQ(r.kind, kind) << r.name;
        EXPECT_EQ(r.readable, readable) << r.name;
        EXPECT_EQ(r.writable, writable) << r.name;
    }
}

// A process that has ended and been reaped: its id names no process (until the kernel gives
// it again, which takes a full round of ids).
pid_t deadProcess() {
    pid_t pid = fork();
    // _exit ends the child at once, without running exit handlers or flushing buffers it shares in
    // copy with the parent.
    if (pid == 0) _exit(0);
    // Until it is waited for, an ended child keeps its id as a zombie and would still count as a
    // process.
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(TargetFiles, DeadReceiversTemporaryFilesGoAndNothingElse) {
    // A name that may be removed is ".skiflink-", the process id, "-" and six characters. The rows
    // below vary one part at a time.
    const std::string dead = ".skiflink-" + std::to_string(deadProcess());
    const std::string self = ".skiflink-" + std::to_string(getpid());
    makeFile("outside.txt", "kept");
    enum Kind { FILE_, LOCKED, DIRECTORY, LINK, FIFO };
    // Most rows that stay break the name: five or seven characters, capitals, a dot, no dash, a
    // zero before the id, an id too large for a process. substr(10) cuts off ".skiflink-", which
    // is ten characters, and substr(1) drops only the leading dot. The last four rows have a
    // fitting name and a dead owner, so only the lock or the kind of entry keeps them.
    struct Row {
        std::string name;
        Kind kind;
        bool removed;
    } rows[] = {
        {dead + "-abc123", FILE_, true},
        {dead + "-0z9y8x", FILE_, true},
        {self + "-abc123", FILE_, false},  // a live process's
        {".skiflink-1-abc123", FILE_, false},
        {dead + "-abc12", FILE_, false},
        {dead + "-abc1234", FILE_, false},
        {dead + "-ABC123", FILE_, false},
        {dead + "-abc12.", FILE_, false},
        {dead + "abc123", FILE_, false},
        {".skiflink-0" + dead.substr(10) + "-abc123", FILE_, false},
        {".skiflink-99999999999-abc123", FILE_, false},
        {".skiflink-abc123", FILE_, false},  // no owner in the name
        {".skiflink--abc123", FILE_, false},
        {".skiflink-partial-0123456789abcdef", FILE_, false},  // what resumes a large file
        {dead.substr(1) + "-abc123", FILE_, false},
        {dead + "-lck123", LOCKED, false},  // held: its process lives where we cannot see it
        {dead + "-dir123", DIRECTORY, false},
        {dead + "-lnk123", LINK, false},
        {dead + "-fifo12", FIFO, false},
    };
    // A flock lasts while its descriptor is open, so these stay open until the clean-up has run
    // and been checked.
    std::vector<int> held;
    for (const Row& r : rows) {
        if (r.kind == FILE_ || r.kind == LOCKED) makeFile(r.name);
        if (r.kind == LOCKED) {
            held.push_back(open(path(r.name).c_str(), O_RDONLY));
            ASSERT_EQ(0, flock(held.back(), LOCK_EX | LOCK_NB));
        }
        if (r.kind == DIRECTORY) {
            ASSERT_EQ(0, mkdir(path(r.name).c_str(), 0755));
        } else if (r.kind == LINK) {
            // The link leads to a file with known content, so a clean-up that followed it would
            // show in the check of "outside.txt".
            ASSERT_EQ(0, symlink("outside.txt", path(r.name).c_str()));
        } else if (r.kind == FIFO) {
            ASSERT_EQ(0, mkfifo(path(r.name).c_str(), 0644));
        }
    }
    osRemoveDeadTempFiles(dirFd, ".");
    for (const Row& r : rows) {
        struct stat st;
        // lstat finds a link even if its target is gone, so this asks whether the name itself is
        // still there.
        EXPECT_EQ(r.removed, lstat(path(r.name).c_str(), &st) != 0) << r.name;
    }
    EXPECT_EQ("kept", contentOf("outside.txt"));
    for (int fd : held) close(fd);
}

TEST_F(TargetFiles, ATemporaryFileOfAKilledProcessGoesAndOneInUseStays) {
    TempFile ours;
    ASSERT_EQ(OS_OK, osCreateNamedTempFile(dirFd, &ours, 0666));
    pid_t pid = fork();
    if (pid == 0) {
        TempFile theirs;
        osCreateNamedTempFile(dirFd, &theirs, 0666);
        // SIGKILL cannot be caught, so no clean-up code runs and the temporary name stays. It also
        // keeps the child from running on into the parent's half of the test.
        raise(SIGKILL);
    }
    int status = 0;
    // The child must be reaped before the clean-up, or its id would still name a process.
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    Names left = names();
    ASSERT_EQ(2u, left.size());
    const std::string theirs = ".skiflink-" + std::to_string(pid) + "-";
    // The order of the two names depends on the ids as text, where 1000 comes before 999, so
    // either place is accepted.
    EXPECT_TRUE(left[0].rfind(theirs, 0) == 0 || left[1].rfind(theirs, 0) == 0);
    // Here the directory is given by its full path and not through dirFd.
    osRemoveDeadTempFiles(OS_PATH_AS_GIVEN, dir.c_str());
    EXPECT_EQ((Names{ours.name}), names());
    osDiscardTempFile(&ours);
}

// Both ways of making a temporary file: O_TMPFILE where the file system has it, and the
// hidden name it falls back to.
class TempFiles : public TargetFiles, public ::testing::WithParamInterface<bool> {
   protected:
    // The parameter is true for the hidden name and false for the ordinary way, which may itself
    // fall back to a hidden name.
    bool named() const { return GetParam(); }
    void create(TempFile* t, const std::string& content) {
        ASSERT_EQ(OS_OK,
                  named() ? osCreateNamedTempFile(dirFd, t, 0666) : osCreateTempFile(dirFd, t));
        // Only the named way can promise the kind of file. The other depends on the file system,
        // so nothing is checked for it.
        if (named()) {
            EXPECT_FALSE(t->anonymous);
        }
        uint32_t written = 0;
        ASSERT_EQ(OS_OK, osWrite(t->fd, content.data(), uint32_t(content.size()), &written));
        ASSERT_EQ(content.size(), written);
    }
    // Nothing but a hidden temporary name, if any, is in the directory besides `expected`.
    void expectOnly(Names expected, const TempFile& t) {
        // An unnamed file has no entry in the directory. A named one does, so its name joins the
        // expected ones, which are sorted again because names() returns a sorted list.
        if (!t.anonymous) {
            ASSERT_EQ(0, std::string(t.name).rfind(".skiflink-", 0)) << t.name;
            expected.push_back(t.name);
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(expected, names());
    }
};

TEST_P(TempFiles, AppearsUnderItsNameOnlyWhenCommitted) {
    // The umask belongs to the process and differs between users. Fixed at 022, it makes the mode
    // checked below 0666 less 022, which is 0644. It is put back at the end.
    mode_t umaskBefore = umask(022);
    TempFile t;
    create(&t, "new data");
    expectOnly({}, t);
    ASSERT_EQ(OS_OK, osCommitTempFile(&t, "target", false));
    EXPECT_EQ((Names{"target"}), names());
    EXPECT_EQ("new data", contentOf("target"));
    // The file stays open, and a discard after the commit only closes it.
    uint32_t written = 0;
    // The descriptor still refers to the committed file and stands after its eight bytes, so the
    // "!" is seen at the end of "target".
    EXPECT_EQ(OS_OK, osWrite(t.fd, "!", 1, &written));
    osDiscardTempFile(&t);
    EXPECT_EQ("new data!", contentOf("target"));
    struct stat st;
    stat(path("target").c_str(), &st);
    EXPECT_EQ(0644u, st.st_mode & 07777);  // as any new file: 0666 under the umask
    umask(umaskBefore);
}

TEST_P(TempFiles, WithoutReplaceAnExistingFileIsNeverTouched) {
    makeFile("target", "old");
    ASSERT_EQ(0, symlink("target", path("link").c_str()));
    TempFile t;
    create(&t, "new");
    // A refused commit leaves the temporary file usable: the same one is tried again under "link"
    // and then discarded.
    EXPECT_EQ(OS_FILE_EXISTS, osCommitTempFile(&t, "target", false));
    EXPECT_EQ(OS_FILE_EXISTS, osCommitTempFile(&t, "link", false));
    EXPECT_EQ("old", contentOf("target"));
    osDiscardTempFile(&t);
    // The hidden name, where there was one, is gone as well after the discard.
    EXPECT_EQ((Names{"link", "target"}), names());
    EXPECT_EQ("old", contentOf("target"));
}

TEST_P(TempFiles, WithReplaceTheNameGetsTheNewFile) {
    makeFile("target", "old");
    makeFile("outside", "kept");
    ASSERT_EQ(0, symlink("outside", path("link").c_str()));
    for (const char* name : {"target", "link"}) {
        TempFile t;
        create(&t, std::string("new ") + name);
        ASSERT_EQ(OS_OK, osCommitTempFile(&t, name, true)) << name;
        // After a commit nothing is left to remove, so closing the descriptor is enough.
        osClose(t.fd);
    }
    // Neither way of making the file leaves a hidden name beside the replaced ones.
    EXPECT_EQ((Names{"link", "outside", "target"}), names());
    EXPECT_EQ("new target", contentOf("target"));
    struct stat st;
    ASSERT_EQ(0, lstat(path("link").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));  // the link itself was replaced
    EXPECT_EQ("new link", contentOf("link"));
    EXPECT_EQ("kept", contentOf("outside"));
}

TEST_P(TempFiles, DiscardLeavesNothingBehind) {
    makeFile("target", "old");
    TempFile t;
    create(&t, "partial");
    osDiscardTempFile(&t);
    EXPECT_EQ((Names{"target"}), names());
    EXPECT_EQ("old", contentOf("target"));
}

// Runs every TEST_P above twice and ends the test names in Anonymous or Named. On a file system
// without O_TMPFILE, both runs work with a hidden name.
INSTANTIATE_TEST_SUITE_P(Platform, TempFiles, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Named" : "Anonymous"; });

namespace {

// Holds plain numbers only, because the child sends it to the parent as raw bytes through a pipe.
struct Ownership {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Ownership&) const = default;
};

// Lets a failed comparison print the values, with the mode in octal. The stream is set back to
// decimal for whatever follows.
std::ostream& operator<<(std::ostream& out, const Ownership& o) {
    return out << o.uid << ":" << o.gid << " " << std::oct << o.mode << std::dec;
}

Ownership ownershipOf(int fd) {
    struct stat st = {};
    fstat(fd, &st);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

constexpr uid_t NOBODY = 65534;

// Makes openat refuse O_TMPFILE in this process, as a file system without unnamed temporary
// files does, so that the named ones are made instead.
bool refuseUnnamedTempFiles() {
    // A system call argument is 64 bits wide and the filter loads 32 at a time. On a little-endian
    // machine the half with the flags is at the argument's own offset.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the flags' low word comes first");
    // Any call but openat jumps over three instructions to the final allow. For openat the third
    // argument, the flags, is tested, and a match returns EOPNOTSUPP. O_TMPFILE contains the
    // O_DIRECTORY bit, which is masked out so that ordinary opens of directories still pass.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    // Without no-new-privileges, an unprivileged process may not install a filter. Neither setting
    // can be undone, so this belongs in a forked child.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

// What a replacing file has before anything is written to it, as root and as a user who may
// not give a file away.
TEST_F(TargetFiles, AReplacingFileTakesTheReplacedOnesOwnerGroupAndBitsBeforeItsData) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other owners";
    // When the group cannot be kept, the new group gets only those bits that everyone has: 0660
    // becomes 0600, and 0664 becomes 0644. Set-id bits are not carried over, so 06755 becomes
    // 0755.
    struct Row {
        const char* what;
        bool asNobody;  // the receiver runs as nobody, in nobody's group only
        Ownership old, made;
    } rows[] = {
        {"private file of another user", false, {NOBODY, NOBODY, 0600}, {NOBODY, NOBODY, 0600}},
        {"group may read", false, {NOBODY, 0, 0640}, {NOBODY, 0, 0640}},
        {"program", false, {0, NOBODY, 0751}, {0, NOBODY, 0751}},
        {"no set-id bits", false, {NOBODY, NOBODY, 06755}, {NOBODY, NOBODY, 0755}},
        // Nobody cannot give the file root's group: that group's bits may not go to its own.
        {"group not taken", true, {0, 0, 0660}, {NOBODY, NOBODY, 0600}},
        {"group not taken, all may read", true, {0, 0, 0664}, {NOBODY, NOBODY, 0644}},
        {"own file", true, {NOBODY, NOBODY, 0640}, {NOBODY, NOBODY, 0640}},
    };
    // mkdtemp makes a directory for its owner only, and nobody must be able to create and rename
    // files in it.
    chmod(dir.c_str(), 0777);
    for (const Row& r : rows)
        for (bool named : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (named ? ", named" : ", unnamed"));
            makeFile("target", "old");
            ASSERT_EQ(0, chown(path("target").c_str(), r.old.uid, r.old.gid));
            // The mode is set after the owner, because chown can clear set-id bits and one row
            // needs them on the old file.
            ASSERT_EQ(0, chmod(path("target").c_str(), r.old.mode));
            int report[2];
            ASSERT_EQ(0, pipe(report));
            // The change of user and the filter last as long as the process, so each case gets its
            // own child.
            pid_t pid = fork();
            if (pid == 0) {
                // The groups go first: after setuid the process would no longer have the right to
                // change them. Dropping the supplementary groups matters too, as membership of
                // root's group would let it give the file that group.
                if (r.asNobody &&
                    (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
                    _exit(2);
                if (named && !refuseUnnamedTempFiles()) _exit(6);
                TempFile t;
                // Each step that can fail has its own exit code, and the parent prints the wait
                // status: code 3 appears there as 768, which is 3 times 256.
                if (osCreateReplacingTempFile(dirFd, "target", &t) != OS_OK) _exit(3);
                if (t.anonymous == named) _exit(7);
                // Taken before the commit and before any data, which is when too wide a mode would
                // already let others open the file.
                Ownership made = ownershipOf(t.fd);
                if (write(report[1], &made, sizeof made) != ssize_t(sizeof made)) _exit(4);
                _exit(osCommitTempFile(&t, "target", true) == OS_OK ? 0 : 5);
            }
            // The parent's copy of the write end is closed, so a child that ends without reporting
            // gives end of file here and not an endless wait.
            close(report[1]);
            Ownership made = {};
            EXPECT_EQ(ssize_t(sizeof made), read(report[0], &made, sizeof made));
            close(report[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(r.made, made);
            int fd = open(path("target").c_str(), O_RDONLY);
            EXPECT_EQ(r.made, ownershipOf(fd));
            close(fd);
            // The child wrote no data, so an empty "target" shows that the new file took the place
            // of "old".
            EXPECT_EQ("", contentOf("target"));
            EXPECT_EQ((Names{"target"}), names());
        }
}

TEST_F(TargetFiles, AFileKeptAcrossTransfersIsTakenOnlyWhenItIsOursAlone) {
    makeFile("mine", "part");
    makeFile("linked");
    ASSERT_EQ(0, link(path("linked").c_str(), path("second name").c_str()));
    makeFile("held");
    int holder = open(path("held").c_str(), O_RDONLY);
    // flock locks belong to an open of the file and not to the process, so this one stands in the
    // way of another open in the same process.
    ASSERT_EQ(0, flock(holder, LOCK_EX | LOCK_NB));
    ASSERT_EQ(0, symlink("mine", path("link").c_str()));
    ASSERT_EQ(0, mkdir(path("directory").c_str(), 0755));
    bool root = geteuid() == 0;
    // Only root can give a file away. Otherwise this file is not made, and its row expects file
    // not found.
    if (root) {
        makeFile("another user's");
        ASSERT_EQ(0, chown(path("another user's").c_str(), 65534, 65534));
    }
    struct Row {
        const char* name;
        int result;
    } rows[] = {
        {"mine", OS_OK},
        {"none", OS_FILE_NOT_FOUND},
        {"linked", OS_ACCESS_DENIED},  // another name could change it later
        {"held", OS_ACCESS_DENIED},    // another receiver has it
        {"link", OS_ACCESS_DENIED},
        {"directory", OS_ACCESS_DENIED},
        {"another user's", root ? OS_ACCESS_DENIED : OS_FILE_NOT_FOUND},
    };
    for (const Row& r : rows) {
        TempFile file;
        EXPECT_EQ(r.result, osOpenHeldFileAt(dirFd, r.name, &file)) << r.name;
        if (r.result != OS_OK) continue;
        // Held: no one else takes it while it is open; a discard removes it.
        int other = open(path(r.name).c_str(), O_RDONLY);
        // A separate open has its own claim to the lock, so failing to get it shows that
        // osOpenHeldFileAt took one.
        EXPECT_NE(0, flock(other, LOCK_EX | LOCK_NB));
        close(other);
        // This removes "mine" in the first row, so "link" leads nowhere when its turn comes. It is
        // refused for being a link either way.
        osDiscardTempFile(&file);
        EXPECT_EQ("<missing>", contentOf(r.name));
    }
    close(holder);
}

// The clean-up returns true when names of this program's own form are still there after it,
// whether partial files or those of a live process. Other names, hidden ones included, do not
// count.
TEST_F(TargetFiles, TheCleanUpSaysWhetherNamesOfOursStay) {
    const std::string dead = ".skiflink-" + std::to_string(deadProcess()) + "-abc123";
    struct Row {
        const char* what;
        std::vector<std::string> names;
        bool oursStay;
    } rows[] = {
        {"none", {"a.txt", ".hidden"}, false},
        {"a dead receiver's temporary file, which goes", {dead}, false},
        {"a partial file", {".skiflink-partial-0123456789abcdef"}, true},
        {"a live receiver's temporary file", {".skiflink-" + std::to_string(getpid()) + "-abc123"},
         true},
    };
    for (const Row& r : rows) {
        for (const std::string& n : r.names) makeFile(n);
        EXPECT_EQ(r.oursStay, osRemoveDeadTempFiles(dirFd, ".")) << r.what;
        // The files of one row must be gone before the next, or they would count in its answer.
        // For a name the clean-up already took, unlink just fails.
        for (const std::string& n : r.names) unlink(path(n).c_str());
    }
}
