// The library in one include: the command line as a library entry, connecting a chip, and the
// public operations. Each operation takes the connected loader first (the offline ones take
// their files) and reports through `zelkor::log`.
//
// Public operations so far: chip_id, detect_chip, dump_mem, elf2image, get_security_info,
// image_info, load_ram, merge_bin, read_mac, read_mem, reset_chip, run, version, write_mem.
// The flash, stub and NAND operations (attach_flash, erase_flash, erase_region, flash_id,
// read_flash, read_flash_sfdp, read_flash_status, read_nand_spare, run_stub, verify_flash,
// write_flash, write_flash_status, write_nand_spare) join them here as they are built.
#pragma once

#include "zelkor/cli.h"
#include "zelkor/connect.h"
#include "zelkor/errors.h"
#include "zelkor/logger.h"
#include "zelkor/ops.h"
#include "zelkor/ops_image.h"
#include "zelkor/port_discovery.h"
