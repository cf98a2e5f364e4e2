// The forms a recording of the wire must not hold of a text: as typed, in
// UTF-16LE, and as LOGIN7 carries a password (each byte's halves swapped,
// then XOR 0xA5), which is no protection.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> WireForms(const std::string& text) {
    std::string utf16;
    for (const char c : text) {
        utf16 += c;
        utf16 += '\0';
    }
    std::string login7 = utf16;
    for (char& ch : login7) {
        const auto b = static_cast<unsigned char>(ch);
        ch = static_cast<char>(((b << 4 | b >> 4) & 0xFF) ^ 0xA5);
    }
    return {text, utf16, login7};
}

}  // namespace testsupport
