// The 64-byte network control block, in the layout of the NetBIOS standard.
#pragma once

#include <cstddef>
#include <cstdint>

// NetBIOS command codes; bit 7 asks for no-wait execution.
enum NcbCommand : uint8_t {
    NCB_CALL = 0x10,
    NCB_LISTEN = 0x11,
    NCB_HANG_UP = 0x12,
    NCB_SEND = 0x14,
    NCB_RECEIVE = 0x15,
    NCB_ADD_NAME = 0x30,
    NCB_DELETE_NAME = 0x31,
    NCB_RESET = 0x32,
    NCB_CANCEL = 0x35,
    NCB_NO_WAIT = 0x80,
};

// NetBIOS return codes that the program and its NetBIOS service use.
enum NcbReturnCode : uint8_t {
    NRC_GOOD = 0x00,
    NRC_BUFFER_LENGTH = 0x01,
    NRC_INVALID_COMMAND = 0x03,
    NRC_TIMED_OUT = 0x05,
    NRC_INCOMPLETE = 0x06,
    NRC_SESSION_NUMBER = 0x08,
    NRC_NO_RESOURCE = 0x09,
    NRC_SESSION_CLOSED = 0x0A,
    NRC_CANCELLED = 0x0B,
    NRC_DUPLICATE_NAME = 0x0D,
    NRC_NAME_TABLE_FULL = 0x0E,
    NRC_SESSION_REJECTED = 0x12,
    NRC_NO_ANSWER = 0x14,
    NRC_NAME_NOT_FOUND = 0x15,
    NRC_NAME_IN_USE = 0x16,
    NRC_SESSION_ABORTED = 0x18,
    NRC_INVALID_LANA = 0x23,
    NRC_CANNOT_CANCEL = 0x26,
    NRC_RESOURCES_UNAVAILABLE = 0x38,
    NRC_PENDING = 0xFF,
};

constexpr int NCB_NAME_SIZE = 16;

// Multi-byte fields are little-endian on this platform as on the original one.
// ncb_buffer is 32 bits wide as in the standard layout; it holds an address handle
// (see ncbAddress.h), because a pointer of this platform does not fit.
struct NCB {
    uint8_t ncb_command;
    uint8_t ncb_retcode;  // 0xFF while a no-wait command is pending; see ncbLoadRetcode
    uint8_t ncb_lsn;
    uint8_t ncb_num;
    uint32_t ncb_buffer;
    uint16_t ncb_length;
    uint8_t ncb_callname[NCB_NAME_SIZE];
    uint8_t ncb_name[NCB_NAME_SIZE];
    uint8_t ncb_rto;
    uint8_t ncb_sto;
    uint32_t ncb_post;
    uint8_t ncb_lana_num;
    uint8_t ncb_cmd_cplt;
    uint8_t ncb_reserve[14];
};

static_assert(sizeof(NCB) == 64);
static_assert(offsetof(NCB, ncb_command) == 0);
static_assert(offsetof(NCB, ncb_retcode) == 1);
static_assert(offsetof(NCB, ncb_lsn) == 2);
static_assert(offsetof(NCB, ncb_num) == 3);
static_assert(offsetof(NCB, ncb_buffer) == 4);
static_assert(offsetof(NCB, ncb_length) == 8);
static_assert(offsetof(NCB, ncb_callname) == 10);
static_assert(offsetof(NCB, ncb_name) == 26);
static_assert(offsetof(NCB, ncb_rto) == 42);
static_assert(offsetof(NCB, ncb_sto) == 43);
static_assert(offsetof(NCB, ncb_post) == 44);
static_assert(offsetof(NCB, ncb_lana_num) == 48);
static_assert(offsetof(NCB, ncb_cmd_cplt) == 49);
static_assert(offsetof(NCB, ncb_reserve) == 50);

// A POST routine: called by the NetBIOS service once a no-wait command has completed (return
// code stored), on the service's own thread, so it must be brief and thread-safe. ncb_post holds
// its address handle (see ncbAddress.h), which the service resolves when the command is
// handed over.
using NcbPost = void (*)(NCB* ncb);

// The return code of a pending no-wait command is completed by the NetBIOS service's own
// thread: it stores every other result field first and the return code last (release),
// and the program reads it afresh on every look (acquire).
uint8_t ncbLoadRetcode(const NCB* ncb);
void ncbStoreRetcode(NCB* ncb, uint8_t code);
