// Layout checks shared by the formats that place flash-mapped segments on pages.
#pragma once

#include <deque>

#include "zelkor/image.h"

namespace zelkor::image {

// Fails when two consecutive flash-mapped segments start in the same page.
void check_flash_pages(const std::deque<ImageSegment>& flash, uint32_t page);

}  // namespace zelkor::image
