// What the fuzz targets of the receiver's session share: a sender's messages made from the
// input bytes, an output that says nothing, and a private target directory emptied after each
// input.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cmdline/text.h"
#include "io/transfer.h"
#include "netbios/ncb.h"
#include "protocol/digest.h"
#include "protocol/flow.h"
#include "protocol/message.h"
#include "protocol/plainAlias.h"
#include "receiver/receiverOptions.h"
#include "report/sessionOutput.h"
#include "sender/plainNames.h"

// The input as a reader that gives zeros once it is used up.
struct Bytes {
    const uint8_t* p;
    size_t left;
    // Callers build every choice from this, so an input that runs out in the middle of a message
    // still gives defined values. Loops over the input must watch left, since the zeros never end.
    uint8_t next() {
        if (left == 0) return 0;
        --left;
        return *p++;
    }
    // Gives fewer than n bytes when the input is short, so callers must use the size of what came
    // back and not the length they asked for.
    std::string take(size_t n) {
        n = n < left ? n : left;
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return s;
    }
};

inline std::string plainForm(const std::string& name) {
    bool fits = fitsPlainField(name) && name.find_first_of("\\:") == std::string::npos;
    return fits ? name : aliasOf(name, 1);
}

// A control message: plain fields for name in directory, with record placed behind them.
inline std::string controlMessage(const std::string& name, const std::string& directory, uint32_t size,
                           const ExtensionRecord* record) {
    std::string plainDirectory;
    // Each part of the directory is made plain on its own, so that the slashes between them stay.
    // A trailing slash adds no empty part, because the loop stops once at reaches the end.
    for (size_t at = 0; at < directory.size();) {
        size_t end = directory.find('/', at);
        if (end == std::string::npos) end = directory.size();
        if (!plainDirectory.empty()) plainDirectory += "/";
        plainDirectory += plainForm(directory.substr(at, end - at));
        at = end + 1;
    }
    // Only a file header's name is made plain. A header without a record keeps the raw name from
    // the input, and a probe or flush keeps its "..".
    std::string plainName = record && record->kind == EXT_FILE_HEADER ? plainForm(name) : name;
    std::vector<uint8_t> block(TRANSFER_BLOCK_SIZE);
    HeaderFields fields = {plainName.c_str(), plainDirectory.c_str(), size, 0x21, 0, 0x20};
    writeFileHeader(block.data(), fields);
    size_t length = TRANSFER_BLOCK_SIZE;
    if (record) {
        size_t used = 0;
        // The encoder is given the header's bytes as well as the record, so the header must be
        // complete in block before this call.
        if (encodeExtension(*record, {block.data(), sizeof(MessageHeader)},
                            block.data() + EXTENSION_OFFSET, block.size() - EXTENSION_OFFSET,
                            &used) == EXT_OK &&
            (record->features & FEATURE_FLOW))
            length = EXTENSION_OFFSET + used;
    }
    return std::string(reinterpret_cast<const char*>(block.data()), length);
}

