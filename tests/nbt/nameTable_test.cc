// The local name table, what it answers to other nodes, and which LISTEN a call completes.
#include "nbt/nameTable.h"

#include <gtest/gtest.h>

#include <cstring>

#include "nbt/listenQueue.h"
#include "nbt/sessionPacket.h"

namespace {

struct Name {
    uint8_t b[NB_NAME_SIZE] = {};
    // Copies at most NB_NAME_SIZE bytes and leaves the rest zero, the padding the table itself
    // uses. A text of full length gets no terminator.
    explicit Name(const char* text) { memcpy(b, text, strnlen(text, NB_NAME_SIZE)); }
};

NameTable tableWith(std::initializer_list<std::pair<const char*, uint8_t>> names) {
    NameTable t = {};
    t.limit = NAME_TABLE_MAX;
    for (auto [text, state] : names) {
        int slot;
        // EXPECT, because the ASSERT macros need a function that returns void. Reserving leaves
        // the name in NAME_REGISTERING, so the wanted state is written over it afterwards.
        EXPECT_EQ(NRC_GOOD, reserveName(&t, Name(text).b, &slot));
        t.state[slot] = state;
    }
    return t;
}

TEST(NameTable, ReservingNames) {
    NameTable t = {};
    t.limit = 2;
    int slot;
    EXPECT_EQ(NRC_GOOD, reserveName(&t, Name("A").b, &slot));
    EXPECT_EQ(NAME_REGISTERING, t.state[slot]);
    // A reserved name already blocks a second reservation, as the next check shows, but it doesn't
    // count as owned until its registration is done.
    EXPECT_FALSE(ownsName(t, Name("A").b));
    EXPECT_EQ(NRC_DUPLICATE_NAME, reserveName(&t, Name("A").b, &slot));
    EXPECT_EQ(NRC_GOOD, reserveName(&t, Name("B").b, &slot));
    EXPECT_EQ(NRC_NAME_TABLE_FULL, reserveName(&t, Name("C").b, &slot));
    // Freeing a slot is just a change of state, and it makes room under the limit of 2 again.
    t.state[findName(t, Name("A").b)] = NAME_FREE;
    EXPECT_EQ(NRC_GOOD, reserveName(&t, Name("C").b, &slot));
}

// Names held by the name server are refreshed halfway through the TTL it granted, again an
// eighth of the TTL later while no answer comes, and never when the server holds none.
TEST(NameTable, RefreshesBeforeTheGrantedTtlRunsOut) {
    // LOCAL and NEW are owned but never granted by a server, so each -1 below also shows that
    // neither of them is picked.
    NameTable t = tableWith({{"HELD", NAME_OWNED}, {"LOCAL", NAME_OWNED}, {"NEW", NAME_OWNED}});
    int held = findName(t, Name("HELD").b);
    noteGranted(&t, held, 80, 1000);  // refresh due at 41 s, retries 10 s apart
    EXPECT_EQ(-1, takeDueRefresh(&t, 40999, 1));
    // The last argument is the transaction id of the refresh being sent. refreshFor uses it to
    // find the slot an answer belongs to, and an unknown id gives -1.
    EXPECT_EQ(held, takeDueRefresh(&t, 41000, 7));
    EXPECT_EQ(held, refreshFor(t, 7));
    EXPECT_EQ(-1, refreshFor(t, 8));
    EXPECT_EQ(-1, takeDueRefresh(&t, 50999, 8));  // the first refresh is still unanswered
    EXPECT_EQ(held, takeDueRefresh(&t, 51000, 8));
    // Half of 80 s counted from 52000 ms is 92000 ms. The grant time is what counts, not the time
    // of the earlier refresh.
    noteGranted(&t, held, 80, 52000);  // answered: the next one halfway through the new TTL
    EXPECT_EQ(-1, takeDueRefresh(&t, 91999, 9));
    EXPECT_EQ(held, takeDueRefresh(&t, 92000, 9));

    // A name given up, or taken again, is no longer refreshed.
    t.state[held] = NAME_FREE;
    EXPECT_EQ(-1, takeDueRefresh(&t, 200000, 10));
    // Id 9 belonged to the last refresh of HELD. A late answer must not reach a name that has been
    // given up.
    EXPECT_EQ(-1, refreshFor(t, 9));
    int slot;
    ASSERT_EQ(NRC_GOOD, reserveName(&t, Name("AGAIN").b, &slot));
    t.state[slot] = NAME_OWNED;
    // The time is far beyond the old schedule, so a new name that inherited it from a freed slot
    // would show up here.
    EXPECT_EQ(-1, takeDueRefresh(&t, 200000, 11));
}

TEST(NameTable, FindsNamesAsNameServersPadThem) {
    NameTable t = tableWith({{"JOE_SKIFRCV", NAME_OWNED}});
    uint8_t blanks[NB_NAME_SIZE];
    // Eleven letters, four blanks and a zero as the last byte: the form a name server sends. The
    // exact search misses it and the padded search finds the slot.
    memcpy(blanks, "JOE_SKIFRCV    \0", NB_NAME_SIZE);
    EXPECT_EQ(-1, findName(t, blanks));
    EXPECT_EQ(findName(t, Name("JOE_SKIFRCV").b), findPaddedName(t, blanks));
    // One letter short: padding may differ, but the names themselves must be equal, so a prefix is
    // no match.
    EXPECT_EQ(-1, findPaddedName(t, Name("JOE_SKIFRC").b));
}

NamePacket incoming(uint8_t opcode, uint8_t flags, const char* name) {
    NamePacket p = {};
    p.transactionId = 0x4321;
    p.opcode = opcode;
    p.nmFlags = flags;
    memcpy(p.name, Name(name).b, NB_NAME_SIZE);
    p.hasQuestion = true;
    p.questionType = RR_TYPE_NB;
    return p;
}

TEST(NameTable, AnswersQueriesAndDefendsOnlyNamesItOwns) {
    NameTable t = tableWith({{"OURS", NAME_OWNED}, {"COMING", NAME_REGISTERING}});
    const uint32_t own = 0x7F000002;
    // Flags and rcode matter only where answered is true. RD is copied from the query and B is
    // not. A registration without RD is an overwrite demand, to which the node says nothing, while
    // one with RD is refused with NAME_RCODE_ACT_ERR.
    struct Row {
        const char* what;
        NamePacket in;
        bool answered;
        uint8_t opcode;
        uint8_t flags;
        uint8_t rcode;
    } rows[] = {
        {"query for our name", incoming(NAME_OP_QUERY, NM_RD | NM_B, "OURS"), true, NAME_OP_QUERY,
         NM_AA | NM_RD, NAME_RCODE_OK},
        {"unicast query without RD", incoming(NAME_OP_QUERY, 0, "OURS"), true, NAME_OP_QUERY, NM_AA,
         NAME_RCODE_OK},
        {"registration of our name", incoming(NAME_OP_REGISTRATION, NM_RD | NM_B, "OURS"), true,
         NAME_OP_REGISTRATION, NM_AA | NM_RD | NM_RA, NAME_RCODE_ACT_ERR},
        {"overwrite demand", incoming(NAME_OP_REGISTRATION, NM_B, "OURS"), false, 0, 0, 0},
        {"release of our name", incoming(NAME_OP_RELEASE, NM_B, "OURS"), false, 0, 0, 0},
        {"query for another name", incoming(NAME_OP_QUERY, NM_RD | NM_B, "THEIRS"), false, 0, 0, 0},
        {"query for a name not yet ours", incoming(NAME_OP_QUERY, NM_RD | NM_B, "COMING"), false, 0,
         0, 0},
        {"registration of a name not yet ours",
         incoming(NAME_OP_REGISTRATION, NM_RD | NM_B, "COMING"), false, 0, 0, 0},
    };
    for (const Row& r : rows) {
        NamePacket out;
        ASSERT_EQ(r.answered, answerNamePacket(t, "", own, r.in, &out)) << r.what;
        // Without an answer there is nothing in out to compare.
        if (!r.answered) continue;
        EXPECT_TRUE(out.response) << r.what;
        EXPECT_EQ(0x4321, out.transactionId) << r.what;
        EXPECT_EQ(r.opcode, out.opcode) << r.what;
        EXPECT_EQ(r.flags, out.nmFlags) << r.what;
        EXPECT_EQ(r.rcode, out.rcode) << r.what;
        EXPECT_FALSE(out.hasQuestion) << r.what;
        EXPECT_EQ(0, memcmp(Name("OURS").b, out.name, NB_NAME_SIZE)) << r.what;
        EXPECT_EQ(own, out.address) << r.what;
    }
}

TEST(NameTable, StaysSilentToResponsesOtherScopesAndStatusRequests) {
    NameTable t = tableWith({{"OURS", NAME_OWNED}});
    NamePacket out;
    // A response must not be answered, even for an owned name, or two nodes could keep replying to
    // each other.
    NamePacket reply = incoming(NAME_OP_QUERY, NM_AA, "OURS");
    reply.response = true;
    EXPECT_FALSE(answerNamePacket(t, "", 1, reply, &out));
    NamePacket scoped = incoming(NAME_OP_QUERY, NM_RD | NM_B, "OURS");
    strcpy(scoped.scope, "LAN");
    EXPECT_FALSE(answerNamePacket(t, "", 1, scoped, &out));
    EXPECT_TRUE(answerNamePacket(t, "lan", 1, scoped, &out));  // scopes compare without case
    NamePacket status = incoming(NAME_OP_QUERY, 0, "OURS");
    status.questionType = RR_TYPE_NBSTAT;
    EXPECT_FALSE(answerNamePacket(t, "", 1, status, &out));
}

TEST(ListenQueue, SessionRequestCompletesTheFirstMatchingListenOrIsRefused) {
    NameTable names = tableWith({{"RCV", NAME_OWNED}, {"OTHER", NAME_OWNED}});
    NCB forAlpha = {}, forAny = {};
    memcpy(forAlpha.ncb_name, "RCV", 3);
    memcpy(forAlpha.ncb_callname, "ALPHA", 5);
    memcpy(forAny.ncb_name, "RCV", 3);
    forAny.ncb_callname[0] = '*';
    // In both, the LISTEN for ALPHA sits at index 0 and the one for any caller at index 1; the
    // expected index in the rows is this position.
    ListenQueue onlyAlpha = {}, both = {};
    ASSERT_EQ(NRC_GOOD, addListen(&onlyAlpha, 4, &forAlpha));
    ASSERT_EQ(NRC_GOOD, addListen(&both, 4, &forAlpha));
    ASSERT_EQ(NRC_GOOD, addListen(&both, 4, &forAny));
    ListenQueue none = {};
    struct Row {
        const char* what;
        const ListenQueue* q;
        const char* called;
        const char* calling;
        int index;
        // Three refusals for three cases: the called name is not owned, it is owned but has no
        // LISTEN, or its LISTENs name other callers. ALPHA2 falls in the last case because whole
        // names are compared, not prefixes.
        uint8_t refusal;
    } rows[] = {
        {"named caller", &onlyAlpha, "RCV", "ALPHA", 0, 0},
        {"other caller", &onlyAlpha, "RCV", "BETA", -1, REFUSE_NOT_LISTENING_FOR_CALLING},
        {"caller with a longer name", &onlyAlpha, "RCV", "ALPHA2", -1,
         REFUSE_NOT_LISTENING_FOR_CALLING},
        {"other caller, any-caller LISTEN behind", &both, "RCV", "BETA", 1, 0},
        {"named caller first", &both, "RCV", "ALPHA", 0, 0},
        {"owned name nobody listens on", &both, "OTHER", "ALPHA", -1,
         REFUSE_NOT_LISTENING_ON_CALLED},
        {"no LISTEN at all", &none, "RCV", "ALPHA", -1, REFUSE_NOT_LISTENING_ON_CALLED},
        {"name not ours", &both, "NOBODY", "ALPHA", -1, REFUSE_CALLED_NOT_PRESENT},
    };
    for (const Row& r : rows) {
        uint8_t refusal = 0;
        EXPECT_EQ(r.index,
                  matchSessionRequest(names, *r.q, Name(r.called).b, Name(r.calling).b, &refusal))
            << r.what;
        // The refusal code has a meaning only when no LISTEN matched.
        if (r.index < 0) {
            EXPECT_EQ(r.refusal, refusal) << r.what;
        }
    }
}

// The post routine gets nothing but the NCB, so it leaves its result in a global for the test to
// read.
NCB* posted = nullptr;
void notePost(NCB* ncb) {
    posted = ncb;
}

TEST(ListenQueue, ACompletedListenIsPostedAfterItsReturnCode) {
    NCB a = {};
    ListenQueue q = {};
    ASSERT_EQ(NRC_GOOD, addListen(&q, 1, &a, notePost));
    ncbStoreRetcode(&a, NRC_PENDING);
    completeListen(q.items[0], NRC_GOOD);
    EXPECT_EQ(&a, posted);
    EXPECT_EQ(NRC_GOOD, ncbLoadRetcode(&a));
    // A null post routine is allowed: the return code is still stored and no call is made.
    completeListen(PendingListen{&a, nullptr, {}, {}}, NRC_CANCELLED);  // without a routine
    EXPECT_EQ(NRC_CANCELLED, ncbLoadRetcode(&a));
}

TEST(ListenQueue, LimitAndRemoval) {
    NCB a = {}, b = {};
    ListenQueue q = {};
    EXPECT_EQ(NRC_GOOD, addListen(&q, 1, &a));
    EXPECT_EQ(NRC_NO_RESOURCE, addListen(&q, 1, &b));
    // The refused LISTEN must not have entered the queue, so there is nothing to remove for it,
    // and the first one stays until the next line takes it out.
    EXPECT_FALSE(removeListen(&q, &b));
    EXPECT_TRUE(removeListen(&q, &a));
    EXPECT_EQ(0, q.count);
}

}  // namespace
