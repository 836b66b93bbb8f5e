// Class, collection and special types: class kinds by class id, the built-in
// spatial, point-cloud and SDO classes and their ids by name, BLOB and TEXT
// subtypes, the class hierarchy, array descriptors, the slot layout of a
// composite value's data area, and the three fixed descriptors of the
// object-table pseudo-columns.
#pragma once

#include "base/kx_base.h"
#include "dta/ntype.h"

ZQL_C_BEGIN

struct mem_heap;
struct rt_memobj;

// Small class ids name kinds of classes.
#define NTYPE_CLS_CURSOR 2
#define NTYPE_CLS_COLLECTION 4
#define NTYPE_CLS_HOOKED 5  // its super-class test asks hook slot 14
#define NTYPE_CLS_ANYTP 6
#define NTYPE_CLS_ANYDTS 8

// Built-in class ids: first spatial model, second model, point clouds, SDO.
#define NTYPE_CLS_GEO_FIRST 0x0E000064u
#define NTYPE_CLS_GEO_LAST 0x0E00006Fu
#define NTYPE_CLS_GEO2_FIRST 0x0E000071u
#define NTYPE_CLS_GEO2_GEOMETRY_LAST 0x0E000080u
#define NTYPE_CLS_GEO2_GEOGRAPHY 0x0E000081u
#define NTYPE_CLS_GEO2_LAST 0x0E000083u
#define NTYPE_CLS_PCPOINT 0x0E000087u
#define NTYPE_CLS_PCPATCH 0x0E000088u
#define NTYPE_CLS_SDO_GEOMETRY 0x0E00008Eu
#define NTYPE_CLS_SDOAGGRTYPE 0x0E000095u

#define NTYPE_EC_OUT_OF_MEMORY (-503)
#define NTYPE_EC_TOO_MANY_OBJECTS (-3524)

// What this layer reads of a class description's collection information.
typedef struct ntype_cltn_info {
  ntype *elem;      // element type
  udint4 kind;      // 1 VARRAY, 2 nested table, 3 index table
  udint8 max_size;  // of a VARRAY
  ntype *index;     // index type of an index table
} ntype_cltn_info;

// What this layer reads of a class description (desc of a CLASS, 119).
typedef struct ntype_cls_desc {
  const struct ntype_cls_desc *super;  // the super class, null at the top
  ntype super_type;                    // the super class's descriptor
  const char *name;
  const char *full_name;
  udint4 cls_id;
  udint4 sch_id;
  ntype_cltn_info *cltn;
} ntype_cls_desc;

// Nodes of a layout list (32 bytes) and the list.
typedef struct ntype_obj_node {
  udint8 slot;
  udint8 zero;
  struct ntype_obj_node *prev, *next;
} ntype_obj_node;

typedef struct ntype_obj_list {
  udint4 count;
  ntype_obj_node *first, *last;
} ntype_obj_list;

// ---- class kinds (1 or 0) ----
ZQL_EXPORT sdint4 ntype_is_cursor(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_collection(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_varray(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_nsttab(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_indtab(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_any_cltn(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_anytp(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_anydts(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_unsure_pltype(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_geo_cls(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_geo2_cls(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_geo2_geometry_cls(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_geo2_geography_cls(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_spatial_sdo_cls(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_spatial_sdoaggrtype_cls(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_pointcloud_pcpoint_cls(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_pointcloud_pcpatch_cls(const ntype *t);
// The same on class-typed BLOBs (code 12, prec 5, low 32 bits of cls_id).
ZQL_EXPORT sdint4 ntype_is_geo_blob(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_geo2_geometry_blob(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_geo2_geography_blob(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_spatial_sdo_blob(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_spatial_sdoaggrtype_blob(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_pointcloud_pcpoint_blob(const ntype *t);
ZQL_EXPORT sdint4 ntype_is_pointcloud_pcpatch_blob(const ntype *t);
ZQL_EXPORT sdint4 ntype_belong_collection(udint4 cls_id);
ZQL_EXPORT sdint4 ntype_is_same_class_blob(const ntype *cls, const ntype *blob);

// ---- class ids by name: the id, or -1 ----
ZQL_EXPORT sdint4 ntype_get_geo_clsid_by_name(const char *text);
ZQL_EXPORT sdint4 ntype_get_geo2_clsid_by_name(const char *text);
ZQL_EXPORT sdint4 ntype_get_pointcloud_clsid_by_name(const char *text);
ZQL_EXPORT sdint4 ntype_get_sdo_clsid_by_name(const char *text);

// ---- subtypes ----
ZQL_EXPORT sdint4 ntype_is_jsonb(const ntype *t, sdint4 which);
ZQL_EXPORT sdint4 ntype_is_xmltype(const ntype *t);

// ---- hierarchy ----
ZQL_EXPORT sdint4 ntype_cls_is_super_cls(void *session, const ntype_cls_desc *a,
                                         const ntype_cls_desc *b);
ZQL_EXPORT sdint4 ntype_get_super_class_level(const ntype *a, const ntype *b);

// ---- arrays ----
ZQL_EXPORT void ntype_set_array_ntype(ntype *arr, const ntype *element, udint2 n);
ZQL_EXPORT void ntype_get_array_element_ntype(const ntype *arr, ntype *out, sdint4 depth);
ZQL_EXPORT sdint4 ntype_get_array_dimension(const ntype *t);
ZQL_EXPORT sdint4 ntype_get_pltype_schid(const ntype *t);

// ---- composite data areas ----
// Lays out t from slot *slot; ARR and CLASS components go to obj_list,
// string-held ones to str_list, nodes from heap. 0, or -503 / -3524
// pushed under "ntype_get_obj_off".
ZQL_EXPORT sdint4 ntype_get_obj_off(void *session, const ntype *t, udint4 *slot,
                                    ntype_obj_list *obj_list, ntype_obj_list *str_list,
                                    struct mem_heap *heap);

// ---- pseudo-column descriptors ----
// Four descriptors: [0] VARBINARY(16), [1] VARBINARY(1024), [2] BLOB(0x8000),
// [3] ROWID(12).
ZQL_EXPORT extern ntype *global_ntype_objtab_tp;
// 0, or -503 when the block cannot be had (the descriptors stay the built-in
// ones).
ZQL_EXPORT sdint4 ntype_oid_rowinfo_type_init(void *memobj);
ZQL_EXPORT void nytpe_oid_rowinfo_type_deinit(void *memobj);
ZQL_EXPORT const ntype *ntype_get_oid_or_rowinfo_tp(sdint4 column, sdint4 wide);

ZQL_C_END