// One message of the script, from the op byte on. With filler, a data message may also be of
// one byte repeated, up to a whole data block, so that large files need few input bytes.
inline std::string nextMessage(Bytes* in, bool filler = false) {
    // The low two bits choose the kind of message, and bits 4 and 8 vary it. For example, 0x0D is
    // a file header (1) whose data size comes from the input (4) and whose record is then left out
    // (8).
    uint8_t op = in->next();
    switch (op & 3) {
        case 0: {
            size_t length = in->next() | size_t(in->next()) << 8;
            return in->take(length);
        }
        case 1: {
            ExtensionRecord r = {};
            r.kind = EXT_FILE_HEADER;
            std::string name = in->take(in->next() % 16);
            std::string directory = in->take(in->next() % 24);
            // Eighteen bits, so at most 262143 bytes are announced.
            r.size = in->next() | uint64_t(in->next()) << 8 | uint64_t(in->next() & 3) << 16;
            r.features = in->next() | uint32_t(in->next() & 1) << 8;
            // From 1 to 40, never zero.
            r.window = uint16_t(1 + in->next() % 40);
            // With bit 4 the size runs from 512 to 512 + 255 * 16 = 4592.
            r.dataSize = (op & 4) ? 512 + in->next() * 16u : FLOW_DATA_SIZE;
            r.entry = uint8_t(in->next() % 3);
            // The owner can read and write whatever the input says; only the bits for group and
            // others vary.
            r.mode = 0600 | (in->next() & 077);
            r.modifiedSeconds = 1000000000;
            if (r.entry == ENTRY_TYPE_LINK) {
                std::string target = in->take(1 + in->next() % 16);
                r.linkTargetLength = uint16_t(target.size());
                memcpy(r.linkTarget, target.data(), target.size());
            }
            // Comes after the size was drawn, so the entry type does not shift how the later input
            // bytes are read.
            if (r.entry != ENTRY_TYPE_FILE) r.size = 0;
            r.nameLength = uint16_t(name.size());
            memcpy(r.name, name.data(), name.size());
            r.directoryLength = uint16_t(directory.size());
            memcpy(r.directory, directory.data(), directory.size());
            // The record is built even when it is not sent, so both forms use up the same input.
            bool plain = (op & 8) != 0;
            return controlMessage(name, directory, uint32_t(r.size), plain ? nullptr : &r);
        }
        case 2: {
            ExtensionRecord r = {};
            r.kind = (op & 4) ? EXT_PROBE : EXT_FLUSH;
            r.features = in->next() | uint32_t(in->next() & 1) << 8;
            r.window = FLOW_WINDOW;
            r.dataSize = FLOW_DATA_SIZE;
            // Bit 8 drops the record and sends a bare end of transfer, only as long as the header.
            if (op & 8) {
                std::vector<uint8_t> end(sizeof(MessageHeader));
                writeControlMessage(end.data(), END_OF_TRANSFER);
                return std::string(reinterpret_cast<const char*>(end.data()), end.size());
            }
            return controlMessage("..", "", 0, &r);
        }
        default: {
            // Four input bytes, op included, make up to a whole data block. Without filler, bit 8
            // means nothing here and the data comes from the input.
            if (filler && (op & 8)) {
                size_t length = (in->next() | size_t(in->next()) << 8) % (DATA_BLOCK_SIZE + 1);
                return std::string(length, char(in->next()));
            }
            size_t length = in->next() | size_t(in->next() & 0x7F) << 8;
            std::string data = in->take(length);
            if (op & 4) {
                // Taken over the bytes really there, so the digest matches even when the input ran
                // short.
                Digest d = digestOf(data.data(), data.size());
                data.append(reinterpret_cast<const char*>(d.bytes), DIGEST_SIZE);
            }
            return data;
        }
    }
}

inline void quiet(void*, int, const char*) {}
inline void quietText(void*, const char*) {}
inline bool noWait(void*) {
    return false;
}
inline int noRoom(void*) {
    return 0;
}
inline void noSize(void*, uint64_t) {}
inline void nothing(void*) {}
inline void noTotals(void*, const TransferTotals*) {}
inline void noExpectation(void*, long, uint64_t) {}
inline void noAttempt(void*, uint32_t, unsigned) {}

inline const std::string& targetDirectory() {
    // Made once, on the first call, and shared by all inputs of the process.
    static const std::string dir = [] {
        char pattern[] = "/tmp/skiflink-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) abort();
        return std::string(made);
    }();
    // Registered after dir is built, so it runs before dir is destroyed. rmdir removes only an
    // empty directory, which relies on emptyTarget having run after the last input.
    static const bool removedAtExit = atexit([] { rmdir(targetDirectory().c_str()); }) == 0;
    (void)removedAtExit;
    return dir;
}

// A message of the sender into the receiver's RECEIVE buffer; its NetBIOS return code.
inline uint8_t delivered(const std::string& m, uint8_t* buffer, uint16_t capacity,
                         uint16_t* length) {
    // A message that does not fit leaves buffer and length untouched; one of exactly capacity
    // bytes is delivered.
    if (m.size() > capacity) return NRC_INCOMPLETE;
    memcpy(buffer, m.data(), m.size());
    *length = uint16_t(m.size());
    return NRC_GOOD;
}

inline SessionOutput quietOutput() {
    return {nullptr, quiet,    quietText, noWait,        noRoom,  noSize,
            noSize,  nothing,  noTotals,  noExpectation, nothing, noAttempt};
}

// Each input starts from an empty target.
inline void emptyTarget(const std::string& dir) {
    // The directory itself stays for the next input. Links are removed as links, without touching
    // what they point to.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

// The receiver JACK taking from any sender into the private target, the other choices from
// the input's first byte.
inline ReceiverOptions receiverOptions(uint8_t bits) {
    // Bits 1, 2, 4 and 8 each set one choice and the higher bits are ignored. For example, 5
    // creates subdirectories but does not replace files.
    ReceiverOptions o = {"JACK_SKIFRCV", "*", "JACK", (bits & 1) != 0, (bits & 2) != 0,
                         true, false, {}};
    copyText(o.target.directory, sizeof o.target.directory, targetDirectory().c_str());
    o.target.createSubdirs = (bits & 4) != 0;
    o.target.replaceFiles = (bits & 8) != 0;
    // The target holds its own copies of these two flags, set from the outer ones so that both
    // places agree.
    o.target.hiddenFiles = o.hiddenFiles;
    o.target.systemFiles = o.systemFiles;
    return o;
}
