// The two web addresses that messages print. Change them here only.
#pragma once

namespace zelkor {

// The troubleshooting guide: connection failures, serial errors, a dead stub.
inline constexpr const char* TROUBLESHOOTING_URL = "https://zelkor.example.org/troubleshooting";
// The user documentation (merge-bin's HEX output note among others).
inline constexpr const char* DOCUMENTATION_URL = "https://zelkor.example.org/docs";

}  // namespace zelkor
