// Fuzzes the Intel HEX reader; whatever it accepts must survive a write and a second read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_common.h"
#include "zelkor/intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace zelkor;
    fuzz::silence();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    image::IntelHex hex;
    try {
        hex = image::IntelHex::from_text(text);
    } catch (const image::HexRecordError&) {
        return 0;
    }
    const image::IntelHex again = image::IntelHex::from_text(hex.to_text(size % 2 ? 32 : 16));
    if (again.runs() != hex.runs() || again.start_linear != hex.start_linear ||
        again.start_segment != hex.start_segment)
        std::abort();
    return 0;
}
