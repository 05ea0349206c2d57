// Test helpers: a scratch directory per test, files in it, and private mounts of file systems.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// A fresh directory below the temporary directory, removed with everything in it afterwards.
class ScratchDir : public ::testing::Test {
   protected:
    std::string dir;  // without a trailing "/"

    void SetUp() override {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/skiflink-test-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        ASSERT_NE(nullptr, mkdtemp(buf.data()));
        dir = buf.data();
    }
    void TearDown() override {
        if (mounted) umount2(dir.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    void makeFile(const std::string& name, const std::string& content = "x") const {
        int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(ssize_t(content.size()), write(fd, content.data(), content.size()));
        close(fd);
    }
    std::string contentOf(const std::string& name) const {
        std::string s;
        int fd = open(path(name).c_str(), O_RDONLY);
        if (fd < 0) return "<missing>";
        char buf[256];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
        close(fd);
        return s;
    }
    // The stored attribute exactly as its bytes, or "<none>".
    std::string storedOf(const std::string& name) const {
        char value[64];
        ssize_t n = getxattr(path(name).c_str(), "user.DOSATTRIB", value, sizeof value);
        return n < 0 ? "<none>" : std::string(value, size_t(n));
    }
    void store(const std::string& name, const std::string& bytes) const {
        ASSERT_EQ(0, setxattr(path(name).c_str(), "user.DOSATTRIB", bytes.data(), bytes.size(), 0));
    }
    // The names in the directory, "." and ".." left out, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }

    // Mounts a file system of the given type on the scratch directory, in a mount namespace of
    // this process's own, so that nothing outside sees it. False where that is not permitted.
    bool mountHere(const char* type, const char* options = nullptr) {
        static bool privateNamespace =
            unshare(CLONE_NEWNS) == 0 &&
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!privateNamespace || mount(type, dir.c_str(), type, 0, options) != 0) return false;
        mounted = true;
        return true;
    }

   private:
    bool mounted = false;
};
