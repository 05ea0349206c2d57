// The process-wide settings record.
#include "cmdline/settings.h"

Settings settings;

void resetSettings() {
    settings = Settings{};
}
