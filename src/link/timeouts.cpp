/*
 * Looks up the link's time limits and attempt counts in settings() at each call. They are
 * functions because global constants would read the configuration during static initialisation,
 * whose order across source files the language does not fix.
 */
#include "link/timeouts.h"

#include "zelkor/config.h"

namespace zelkor {

// Read from the configuration file once, at first use; settings() caches them.
double DEFAULT_TIMEOUT() { return settings().timeout; }
double CHIP_ERASE_TIMEOUT() { return settings().chip_erase_timeout; }
double MAX_TIMEOUT() { return settings().max_timeout; }
double SYNC_TIMEOUT() { return settings().sync_timeout; }
double MD5_TIMEOUT_PER_MB() { return settings().md5_timeout_per_mb; }
double ERASE_REGION_TIMEOUT_PER_MB() { return settings().erase_region_timeout_per_mb; }
double ERASE_WRITE_TIMEOUT_PER_MB() { return settings().erase_write_timeout_per_mb; }
double MEM_END_ROM_TIMEOUT() { return settings().mem_end_rom_timeout; }
double DEFAULT_SERIAL_WRITE_TIMEOUT() { return settings().serial_write_timeout; }
// No range check happens here; the caller gets the count that settings() holds.
int DEFAULT_CONNECT_ATTEMPTS() { return settings().connect_attempts; }
int WRITE_BLOCK_ATTEMPTS() { return settings().write_block_attempts; }
int DEFAULT_OPEN_PORT_ATTEMPTS() { return settings().open_port_attempts; }

}  // namespace zelkor
