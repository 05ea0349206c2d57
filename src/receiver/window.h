// The files open between their headers and their data, and the one rule that says when their
// data is due.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "protocol/flow.h"
#include "receiver/arrival.h"

// What the sender sent that may bring the open files' data.
enum class WindowEvent : uint8_t { header, flush, end };

// Whether the data of the open files follows now, after event (about a file of fileSize bytes
// that made `open` files open, for a header). With the flow bit, even with a window of one,
// the data comes at these points; without it, and on credit, every header's data follows at
// once.
bool dataDue(const Flow& flow, WindowEvent event, size_t open, uint64_t fileSize);

// The open files, oldest first.
struct Window {
    std::deque<Arrival> open;
};
// On credit, whether a large file ahead of the newest header still waits for its data: the
// newest is held in the window then, and is reported once the one ahead is.
bool largeAhead(const Window& window, const Flow& flow);
// On credit, whether a marker is the one the window waits for: the oldest open file's, an
// accepted large file whose data has not come, from where its data is to start.
bool markerExpected(const Window& window, uint32_t fileNumber, uint64_t from);
// A file that an open one in the window will write first exists for the one after it.
bool takenInWindow(const Window& window, const Offer& offer);
// What the open files whose data is still to come will take of the target's space.
uint64_t bytesPromised(const Window& window);
