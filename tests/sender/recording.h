// Test support for the sender's stages: an output that records what a session says, in order,
// and a link that plays a receiver from a script of replies and records what the sender sends.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "io/transfer.h"
#include "report/sessionOutput.h"

struct RecordingOutput {
    std::string said;    // every message and verdict, in order
    bool waits = false;  // whether verdicts wait for the data, as on a terminal

    SessionOutput output() {
        auto add = [](void* c, int, const char* text) {
            static_cast<RecordingOutput*>(c)->said += text;
        };
        auto verdict = [](void* c, const char* text) {
            static_cast<RecordingOutput*>(c)->said += text;
        };
        auto waits = [](void* c) { return static_cast<RecordingOutput*>(c)->waits; };
        return {this,
                add,
                verdict,
                waits,
                [](void*) { return 0; },
                [](void*, uint64_t) {},
                [](void*, uint64_t) {},
                [](void*) {},
                [](void*, const TransferTotals*) {},
                [](void*, long, uint64_t) {},
                [](void*) {},
                [](void*, uint32_t, unsigned) {}};
    }
};

struct ScriptedLink {
    std::vector<std::string> sent;      // every message, in order
    std::deque<std::string> toReceive;  // what the sender's receives get, in order
    // Called with each message sent, after it is recorded: a receiver that answers headers
    // queues its reply here.
    std::function<void(ScriptedLink*, const std::string&)> onSend = [](ScriptedLink*,
                                                                       const std::string&) {};
    // Called before each receive: a receiver that holds its answers back lets them go here.
    std::function<void(ScriptedLink*)> onReceive = [](ScriptedLink*) {};

    MessageLink link() {
        auto send = [](void* c, const uint8_t* bytes, uint16_t length, bool) -> uint8_t {
            auto* self = static_cast<ScriptedLink*>(c);
            self->sent.emplace_back(reinterpret_cast<const char*>(bytes), length);
            self->onSend(self, self->sent.back());
            return 0;
        };
        auto receive = [](void* c, uint8_t* buffer, uint16_t capacity,
                          uint16_t* length) -> uint8_t {
            auto* self = static_cast<ScriptedLink*>(c);
            self->onReceive(self);
            // Nothing more in the script: the session closed.
            if (self->toReceive.empty()) return 0x0A;
            std::string m = self->toReceive.front();
            self->toReceive.pop_front();
            *length = uint16_t(m.size() < capacity ? m.size() : capacity);
            memcpy(buffer, m.data(), *length);
            return 0;
        };
        return {this, send, receive};
    }
};
