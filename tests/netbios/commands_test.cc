// The NCBs that the command routines fill, seen by a stand-in for the NetBIOS service.
#include "netbios/commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "netbios/ncbAddress.h"
#include "netbios/submitTarget.h"

namespace {

// The command routines are run against a function put in nbSubmitTarget, so no NetBIOS service is
// needed. A routine fills an NCB and submits it, standIn copies it to seen and completes it from
// the answer variables, and the test then compares seen byte for byte with an NCB built by
// expected and putField. These variables are shared by the tests, so SetUp resets them before each
// one. The last test needs none of this and checks the handles that stand for pointers in
// ncb_buffer.
NCB seen;            // the NCB as it was handed over
uint8_t answerCode;  // what the stand-in completes it with
uint8_t answerLsn;
uint16_t answerLength;

uint8_t standIn(NCB* ncb) {
    // Copied before the answers go in: they overwrite ncb_lsn and ncb_length, which for a SEND are
    // inputs to be checked.
    seen = *ncb;
    ncb->ncb_lsn = answerLsn;
    ncb->ncb_length = answerLength;
    ncbStoreRetcode(ncb, answerCode);
    return answerCode;
}

class Commands : public ::testing::Test {
   protected:
    SubmitTarget saved = nullptr;
    void SetUp() override {
        saved = nbSubmitTarget;
        nbSubmitTarget = standIn;
        // A pattern that no expected NCB has, so a routine that submits nothing cannot pass on
        // leftover zeros.
        memset(&seen, 0xEE, sizeof seen);
        answerCode = NRC_GOOD;
        answerLsn = 0;
        answerLength = 0;
    }
    void TearDown() override { nbSubmitTarget = saved; }
};

NCB expected(uint8_t command, uint8_t adapter) {
    NCB e;
    // Zero throughout, so a field that a row does not name is thereby expected to be zero.
    memset(&e, 0, sizeof e);
    e.ncb_command = command;
    e.ncb_lana_num = adapter;
    return e;
}

// Copies n bytes without a terminating zero; what remains of the field keeps the zeros from
// expected.
void putField(uint8_t* field, const char* bytes, size_t n) {
    memcpy(field, bytes, n);
}

TEST_F(Commands, EachRoutineFillsExactlyItsFields) {
    // Static, so that the SEND lambdas can use it without a capture.
    static char data[8];
    uint8_t lsn;
    uint16_t length;
    NCB listen;
    struct Row {
        const char* what;
        std::function<void()> call;
        std::function<void(NCB*)> fields;
        bool buffer;  // ncb_buffer holds a handle of the data buffer
    } rows[] = {
        {"RESET", [] { nbReset(1, 2, 4); },
         [](NCB* e) {
             *e = expected(NCB_RESET, 1);
             putField(e->ncb_callname, "\x02\x04\x02", 3);
         },
         false},
        {"ADD NAME, 16 characters fill the field", [] { nbAddName(0, "ABCDEFGH_SKIFRCV"); },
         [](NCB* e) {
             *e = expected(NCB_ADD_NAME, 0);
             putField(e->ncb_name, "ABCDEFGH_SKIFRCV", 16);
         },
         false},
        {"DELETE NAME, a longer text is cut at 16", [] { nbDeleteName(0, "ABCDEFGH_SKIFRCVXYZ"); },
         [](NCB* e) {
             *e = expected(NCB_DELETE_NAME, 0);
             putField(e->ncb_name, "ABCDEFGH_SKIFRCV", 16);
         },
         false},
        {"CALL", [&] { nbCall(0, "ABCDEFGH_SKIFMT", "ABCD_SKIFRCV", &lsn); },
         [](NCB* e) {
             *e = expected(NCB_CALL, 0);
             putField(e->ncb_name, "ABCDEFGH_SKIFMT", 15);  // one zero byte left
             putField(e->ncb_callname, "ABCD_SKIFRCV", 12);
             // The caller passes no time limits: nbCall itself puts 40 in both fields, while the
             // LISTEN row expects them zero.
             e->ncb_rto = 40;
             e->ncb_sto = 40;
         },
         false},
        {"LISTEN no-wait for any caller", [&] { nbListenNoWait(1, "R_SKIFRCV", "*", &listen); },
         [](NCB* e) {
             *e = expected(NCB_LISTEN | NCB_NO_WAIT, 1);
             putField(e->ncb_name, "R_SKIFRCV", 9);
             putField(e->ncb_callname, "*", 1);
         },
         false},
        {"SEND", [] { nbSend(0, 3, data, 7); },
         [](NCB* e) {
             *e = expected(NCB_SEND, 0);
             e->ncb_lsn = 3;
             e->ncb_length = 7;
         },
         true},
        {"SEND no-wait", [] { nbSendNoWait(1, 2, data, 5); },
         [](NCB* e) {
             *e = expected(NCB_SEND | NCB_NO_WAIT, 1);
             e->ncb_lsn = 2;
             e->ncb_length = 5;
         },
         true},
        {"RECEIVE", [&] { nbReceive(0, 4, data, 8, &length); },
         [](NCB* e) {
             *e = expected(NCB_RECEIVE, 0);
             e->ncb_lsn = 4;
             // On submission the length is the room in the buffer, 8; the count received comes
             // back through the last argument.
             e->ncb_length = 8;
         },
         true},
        {"HANG UP", [] { nbHangUp(1, 5); },
         [](NCB* e) {
             *e = expected(NCB_HANG_UP, 1);
             e->ncb_lsn = 5;
         },
         false},
    };
    for (const Row& r : rows) {
        r.call();
        NCB e;
        r.fields(&e);
        // The handle's value cannot be known beforehand, so it is checked by mapping it back, then
        // copied into e to let the comparison cover the remaining bytes. Rows without a buffer
        // keep 0 here, so a stray handle fails.
        if (r.buffer) {
            EXPECT_EQ(data, ncbAddressTarget(seen.ncb_buffer)) << r.what;
            e.ncb_buffer = seen.ncb_buffer;
        }
        EXPECT_EQ(0, memcmp(&e, &seen, sizeof e)) << r.what;
    }
}

TEST_F(Commands, CancelNamesTheTargetNcb) {
    NCB target;
    // Only the address of target matters, so its contents are left unset.
    EXPECT_EQ(NRC_GOOD, nbCancel(0, &target));
    EXPECT_EQ(NCB_CANCEL, seen.ncb_command);
    EXPECT_EQ(&target, ncbAddressTarget(seen.ncb_buffer));
    NCB e = expected(NCB_CANCEL, 0);
    e.ncb_buffer = seen.ncb_buffer;
    EXPECT_EQ(0, memcmp(&e, &seen, sizeof e));
}

TEST_F(Commands, HandedBackValuesAreStoredWhateverTheCode) {
    answerCode = NRC_NO_ANSWER;
    answerLsn = 7;
    uint8_t lsn = 0;
    // The session number 7 reaches lsn although the call failed, so callers must go by the return
    // code and not by lsn.
    EXPECT_EQ(NRC_NO_ANSWER, nbCall(0, "A", "B", &lsn));
    EXPECT_EQ(7, lsn);

    answerCode = NRC_INCOMPLETE;
    answerLength = 20;
    uint16_t length = 0;
    char b[20];
    EXPECT_EQ(NRC_INCOMPLETE, nbReceive(0, 1, b, sizeof b, &length));
    EXPECT_EQ(20, length);

    answerCode = NRC_PENDING;
    NCB listen;
    EXPECT_EQ(NRC_PENDING, nbListenNoWait(0, "A", "*", &listen));
    // The code must be in the caller's own NCB as well as returned, since a no-wait command is
    // followed through that block.
    EXPECT_EQ(NRC_PENDING, ncbLoadRetcode(&listen));
}

TEST(NcbAddress, HandlesMapBackToTheirPointers) {
    int a, b;
    EXPECT_EQ(0u, ncbAddressOf(nullptr));
    EXPECT_EQ(nullptr, ncbAddressTarget(0));
    uint32_t ha = ncbAddressOf(&a);
    uint32_t hb = ncbAddressOf(&b);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(&a, ncbAddressTarget(ha));
    EXPECT_EQ(&b, ncbAddressTarget(hb));
    // A handle is forgotten once its slot is taken again, never mapped to another pointer.
    for (int i = 0; i < 200; ++i) ncbAddressOf(&b);
    // The 200 calls all pass the same pointer, so this holds only if a repeated pointer takes a
    // new slot each time. A handle is thus good for a limited number of later calls.
    EXPECT_EQ(nullptr, ncbAddressTarget(ha));
}

}  // namespace
