// The layers of src/: every quoted include points down the declared order of folders, and no
// file reaches itself through its includes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Low to high. Folders of one rank may not include each other; main.cc stands above all.
const std::vector<std::vector<std::string>> LAYERS = {
    {"wire"}, {"platform"}, {"keyed"},   {"protocol"},           {"netbios"}, {"nbt"},
    {"io"},   {"report"},   {"cmdline"}, {"sender", "receiver"}, {"driver"},
};

// Folders whose own includes are not checked yet: their sessions are being moved onto the
// output handed down. Arrows into them are checked.
const std::set<std::string> WAITING = {"receiver"};

const std::string TOP = "";  // the folder of src/main.cc

int rankOf(const std::string& folder) {
    if (folder == TOP) return int(LAYERS.size());
    for (size_t i = 0; i < LAYERS.size(); ++i)
        for (const std::string& f : LAYERS[i])
            if (f == folder) return int(i);
    return -1;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find('/');
    return slash == std::string::npos ? TOP : path.substr(0, slash);
}

// A header and its source are one unit: "driver/console" for console.h and console.cc.
std::string unitOf(const std::string& path) {
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

struct Include {
    std::string from;  // relative to src/
    std::string to;
    int line;
};

// The quoted includes of one text, in order.
std::vector<Include> includesOf(const std::string& from, const std::string& text) {
    std::vector<Include> found;
    size_t at = 0;
    for (int line = 1; at < text.size(); ++line) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(at, end - at);
        at = end + 1;
        size_t hash = l.find_first_not_of(" \t");
        if (hash == std::string::npos || l[hash] != '#') continue;
        size_t word = l.find_first_not_of(" \t", hash + 1);
        if (word == std::string::npos || l.compare(word, 7, "include") != 0) continue;
        size_t open = l.find('"', word + 7);
        size_t close = open == std::string::npos ? open : l.find('"', open + 1);
        if (close == std::string::npos) continue;
        found.push_back({from, l.substr(open + 1, close - open - 1), line});
    }
    return found;
}

std::vector<Include> includesOfTree(const fs::path& src) {
    std::vector<Include> all;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(src)) {
        std::string ext = e.path().extension();
        if (!e.is_regular_file() || (ext != ".h" && ext != ".cc")) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<Include> some = includesOf(fs::relative(e.path(), src).generic_string(), text);
        all.insert(all.end(), some.begin(), some.end());
    }
    std::sort(all.begin(), all.end(), [](const Include& a, const Include& b) {
        return a.from != b.from ? a.from < b.from : a.line < b.line;
    });
    return all;
}

std::string where(const Include& i) {
    return i.from + ":" + std::to_string(i.line) + " includes " + i.to;
}

// Every include that points up the order or sideways within a rank, or at a folder that has
// no place in it.
std::vector<std::string> backArrows(const std::vector<Include>& includes,
                                    const std::set<std::string>& waiting) {
    std::vector<std::string> found;
    for (const Include& i : includes) {
        std::string from = folderOf(i.from), to = folderOf(i.to);
        if (from == to || waiting.count(from)) continue;
        int fromRank = rankOf(from), toRank = rankOf(to);
        if (fromRank < 0)
            found.push_back(where(i) + ": src/" + from + " has no place in the layers");
        else if (toRank < 0)
            found.push_back(where(i) + ": src/" + to + " has no place in the layers");
        else if (toRank >= fromRank)
            found.push_back(where(i) +
                            (toRank == fromRank ? ": a layer beside it" : ": a layer above it"));
    }
    return found;
}

