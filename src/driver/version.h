// The program's version text, which is also the signature of every transfer message.
#pragma once

constexpr char VERSION_TEXT[] = "SKIFLINK Ver. 1.00";
constexpr char COPYRIGHT_TEXT[] = "SKIFLINK for Linux (C) 2026 The SKIFLINK developers";
