// Partial files: what arrived of a large file when its transfer broke, kept in the file's
// directory to be resumed by the next transfer of the same file, and removed once it no longer
// serves (the source changed, the file arrived whole, or it was sent from the start).
#pragma once

#include <cstdint>

#include "protocol/digest.h"
#include "receiver/targetPrep.h"

// Below this much, every byte of which matched, nothing is kept: sending it again costs about
// half a second on a gigabit network.
constexpr uint64_t PARTIAL_KEPT_MIN = uint64_t(64) << 20;

// Makes the target's temporary file the partial file of its name: cut to the held bytes, open
// to its owner alone, its note written, named (in place of an older one). False, the file
// removed, when less is held than is kept or the file system cannot take the note.
bool keepPartialFile(TargetFile* target, const Offer& offer, uint64_t held, const Digest& last);

// The partial file of the offered file in the target's directory, held open, when its note
// says it is one of this very source (its name, size and stamp) and it holds a whole number of
// chunks short of the end: then *held says how much. Its bytes are not looked at: the note is
// no proof of them. A partial file of that name that is not is removed; one that another
// receiver holds is left alone.
bool findPartialFile(const TargetFile& target, const Offer& offer, TempFile* partial,
                     uint64_t* held);
// The partial file, of held bytes, takes the place of the target's temporary file, the data to
// go on at its end; a replacing file takes over the old one's owner and bits. False when it
// cannot: the partial file is removed and the target's temporary file stays.
bool resumeIntoPartialFile(TargetFile* target, TempFile* partial, uint64_t held);
// Removes the partial file of the target's name, if there is one.
void removePartialFile(const TargetFile& target);
