// When data is due, and what the open files hold.
#include "receiver/window.h"

#include <cstring>

bool dataDue(const Flow& flow, WindowEvent event, size_t open, uint64_t fileSize) {
    if (!compactMessages(flow)) return event != WindowEvent::flush;
    if (event != WindowEvent::header || onCredit(flow)) return true;
    // Without credit a header waits until the window is full: with flow.window 4, open 3 waits and
    // 4 does not, but a file above FLOW_LARGE_FILE never waits.
    return open >= flow.window || fileSize > FLOW_LARGE_FILE;
}

bool largeAhead(const Window& window, const Flow& flow) {
    return onCredit(flow) && window.open.size() > 1;
}

bool markerExpected(const Window& window, uint32_t fileNumber, uint64_t from) {
    // front() needs a file to be there, so an empty window expects no marker.
    if (window.open.empty()) return false;
    const Arrival& a = window.open.front();
    return a.plan.how == Completion::streamed && accepted(a.verdict) && a.number == fileNumber &&
           a.dataFrom == from;
}

// Names and directories compare byte for byte, so "A" and "a" differ; entries and refused files
// never match.
bool takenInWindow(const Window& window, const Offer& offer) {
    for (const Arrival& a : window.open)
        if (!a.entry && accepted(a.verdict) && strcmp(a.offer.name, offer.name) == 0 &&
            strcmp(a.offer.directory, offer.directory) == 0)
            return true;
    return false;
}

uint64_t bytesPromised(const Window& window) {
    uint64_t bytes = 0;
    for (const Arrival& a : window.open)
        if (accepted(a.verdict)) bytes += a.offer.status.fileSize;
    return bytes;
}
