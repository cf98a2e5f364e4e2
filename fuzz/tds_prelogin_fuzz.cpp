// PRELOGIN bodies, as the connection checks them before answering, and the
// encryption it then negotiates under each server setting.
#include "emulator/tds.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const std::uint8_t client = emulator::tds::CheckPrelogin(quillfuzz::Bytes(data, size));
        for (const bool can : {false, true}) {
            for (const bool forced : {false, true}) {
                const auto choice = emulator::tds::NegotiateEncryption(client, can, forced);
                if (choice.answer > emulator::tds::kEncryptReq ||
                    (!can && choice.outcome != emulator::tds::Encryption::None)) {
                    __builtin_trap();
                }
            }
        }
    } catch (const emulator::tds::ProtocolError&) {
    }
    return 0;
}
