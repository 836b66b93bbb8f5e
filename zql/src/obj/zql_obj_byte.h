// The object value byte format: the form an object value has on the wire,
// inside class images and inside BLOBs. Little-endian and unaligned; every
// length word of a composite value counts the whole composite value.
//
// The writer turns a state-1 object into the format, each scalar field
// converted from its C type to its database form. The reader turns the
// format into a state-2 object, scalar fields kept in their database form,
// object-typed fields as nested objects, repeated classes shared. The
// reader checks every length and count against the data and the type and
// never reads past the data.
#pragma once

#include "base/kx_base.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/obj/zql_obj.h"

ZQL_C_BEGIN

// Levels of nested values the reader follows; one more is refused.
#define ZQL_OBJ_MAX_DEPTH ZQL_TYPE_MAX_DEPTH

// Writes o's value into buf of cap bytes from *pos, moving *pos past it:
// 70000, -70004 (a slot's C type does not fit its field), -70018 (cap too
// small), or a conversion's code. ctx is the conversion context of the
// scalar fields. A scalar type writes nothing.
sdint4 zql_comp_data_to_byte(udbyte *buf, udint4 cap, zone_info *ctx, const dhobj *o, udint4 *pos);
// The length of o's value as zql_comp_data_to_byte would write it, or a
// negative code (the scalar fields are converted to learn their lengths).
sdint4 zql_comp_data_byte_len(zone_info *ctx, const dhobj *o, udint4 *len_out);

// Reads a value of data (len bytes) into o, which is bound and in state 2
// (zql_obj_prepare_read): 70000, or -70002 (lengths, counts or nesting that
// disagree with the type or the data; a reference to no earlier class),
// -70003 (a class of kind 6, 7 or 8), -70017. After a failure the caller
// clears o (zql_clear_obj_val). *used_out, when given, the bytes read.
sdint4 zql_comp_data_from_byte(const udbyte *data, udint4 len, dhobj *o, udint4 *used_out);
// Gives o the slots and the packed run (or null) of an earlier object of
// the same type (a shared class value): o's slot array grows to n_slot when
// shorter and is marked borrowed, so releasing o leaves the values alone.
// 70000 or -70017.
sdint4 zql_assign_obj_val(udint4 n_slot, void **slots, const obj_val_pack *pack, dhobj *o);
// Clears o and sets state 2 and the time-zone word before a read.
void zql_obj_prepare_read(dhobj *o, sdint4 tz);

// A class image of o: u32 magic, u32 L, the compact description of o's
// type, the value. Written into buf of cap: the bytes, or a negative code
// (-70018 cap too small).
sdint4 zql_obj_to_cls_image(zone_info *ctx, const dhobj *o, udbyte *buf, udint4 cap);
// Reads a class image of o's type (or of one the adaptation test allows
// when adjust is set) into o: 70000, -70002 (no image or a bad value),
// -70004 (an image of another type not allowed), or a code of the reader.
sdint4 zql_obj_from_cls_image(const udbyte *data, udint4 len, dhobj *o, sdint4 adjust,
                              sdint4 code_page, sdint4 tz);

ZQL_C_END
