// The pieces of the parameter view message: entry sizes and the text triple
// (three counted texts: u32 length and the bytes of the value in force, the
// session value and the file value).
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// 1 when the view lists parameter n: visible, not hidden, a test row only in
// test mode, CTL_PATH not on a DPC SP node.
sdint4 ini_msg_is_shown(sdint4 n);
// The size of one entry's values: 12 for an integer, 24 for a double, 12 plus
// the three text lengths for a text; for CTL_PATH 4 plus, per control-file
// path, twice its length, the file record's CTL_PATH length and 12.
udint4 ini_msg_len_calc_by_index(void *env, sdint4 n);
// The sum over the parameters shown of 2 plus the size of their values.
udint4 ini_msg_len_calc(void *env);
// Writes the triple of text parameter n at buf + pos (path, when given,
// stands for the value in force and the session value) and returns the
// position after it; pos itself, with nothing written, when the triple does
// not fit within cap bytes of buf.
udint4 ini_msg_build_string(void *env, sdint4 n, udint4 pos, udint4 cap, const char *path,
                            udbyte *buf);
// Reads a triple at buf + pos of a message of len bytes into three buffers of
// size bytes each (NUL-terminated): the position after it, or -128 when a
// length runs past the message or a text does not fit its buffer.
sdint4 ini_msg_parse_string(const udbyte *buf, udint4 len, udint4 pos, char *first, char *second,
                            char *third, udint4 size);

ZQL_C_END
