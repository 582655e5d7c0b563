// The link's timeouts and attempt counts, read once from the configuration file at start-up.
#pragma once

namespace zelkor {

double DEFAULT_TIMEOUT();
double CHIP_ERASE_TIMEOUT();
double MAX_TIMEOUT();
double SYNC_TIMEOUT();
double MD5_TIMEOUT_PER_MB();
double ERASE_REGION_TIMEOUT_PER_MB();
double ERASE_WRITE_TIMEOUT_PER_MB();
double MEM_END_ROM_TIMEOUT();
double DEFAULT_SERIAL_WRITE_TIMEOUT();
int DEFAULT_CONNECT_ATTEMPTS();
int WRITE_BLOCK_ATTEMPTS();
int DEFAULT_OPEN_PORT_ATTEMPTS();

}  // namespace zelkor
