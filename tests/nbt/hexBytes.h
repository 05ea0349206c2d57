// Byte strings written as hexadecimal text in the packet tests ("12 34 ..."; blanks and
// newlines are ignored, and 'text' puts the letters of text in as they are).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

inline std::vector<uint8_t> bytes(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == ' ' || c == '\n') {
            ++i;
        } else if (c == '\'') {
            size_t end = text.find('\'', i + 1);
            for (size_t j = i + 1; j < end; ++j) out.push_back(uint8_t(text[j]));
            i = end + 1;
        } else {
            out.push_back(uint8_t(strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}
