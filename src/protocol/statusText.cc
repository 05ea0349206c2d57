// Texts of the status codes, exactly as users and peers have always seen them.
#include "protocol/statusText.h"

namespace {

// Maps numeric outcomes to fixed texts by using the code as an index into one table. statusText
// cuts its code to a byte first, while replyText refuses larger numbers before it gets there, and
// entryReplyText replaces two of the texts for links and directories. The order of the table must
// therefore follow the values of StatusCode; entries 21 and 22 have no enumerator and hold their
// places so that 23 onwards stay aligned.
const char* const STATUS_TEXTS[] = {
    "Success",
    "File not found",
    "File exists",
    "File copied",
    "File replaced",
    "The subdirectory does not exist.",
    "The path specified does not exist.",
    "Unable to create subdirectory.",
    "Out of disk space.",
    "The name specified by the :TO parameter does not exist on the network.",
    "Severe error while sending a file.",
    "Severe error while receiving a file.",
    "The SKIFLINK_ID already  exists on the network.",
    "Out of memory.",
    "Unable to open the file on SENDER.",
    "Unable to get the file attributes.",
    "Unable to modify the file attributes.",
    "Could not read the file.",
    "Could not write to the file.",
    "Network access is denied.",
    "Invalid Parameter.",
    "Unknown Error Message",
    "Unknown Error Message",
    "Parameter TO: is invalid.",
    "Parameter TO: is too long. 8 characters maximum.",
    "Parameter FROM: is invalid.",
    "Parameter FROM: is too long. 8 characters maximum.",
    "Invalid adapter number.",
    "Unable to determine whether to SEND or RECEIVE.",
    "Parameters contain a mix of SEND and RECEIVE options.",
    "NETBIOS Call failed. TO:<name> is not on the network.",
    "NETBIOS Listen failed.",
    "NETBIOS Send failed.",
    "NETBIOS Receive failed.",
    "NETBIOS Cancel failed.",
    "NETBIOS Reset failed.  Make sure adapter is operational.",
    "NETBIOS Add Name failed.",
    "NETBIOS Delete Name failed.",
    "Environment variable SKIFLINK_ID not found.",
    "A Severe Error occured on this machine.",
    "A Severe Error occured on the remote machine.",
    "TO: Id is the same as FROM: Id.",
    "SKIFLINK.LOG problem",
    "Rejected - Hidden File",
    "Rejected - System File",
    "Failed communication attempt.",
    "SKIFLINK_ID is too long. 8 characters maximum.",
    "/T= parameter is invalid.",
    "Unable to open the file on RECEIVER.",
};

const char UNKNOWN_TEXT[] = "Unknown Error Message";

}  // namespace

const char* statusText(int code) {
    // Going through unsigned keeps a negative code inside the range: -1 becomes 255, which lies
    // beyond the last entry, 48, and gets the unknown text.
    unsigned index = unsigned(code) & 0xFF;
    if (index >= sizeof STATUS_TEXTS / sizeof STATUS_TEXTS[0]) return UNKNOWN_TEXT;
    return STATUS_TEXTS[index];
}

const char* replyText(uint32_t code) {
    // The range is tested before statusText can drop the high bits: 259 would otherwise become 3
    // and read "File copied", telling the user that a refused file had arrived.
    return code <= 0xFF ? statusText(int(code)) : UNKNOWN_TEXT;
}

const char* entryReplyText(bool link, uint32_t code) {
    // The whole number is compared, so 259 does not pass for 3 here either and falls through to
    // replyText.
    if (code == ST_FILE_COPIED) return link ? "Link made" : "Directory made";
    if (code == ST_FILE_REPLACED) return link ? "Link replaced" : "Directory present";
    return replyText(code);
}
