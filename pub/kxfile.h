// The generic 64-byte head that marks files of the system: the magic
// "KXFILE", a file type, the writer's release number, the local write time
// and a CRC-32 of the first 60 bytes.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define KXF_HEAD_SIZE 64
#define KXF_TYPE_FIRST 0x63000000u
#define KXF_TYPE_LAST 0x63000006u
#define KXF_TYPE_WALLET 0x63000006u
// "%04d-%02d-%02d %02d:%02d:%02d" and the NUL.
#define KXF_TIME_TEXT_SIZE 20

// Fills head (64 bytes) with the type, the library's release number and the
// current local time, then the CRC; returns the CRC.
ZQL_EXPORT udint4 kxf_build_head(udbyte *head, udint4 type);
// The type, the release number and the write time as text (text_out holds
// KXF_TIME_TEXT_SIZE bytes); any output may be null.
ZQL_EXPORT void kxf_resolve_head_info(const udbyte *head, udint4 *type_out, udint4 *version_out,
                                      char *text_out);
// 1 when the CRC matches, the magic is "KXFILE" and the stored type equals
// type and is valid.
ZQL_EXPORT sdint4 kxf_file_is_valid(const udbyte *head, udint4 type);
ZQL_EXPORT sdint4 kxf_file_type_is_valid(udint4 type);

ZQL_C_END

#ifdef __cplusplus
namespace kxf_internal {
// kxf_build_head at a given clock reading (seconds since 1970).
udint4 build_head_at(udbyte *head, udint4 type, sdint8 seconds);
}  // namespace kxf_internal
#endif
