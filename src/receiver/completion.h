// A file's completion once its data is due: one routine that follows the file's plan, receives
// its data, says what came of it in its place and hands a whole file to the finishing ring.
#pragma once

#include "receiver/arrival.h"
#include "receiver/reception.h"

void completeArrival(Reception* r, Arrival* a);
// The data of every open file, in the order of their headers; after a stop the session ends
// there, and what is still open is not kept.
void completeOpenArrivals(Reception* r);
// A session that ended leaves no file half made.
void discardOpenArrivals(Reception* r);
