// Who holds which worker lane while a sender serves a transfer: jobs on one lane run in the order
// handed over, and the sender waits only for its own jobs, by their numbers.
#pragma once

// A large file's pieces on a keyed session, sealed while the thread reads the next one and sends
// the one before: two jobs at a time, one file at a time. Nothing else of the sender's runs on a
// lane.
constexpr int SEALING_LANE = 0;
