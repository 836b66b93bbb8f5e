// Check codes of the system file's pages. Two forms, chosen by
// PAGE_CHKSUM_POLICY and the page size: one CRC-32 at offset 24, or a CRC-32
// in the last word of every 4 KiB block, the displaced data words kept in a
// trailer before the page's last 8 bytes.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define INI_CHK_BLOCK 4096u
#define INI_CHK_SINGLE_OFF 24u

// 1 when the page's check codes are intact, 0 otherwise. A block whose code
// matches gets its displaced data word back, so that the caller sees the
// page as written. A zeroed single code, or a block that carries its data
// word instead of a code, counts as "not stamped" only while the system file
// is known to leave pages unchecked (ini_set_page_check_recorded (0)).
sdint4 ini_check_code(udbyte *page, udint4 size);

// Stamps the page's check codes in the form ini_check_code reads.
void ini_set_check_code(udbyte *page, udint4 size);

// The page check mode that the system file records (its byte at 516 of page
// 4): 0 pages are written without check codes, otherwise with them; -1 not
// known yet, read as "checked".
void ini_set_page_check_recorded(sdint4 mode);
sdint4 ini_get_page_check_recorded(void);

ZQL_C_END
