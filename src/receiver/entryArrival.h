// A link or directory that a header with FEATURE_ENTRIES offers: made at once, relative to
// directories opened without following links, with nothing to wait for.
#pragma once

#include <cstdint>

#include "protocol/extension.h"
#include "receiver/directoryStamps.h"
#include "receiver/targetPrep.h"

// Makes the entry of record (a link, with its target text as it is, or a directory) where
// offer names it and returns the reply: 3 made, 4 for a link that replaced a file or link of
// its name (/R) or a directory that was there already; or the refusal: 2 (the name exists,
// without /R), 7 (a directory that cannot be made there), 48 (names leading outside, a link
// where a directory is to be, a directory where a link is to be). A directory made or present
// is remembered in stamps for its stamp and mode at the end.
uint8_t makeEntry(TargetDirectory* directory, const Offer& offer, const ExtensionRecord& record,
                  bool filesOpen, DirectoryStamps* stamps);
