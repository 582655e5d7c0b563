// Firmware images: the common model, the application format of the newer chips and the oldest
// chip's three legacy formats.
#pragma once

#include "zelkor/image_app.h"
#include "zelkor/image_base.h"
#include "zelkor/image_legacy.h"
