// The program's version.
#pragma once

namespace zelkor {

inline constexpr const char* VERSION = "5.3.1";

}  // namespace zelkor
