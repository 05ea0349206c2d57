// The numbered outcomes of the whole system and their texts.
#pragma once

#include <cstdint>

enum StatusCode : uint8_t {
    ST_SUCCESS = 0,
    ST_FILE_NOT_FOUND = 1,
    ST_FILE_EXISTS = 2,
    ST_FILE_COPIED = 3,
    ST_FILE_REPLACED = 4,
    ST_SUBDIR_MISSING = 5,
    ST_PATH_MISSING = 6,
    ST_SUBDIR_NOT_CREATED = 7,
    ST_OUT_OF_DISK_SPACE = 8,
    ST_TO_NAME_UNKNOWN = 9,
    ST_SEVERE_SEND_ERROR = 10,
    ST_SEVERE_RECEIVE_ERROR = 11,
    ST_ID_EXISTS = 12,
    ST_OUT_OF_MEMORY = 13,
    ST_SENDER_OPEN_FAILED = 14,
    ST_ATTRIBUTES_UNKNOWN = 15,
    ST_ATTRIBUTES_NOT_SET = 16,
    ST_READ_FAILED = 17,
    ST_WRITE_FAILED = 18,
    ST_NETWORK_ACCESS_DENIED = 19,
    ST_INVALID_PARAMETER = 20,
    ST_TO_INVALID = 23,
    ST_TO_TOO_LONG = 24,
    ST_FROM_INVALID = 25,
    ST_FROM_TOO_LONG = 26,
    ST_INVALID_ADAPTER = 27,
    ST_ROLE_UNKNOWN = 28,
    ST_ROLE_MIX = 29,
    ST_CALL_FAILED = 30,
    ST_LISTEN_FAILED = 31,
    ST_SEND_FAILED = 32,
    ST_RECEIVE_FAILED = 33,
    ST_CANCEL_FAILED = 34,
    ST_RESET_FAILED = 35,
    ST_ADD_NAME_FAILED = 36,
    ST_DELETE_NAME_FAILED = 37,
    ST_ID_NOT_FOUND = 38,
    ST_SEVERE_LOCAL_ERROR = 39,
    ST_SEVERE_REMOTE_ERROR = 40,
    ST_SAME_ID = 41,
    ST_LOG_PROBLEM = 42,
    ST_REJECTED_HIDDEN = 43,
    ST_REJECTED_SYSTEM = 44,
    ST_COMMUNICATION_FAILED = 45,
    ST_ID_TOO_LONG = 46,
    ST_RETRY_INVALID = 47,
    ST_RECEIVER_OPEN_FAILED = 48,
};

// Only the low 8 bits of code count; codes without a text give "Unknown Error Message".
const char* statusText(int code);
// The text of a reply code read as a whole number: one beyond 0 to 255 has none of its own,
// whatever its low byte says, for it is taken as a refusal.
const char* replyText(uint32_t code);
// The text of the reply to a link (link true) or directory offered as an entry: 3 and 4 say
// what was made, other codes are refusals as for a file.
const char* entryReplyText(bool link, uint32_t code);