// The circles between units, each as the units it passes through, found by a depth-first walk
// that reports every edge back to a unit on the walk's path. Units of a waiting folder start no
// walk and are not entered.
std::vector<std::string> circles(const std::vector<Include>& includes,
                                 const std::set<std::string>& waiting) {
    std::map<std::string, std::set<std::string>> edges;
    for (const Include& i : includes) {
        std::string from = unitOf(i.from), to = unitOf(i.to);
        if (from == to || waiting.count(folderOf(from)) || waiting.count(folderOf(to))) continue;
        edges[from].insert(to);
        edges[to];
    }
    std::vector<std::string> found;
    std::map<std::string, int> state;  // 0 not seen, 1 on the path, 2 done
    std::vector<std::string> path;
    // Bounded by the units: each is entered once.
    auto walk = [&](auto&& self, const std::string& unit) -> void {
        state[unit] = 1;
        path.push_back(unit);
        for (const std::string& next : edges[unit]) {
            if (state[next] == 1) {
                std::string circle;
                auto start = std::find(path.begin(), path.end(), next);
                for (auto u = start; u != path.end(); ++u) circle += *u + " -> ";
                found.push_back(circle + next);
            } else if (state[next] == 0) {
                self(self, next);
            }
        }
        path.pop_back();
        state[unit] = 2;
    };
    for (const auto& [unit, targets] : edges)
        if (state[unit] == 0) walk(walk, unit);
    return found;
}

std::string listed(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += "\n  " + l;
    return text;
}

const fs::path SOURCES = fs::path(SKIFLINK_SOURCE_DIR) / "src";

}  // namespace

TEST(Layers, EveryFolderOfTheSourcesHasItsPlace) {
    for (const fs::directory_entry& e : fs::directory_iterator(SOURCES)) {
        if (!e.is_directory()) continue;
        EXPECT_GE(rankOf(e.path().filename()), 0)
            << "src/" << e.path().filename().string() << " is missing from LAYERS";
    }
}

TEST(Layers, NoIncludePointsUpOrSideways) {
    for (const std::string& w : WAITING)
        std::cout << "[ waiting  ] the includes of src/" << w << " are not checked yet\n";
    std::vector<std::string> found = backArrows(includesOfTree(SOURCES), WAITING);
    EXPECT_TRUE(found.empty()) << listed(found);
}

TEST(Layers, NoIncludeCircle) {
    std::vector<std::string> found = circles(includesOfTree(SOURCES), WAITING);
    EXPECT_TRUE(found.empty()) << listed(found);
}

// The check itself, on small trees of includes: what it must find and what it must let pass.
TEST(Layers, TheCheckFindsBackArrowsAndCircles) {
    struct Row {
        const char* what;
        std::vector<Include> includes;
        size_t backArrows;
        size_t circles;
        std::set<std::string> waiting = {};
    } rows[] = {
        {"down the order", {{"io/transfer.cc", "netbios/commands.h", 1}}, 0, 0},
        {"a unit's own header", {{"io/transfer.cc", "io/transfer.h", 1}}, 0, 0},
        {"up the order", {{"cmdline/parser.cc", "driver/console.h", 1}}, 1, 0},
        {"sideways", {{"sender/a.cc", "receiver/b.h", 1}}, 1, 0},
        {"a folder out of the order", {{"io/transfer.cc", "extra/x.h", 1}}, 1, 0},
        {"main.cc above all", {{"main.cc", "driver/startup.h", 1}}, 0, 0},
        {"into main.cc's level", {{"driver/startup.cc", "main.h", 1}}, 1, 0},
        {"two units through their sources",
         {{"io/a.cc", "io/b.h", 1}, {"io/b.cc", "io/a.h", 1}},
         0,
         1},
        {"three units",
         {{"io/a.cc", "io/b.h", 1}, {"io/b.cc", "io/c.h", 1}, {"io/c.h", "io/a.h", 1}},
         0,
         1},
        {"a waiting folder's arrows are not checked yet",
         {{"sender/a.cc", "driver/console.h", 1},
          {"sender/a.cc", "sender/b.h", 2},
          {"sender/b.cc", "sender/a.h", 1}},
         0,
         0,
         {"sender"}},
        {"arrows into a waiting folder are",
         {{"cmdline/parser.cc", "sender/a.h", 1}},
         1,
         0,
         {"sender"}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.backArrows, backArrows(r.includes, r.waiting).size()) << r.what;
        EXPECT_EQ(r.circles, circles(r.includes, r.waiting).size()) << r.what;
    }
    // The quoted includes of a text: system headers are no arrows of the program.
    std::vector<Include> read = includesOf(
        "io/x.cc", "#include \"io/x.h\"\n#include <cstdio>\n  #  include \"wire/text.h\"\n");
    ASSERT_EQ(2u, read.size());
    EXPECT_EQ("wire/text.h", read[1].to);
    EXPECT_EQ(3, read[1].line);
}
