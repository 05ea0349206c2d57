// Test support: this test process as a NetBIOS workstation of its own, through the nb routines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netbios/ncb.h"
#include "support/testNet.h"

// Sets up LANA 0 on workstation n of the test network and registers name; false on failure.
bool startStation(const TestNet& net, int n, const char* name);

// Issues a LISTEN and waits for a caller; the session number, or 0 after timeoutMs.
uint8_t listenFor(const char* localName, const char* remoteName, int timeoutMs,
                  std::string* caller = nullptr);

// One received message: its bytes as they came.
struct Message {
    uint8_t rc;
    std::string bytes;
};
Message receiveMessage(uint8_t session);
uint8_t sendMessage(uint8_t session, const std::string& bytes);

// A control message of the protocol with the given fields (header of 20000 bytes).
struct HeaderSpec {
    std::string signature = "SKIFLINK Ver. 1.00";
    std::string code = "001";
    std::string fileName = "";
    std::string subdirectory = "";
    std::string fileSize = "00000000";
    std::string day = "00000001", month = "00000001", year = "00000026";
    std::string hour = "00000000", minute = "00000000", twoSeconds = "00000000";
    std::string attributes = "00000032";
};
std::string controlMessage(const HeaderSpec& h);
std::string fieldOf(const std::string& message, size_t offset, size_t width);
