#include "link/timeouts.h"

namespace zelkor {

// Defaults until the configuration file is wired in.
double DEFAULT_TIMEOUT() { return 3; }
double CHIP_ERASE_TIMEOUT() { return 120; }
double MAX_TIMEOUT() { return 240; }
double SYNC_TIMEOUT() { return 0.1; }
double MD5_TIMEOUT_PER_MB() { return 8; }
double ERASE_REGION_TIMEOUT_PER_MB() { return 30; }
double ERASE_WRITE_TIMEOUT_PER_MB() { return 40; }
double MEM_END_ROM_TIMEOUT() { return 0.2; }
double DEFAULT_SERIAL_WRITE_TIMEOUT() { return 10; }
int DEFAULT_CONNECT_ATTEMPTS() { return 7; }
int WRITE_BLOCK_ATTEMPTS() { return 3; }
int DEFAULT_OPEN_PORT_ATTEMPTS() { return 1; }

}  // namespace zelkor
