// Checksums of stored records and pages.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define OS_CHECKSUM_BYTE_SUM 3  // plain sum of the unsigned bytes
#define OS_CHECKSUM_CRC16 4     // CRC-16/0xA001 from the last byte to the first, bit 31 set

// The checksum of len bytes; kinds other than 3 and 4 (and a null buffer
// with a length) give 0, which no kind-4 value can be.
ZQL_EXPORT udint4 os_file_gen_checksum(const void *buf, udint4 len, sdint4 kind);

// Type 1: CRC-32 over the first len - 8 bytes with the word at offset 24
// read as zero; any other type: CRC-32C over the same bytes.
ZQL_EXPORT udint4 os_file_gen_page_checksum(const void *page, sdint4 type, udint4 len);
// Type 1: CRC-32 of len bytes; any other type: CRC-32C.
ZQL_EXPORT udint4 os_file_gen_page_checksum_new(const void *block, sdint4 type, udint4 len);

ZQL_C_END
