// A file's completion once its data is due: one routine that follows the file's plan, receives
// its data, says what came of it in its place and hands a whole file to the finishing ring.
#pragma once

#include "receiver/arrival.h"
#include "receiver/reception.h"

void completeArrival(Reception* r, Arrival* a);
// The data of every open file, in the order of their headers; after a stop the session ends
// there, and what is still open is not kept.
void completeOpenArrivals(Reception* r);
// On credit, a small file behind a large one whose data is still to come: its one message, right
// behind its header (or read before its reply), into its temporary file now.
void takeBehind(Reception* r, Arrival* a);
// On credit, the marker that the oldest open file waited for (markerExpected): its claim and the
// word on it, or its data; then the files behind it that no longer wait, in turn. How its data
// came (whole also when none came): broken or stopped end the session.
DataOutcome takeMarker(Reception* r);
// On credit, the open files that no longer wait reported in turn, up to an accepted large one
// whose data is still to come.
void reportReady(Reception* r);
// A session that ended leaves no file half made.
void discardOpenArrivals(Reception* r);
