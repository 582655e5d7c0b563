// Serial port discovery; the declarations are public (library callers list ports too).
#pragma once

#include "zelkor/port_discovery.h"
