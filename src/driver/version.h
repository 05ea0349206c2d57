// The program's version text, which is also the signature of every transfer message.
#pragma once

#include "protocol/message.h"

constexpr const char* VERSION_TEXT = PROTOCOL_SIGNATURE;
constexpr char COPYRIGHT_TEXT[] = "SKIFLINK for Linux (C) 2026 The SKIFLINK developers";
