// Two workstations of the built program, with a relay of the test between them that can count,
// change or hold back file data: damaged data is never kept, a file the target holds already
// is not sent again, and a large file whose transfer broke goes on where it stopped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/relay.h"
#include "support/testDirs.h"
#include "support/workstations.h"

namespace {

bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

struct DeliveryTest : ::testing::Test {
    Workstations ws;
    TempDir src;
    TempDir dst;
    // Between the sender and the receiver's session port, on the receiver's own address: the
    // sender calls the address that the name service gives for the receiver, on its own port.
    Relay relay{ws.net.address(2), ws.net.sessionPort};

    Child startSender(const std::vector<std::string>& args) {
        std::vector<std::string> all = args;
        all.push_back("/L");
        std::vector<std::string> env = ws.net.env("JOE", 1);
        env.push_back("NETBIOS_SESSION_PORT=" + std::to_string(relay.port));
        return startChild(programPath(), all, env);
    }
    // Sends args to a receiver with receiverArgs; both run to their end.
    void transfer(const std::vector<std::string>& args,
                  const std::vector<std::string>& receiverArgs, Child* sender, Child* receiver) {
        *receiver = ws.startReceiver("JACK", receiverArgs);
        *sender = startSender(args);
        EXPECT_EQ(0, waitChild(sender, 120000)) << sender->output;
        EXPECT_EQ(0, waitChild(receiver, 120000)) << receiver->output;
    }
};

}  // namespace

TEST_F(DeliveryTest, DataDamagedOnTheWayIsNotKeptAndTheNextFileArrives) {
    ASSERT_NE(0, relay.port);
    std::string a(100000, '\0');
    for (size_t i = 0; i < a.size(); ++i) a[i] = char('a' + i % 23);
    struct Row {
        const char* what;
        bool (*hit)(const std::string& payload);
    } rows[] = {
        {"a byte of file data", [](const std::string& m) { return m.size() > 16; }},
        {"a byte of the chunk's digest", [](const std::string& m) { return m.size() == 16; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeFile(src / "a.bin", a);
        writeFile(src / "b.txt", "the next file");
        writeFile(dst / "a.bin", "old a");
        bool changed = false;
        relay.alterData = [&](int, std::string* m) {
            if (changed || !row.hit(*m)) return;
            (*m)[m->size() / 2] ^= 0x20;
            changed = true;
        };
        Child sender;
        Child receiver;
        transfer({src / "a.bin,b.txt", "TO:JACK"}, {"FROM:JOE", dst.path, "/R", "/X"}, &sender,
                 &receiver);
        EXPECT_TRUE(changed);
        EXPECT_TRUE(has(receiver.output,
                        "\nRcv a.bin           (File replaced)\n** ERROR ** File "
                        "arrived damaged; not kept.\nRcv b.txt           (File "
                        "copied)\n        1 file(s) copied. (13 bytes)"))
            << receiver.output;
        EXPECT_TRUE(has(sender.output,
                        "/a.bin           (File replaced)\n** ERROR ** File "
                        "damaged on the way to RECEIVER, not kept: " +
                            src / "a.bin" + "\nSend " + src / "b.txt" +
                            "           (File copied)\n        1 file(s) "
                            "copied. (13 bytes)"))
            << sender.output;
        EXPECT_EQ("old a", readFile(dst / "a.bin"));
        EXPECT_EQ("the next file", readFile(dst / "b.txt"));
        unlink((dst / "b.txt").c_str());
    }
}
