// The hard tree, made and compared.
#include "support/hardTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "support/testDirs.h"

namespace {

// Lists files that are hard to transfer, writes them to disk and checks a transferred copy against
// the same list. makeTree and compareTreeFile both work from the TreeFile entries that hardTree
// returns, so an entry is at once the recipe and the expectation. An entry with a sparseSize other
// than 0 takes a separate path in both: it is written with a hole, and compared with the source
// file on disk instead of with its content string.
constexpr uint64_t GIB = uint64_t(1) << 30;

// Ten names of 22 characters, four of 23 and 13 slashes make 325 characters.
std::string deepDirectory() {
    std::string path;
    for (int i = 0; i < 14; ++i) {
        if (!path.empty()) path += "/";
        path += "level " + std::to_string(i) + " of a deep tree";
    }
    return path;  // over 300 characters
}

// Compares the first size bytes only, so the caller must check the file length itself. A file that
// cannot be opened or that ends early counts as different.
bool sameBytes(const std::string& a, const std::string& b, uint64_t size) {
    int fa = open(a.c_str(), O_RDONLY);
    int fb = open(b.c_str(), O_RDONLY);
    bool same = fa >= 0 && fb >= 0;
    // Static buffers keep 2 MiB off the stack, but they make the function unfit for calls from
    // several threads at once.
    static char x[1 << 20], y[1 << 20];
    for (uint64_t done = 0; same && done < size;) {
        // The second file is asked for just as many bytes as the first gave, so the two stay in
        // step even when a chunk is short.
        ssize_t n = read(fa, x, sizeof x);
        ssize_t m = n > 0 ? read(fb, y, size_t(n)) : 0;
        same = n > 0 && m == n && memcmp(x, y, size_t(n)) == 0;
        done += uint64_t(n);
    }
    if (fa >= 0) close(fa);
    if (fb >= 0) close(fb);
    return same;
}

}  // namespace

std::vector<TreeFile> hardTree(bool withLargeFile) {
    // With ".txt" this makes 255 bytes, the longest file name Linux takes.
    std::string longest(251, 'L');
    std::vector<TreeFile> files = {
        {longest + ".txt", "the longest name", 1700000000, 123456789, 0644},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac.txt",
         "utf-8", 1600000000, 1, 0644},
        {"not utf-8 \xff\xfe\x80.bin", std::string("\x00\x01\x02", 3), 1500000000, 999999999, 0644},
        {"  blanks at both ends  ", "blanks", 1400000000, 500, 0644},
        {"a<b>c:d\"e|f?g*h\\i.txt", "forbidden elsewhere", 1300000000, 42, 0644},
        {"Case.txt", "Case", 1200000000, 0, 0644},
        {"case.txt", "case", 1200000000, 1, 0644},
        {"CASE.TXT", "CASE", 1200000000, 2, 0644},
        {deepDirectory() + "/leaf with a long name.txt", "deep", 1100000000, 7, 0644},
        {"stamps/before 1980.txt", "1975", 168437445, 987654321, 0644},
        {"stamps/before 1970.txt", "1960", -315619200, 250000000, 0644},
        {"stamps/after 2107.txt", "2200", 7258118400, 1, 0644},
        {"modes/run me.sh", "#!/bin/sh\necho hi\n", 1000000000, 0, 0755},
        {"modes/private", "secret", 1000000000, 0, 0600},
        {"modes/group readable", "group", 1000000000, 0, 0640},
        {"modes/read only", "ro", 1000000000, 0, 0444},
        {"modes/empty", "", 1000000000, 0, 0644},
        {"dir with a rather long name, blanks and \\ too/file", "in it", 999999999, 3, 0644},
    };
    if (withLargeFile) {
        TreeFile big = {"large/sparse above 4 GiB.img", "head-and-tail", 1650000000, 5, 0644};
        // This is 4294987297 bytes, which no longer fits in 32 bits.
        big.sparseSize = 4 * GIB + 20001;
        files.push_back(big);
    }
    return files;
}

void makeTree(const std::string& root, const std::vector<TreeFile>& files) {
    for (const TreeFile& f : files) {
        std::string path = root + "/" + f.path;
        // A slash is always found because root was joined with one; for a file at the top, the
        // directory made is root itself.
        size_t slash = path.rfind('/');
        makeDirs(path.substr(0, slash));
        if (f.sparseSize == 0) {
            writeFile(path, f.content);
        } else {
            // The second write ends exactly at sparseSize and so sets the file's length: 13 bytes
            // of content go to offset 4294987284 of a file of 4294987297 bytes.
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Its content at the start and at the end, a hole between.
            const std::string& ends = f.content;
            (void)!pwrite(fd, ends.data(), ends.size(), 0);
            (void)!pwrite(fd, ends.data(), ends.size(), off_t(f.sparseSize - ends.size()));
            close(fd);
        }
        // Set explicitly, because the mode given at creation is narrowed by the umask. It follows
        // the writing, so a mode like 0444 cannot get in the way of it.
        chmod(path.c_str(), f.mode);
        // The stamp comes last, since writing content would renew it. UTIME_OMIT leaves the access
        // time alone.
        struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(f.seconds), f.nanoseconds}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

std::string compareTreeFile(const std::string& sourceRoot, const std::string& root,
                            const TreeFile& f) {
    std::string path = root + "/" + f.path;
    struct stat st;
    // lstat does not follow links, so a symbolic link in the file's place is reported as "not a
    // file".
    if (lstat(path.c_str(), &st) != 0) return "missing";
    if (!S_ISREG(st.st_mode)) return "not a file";
    std::string differs;
    // From here on differences are collected, so one result can name the stamp, the mode and the
    // content together. Modes appear in decimal: 0644 reads as 420.
    if (int64_t(st.st_mtim.tv_sec) != f.seconds || st.st_mtim.tv_nsec != f.nanoseconds)
        differs += " stamp " + std::to_string(st.st_mtim.tv_sec) + "." +
                   std::to_string(st.st_mtim.tv_nsec);
    if ((st.st_mode & 07777) != f.mode) differs += " mode " + std::to_string(st.st_mode & 07777);
    if (f.sparseSize == 0) {
        if (readFile(path) != f.content) differs += " content";
        return differs;
    }
    // A wrong size ends the comparison, because sameBytes would not notice extra bytes after
    // sparseSize.
    if (uint64_t(st.st_size) != f.sparseSize) return differs + " size";
    // A sparse file that arrived sparse holds far fewer blocks than its size.
    if (uint64_t(st.st_blocks) * 512 > GIB) differs += " not sparse";
    if (!sameBytes(sourceRoot + "/" + f.path, path, f.sparseSize)) differs += " content";
    return differs;
}
