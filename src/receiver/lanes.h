// Who holds which worker lane while a receiver serves a transfer. Jobs on one lane run in the
// order handed over, and each user waits only for its own jobs, by their numbers; a job's wait
// still covers those handed over before it on its lane, so the users of lane 0 may wait for one
// another's earlier jobs there (which never wait for anything).
#pragma once

#include "platform/worker.h"

// The finishing ring: files are made, stamped and named on every lane in turn (files whose
// names may meet stay on one lane, in their order). It holds WORKER_QUEUE jobs a lane at most.
constexpr int FINISHING_LANES = WORKER_LANES;
// The next file's temporary file, made ahead in the directory kept open: one job at a time.
constexpr int SPARE_LANE = 0;
// A large file's pieces written behind, in the order they came: WRITE_BEHIND_BLOCKS jobs at a
// time, one file at a time.
constexpr int WRITE_BEHIND_LANE = 0;
// A large file's pieces on a keyed session, opened while the next one arrives: one job at a
// time, one file at a time; its pieces are written behind on WRITE_BEHIND_LANE once opened.
constexpr int OPENING_LANE = 1;
// A small file behind a large one, made and written while it waits for its turn: jobs in the
// order handed over, each waited for before its file is named.
constexpr int MAKING_LANE = 2;
