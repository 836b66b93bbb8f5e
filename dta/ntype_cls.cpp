// Class, collection and special types.
#include "dta/ntype_cls.h"

#include <strings.h>

#include <cstring>

#include "dta/dta_hook.h"
#include "dta/dta_var.h"
#include "dta/ini_seam.h"
#include "knl/mem2_pool.h"
#include "knl/mem_heap.h"
#include "knl/rt_env.h"

namespace {

constexpr const char *kSource = "npar/ntype";

// The desc pointer has a different layout for classes, arrays and records, and
// ntype_set_array_ntype may even store a plain number in it, so the type must be known before this
// cast is used.
const ntype_cls_desc *cls_of(const ntype *t) {
  return static_cast<const ntype_cls_desc *>(t->desc);
}

// The class id of a CLASS descriptor, which must carry its description.
udint4 cls_id(const ntype *t) { return cls_of(t)->cls_id; }

// The type test must come first because only a CLASS keeps a class description in desc. A CLASS
// whose desc is still null has to be sorted out beforehand; ntype_is_unsure_pltype recognises it.
bool is_class_id(const ntype *t, udint4 id) { return t->type == NTYPE_CLASS && cls_id(t) == id; }

// Both bounds belong to the range, so the built-in families can be tested by their first and last
// id.
bool class_in(const ntype *t, udint4 lo, udint4 hi) {
  if (t->type != NTYPE_CLASS) return false;
  udint4 id = cls_id(t);
  return id >= lo && id <= hi;
}

bool is_class_blob(const ntype *t) {
  return t->type == NTYPE_BLOB && t->prec == NTYPE_PREC_BLOB_CLASS;
}

// A class-typed BLOB carries the id in its own descriptor, so unlike class_in this needs no class
// description. Equal bounds test for one single id.
bool blob_in(const ntype *t, udint4 lo, udint4 hi) {
  if (!is_class_blob(t)) return false;
  udint4 id = (udint4)t->cls_id;
  return id >= lo && id <= hi;
}

sdint4 b(bool v) { return v ? 1 : 0; }

bool cltn_kind(const ntype *t, udint4 kind) {
  if (!is_class_id(t, NTYPE_CLS_COLLECTION)) return false;
  const ntype_cltn_info *c = cls_of(t)->cltn;
  return c != nullptr && c->kind == kind;
}

struct named_id {
  const char *name;
  udint4 id;
};

// The ids run without a gap from NTYPE_CLS_GEO_FIRST to NTYPE_CLS_GEO_LAST, and the range tests
// rely on that. A new entry outside these bounds would be found by name but not be recognised by
// ntype_is_geo_cls.
constexpr named_id k_geo[] = {
    {"ST_GEOMETRY", 0x0E000064},       {"ST_POINT", 0x0E000065},
    {"ST_CURVE", 0x0E000066},          {"ST_LINESTRING", 0x0E000067},
    {"ST_SURFACE", 0x0E000068},        {"ST_POLYGON", 0x0E000069},
    {"ST_GEOMCOLLECTION", 0x0E00006A}, {"ST_MULTIPOINT", 0x0E00006B},
    {"ST_MULTICURVE", 0x0E00006C},     {"ST_MULTILINESTRING", 0x0E00006D},
    {"ST_MULTISURFACE", 0x0E00006E},   {"ST_MULTIPOLYGON", 0x0E00006F},
};

// Several names also occur in k_geo with other ids: ST_POINT is 0x0E000065 there and 0x0E000072
// here. The tables must therefore stay separate, and the caller chooses the spatial model by the
// lookup it calls.
constexpr named_id k_geo2[] = {
    {"ST_GEOMETRY", 0x0E000071},       {"ST_POINT", 0x0E000072},
    {"ST_LINESTRING", 0x0E000073},     {"ST_POLYGON", 0x0E000074},
    {"ST_MULTIPOINT", 0x0E000075},     {"ST_MULTILINESTRING", 0x0E000076},
    {"ST_MULTIPOLYGON", 0x0E000077},   {"ST_GEOMETRYCOLLECTION", 0x0E000078},
    {"ST_CIRCULARSTRING", 0x0E000079}, {"ST_COMPOUNDCURVE", 0x0E00007A},
    {"ST_CURVEPOLYGON", 0x0E00007B},   {"ST_MULTICURVE", 0x0E00007C},
    {"ST_MULTISURFACE", 0x0E00007D},   {"ST_POLYHEDRALSURFACE", 0x0E00007E},
    {"ST_TRIANGLE", 0x0E00007F},       {"ST_TIN", 0x0E000080},
    {"ST_GEOGRAPHY", 0x0E000081},      {"ST_BOX2D", 0x0E000082},
    {"ST_BOX3D", 0x0E000083},
};

constexpr named_id k_pointcloud[] = {{"PCPOINT", 0x0E000087}, {"PCPATCH", 0x0E000088}};

constexpr named_id k_sdo[] = {
    {"SDO_GEOMETRY", 0x0E00008E},        {"SDO_POINT_TYPE", 0x0E00008F},
    {"SDO_ELEM_INFO_ARRAY", 0x0E000090}, {"SDO_ORDINATE_ARRAY", 0x0E000091},
    {"SDO_GEOMETRY_ARRAY", 0x0E000092},  {"SDO_DIM_ELEMENT", 0x0E000093},
    {"SDO_DIM_ARRAY", 0x0E000094},       {"SDOAGGRTYPE", 0x0E000095},
};

// GLOBAL_STR_CASE_SENSITIVE is read again for every name compared.
template <size_t N>
sdint4 id_by_name(const named_id (&table)[N], const char *text) {
  // A null name is answered like an unknown one, with -1. The ids in the tables are below
  // 0x80000000, so as signed results they stay positive and cannot be mistaken for -1.
  if (text == nullptr) return -1;
  for (const named_id &e : table) {
    // Only the value 1 demands an exact match; with other values st_point finds ST_POINT as well.
    bool same = ini_get_value2(nullptr, INI_GLOBAL_STR_CASE_SENSITIVE) == 1
                    ? strcmp(text, e.name) == 0
                    : strcasecmp(text, e.name) == 0;
    if (same) return (sdint4)e.id;
  }
  return -1;
}

void push(void *session, sdint4 code, const char *loc) {
  kxerr_stk_push(static_cast<rt_env *>(session), code, loc, KXERR_TYPE_DEFAULT);
}

}  // namespace

// ---- class kinds ----

sdint4 ntype_is_cursor(const ntype *t) { return b(is_class_id(t, NTYPE_CLS_CURSOR)); }
sdint4 ntype_is_collection(const ntype *t) { return b(is_class_id(t, NTYPE_CLS_COLLECTION)); }
sdint4 ntype_is_varray(const ntype *t) { return b(cltn_kind(t, 1)); }
sdint4 ntype_is_nsttab(const ntype *t) { return b(cltn_kind(t, 2)); }
sdint4 ntype_is_indtab(const ntype *t) { return b(cltn_kind(t, 3)); }

// Unlike ntype_is_collection, this accepts a CLASS without a description and answers 0 for it. The
// collection matches when its element type is still NTYPE_UNKNOWN; missing collection information
// or a missing element also gives 0.
sdint4 ntype_is_any_cltn(const ntype *t) {
  if (t->type != NTYPE_CLASS || t->desc == nullptr || cls_id(t) != NTYPE_CLS_COLLECTION) return 0;
  const ntype_cltn_info *c = cls_of(t)->cltn;
  return b(c != nullptr && c->elem != nullptr && c->elem->type == NTYPE_UNKNOWN);
}

sdint4 ntype_is_anytp(const ntype *t) { return b(is_class_id(t, NTYPE_CLS_ANYTP)); }
sdint4 ntype_is_anydts(const ntype *t) { return b(is_class_id(t, NTYPE_CLS_ANYDTS)); }
sdint4 ntype_is_unsure_pltype(const ntype *t) {
  return b(t->type == NTYPE_CLASS && t->desc == nullptr);
}

sdint4 ntype_is_geo_cls(const ntype *t) {
  return b(class_in(t, NTYPE_CLS_GEO_FIRST, NTYPE_CLS_GEO_LAST));
}
// The range ends at the geography id, so the two box classes of k_geo2, 0x0E000082 and 0x0E000083,
// give 0 here.
sdint4 ntype_is_geo2_cls(const ntype *t) {
  return b(class_in(t, NTYPE_CLS_GEO2_FIRST, NTYPE_CLS_GEO2_GEOGRAPHY));
}
sdint4 ntype_is_geo2_geometry_cls(const ntype *t) {
  return b(class_in(t, NTYPE_CLS_GEO2_FIRST, NTYPE_CLS_GEO2_GEOMETRY_LAST));
}
sdint4 ntype_is_geo2_geography_cls(const ntype *t) {
  return b(is_class_id(t, NTYPE_CLS_GEO2_GEOGRAPHY));
}
sdint4 ntype_is_spatial_sdo_cls(const ntype *t) {
  return b(is_class_id(t, NTYPE_CLS_SDO_GEOMETRY));
}
sdint4 ntype_is_spatial_sdoaggrtype_cls(const ntype *t) {
  return b(is_class_id(t, NTYPE_CLS_SDOAGGRTYPE));
}
sdint4 ntype_is_pointcloud_pcpoint_cls(const ntype *t) {
  return b(is_class_id(t, NTYPE_CLS_PCPOINT));
}
sdint4 ntype_is_pointcloud_pcpatch_cls(const ntype *t) {
  return b(is_class_id(t, NTYPE_CLS_PCPATCH));
}

sdint4 ntype_is_geo_blob(const ntype *t) {
  return b(blob_in(t, NTYPE_CLS_GEO_FIRST, NTYPE_CLS_GEO_LAST));
}
sdint4 ntype_is_geo2_geometry_blob(const ntype *t) {
  return b(blob_in(t, NTYPE_CLS_GEO2_FIRST, NTYPE_CLS_GEO2_GEOMETRY_LAST));
}
sdint4 ntype_is_geo2_geography_blob(const ntype *t) {
  return b(blob_in(t, NTYPE_CLS_GEO2_GEOGRAPHY, NTYPE_CLS_GEO2_GEOGRAPHY));
}
sdint4 ntype_is_spatial_sdo_blob(const ntype *t) {
  return b(blob_in(t, NTYPE_CLS_SDO_GEOMETRY, NTYPE_CLS_SDO_GEOMETRY));
}
sdint4 ntype_is_spatial_sdoaggrtype_blob(const ntype *t) {
  return b(blob_in(t, NTYPE_CLS_SDOAGGRTYPE, NTYPE_CLS_SDOAGGRTYPE));
}
sdint4 ntype_is_pointcloud_pcpoint_blob(const ntype *t) {
  return b(blob_in(t, NTYPE_CLS_PCPOINT, NTYPE_CLS_PCPOINT));
}
sdint4 ntype_is_pointcloud_pcpatch_blob(const ntype *t) {
  return b(blob_in(t, NTYPE_CLS_PCPATCH, NTYPE_CLS_PCPATCH));
}

// The bounds are ids of k_geo2, from ST_POINT up to ST_GEOMETRYCOLLECTION; ST_GEOMETRY, one below,
// is left out. This has nothing to do with the class kind NTYPE_CLS_COLLECTION.
sdint4 ntype_belong_collection(udint4 id) { return b(id >= 0x0E000072u && id <= 0x0E000078u); }

// The arguments are not interchangeable: the first must be the CLASS and the second the BLOB. A
// caller that does not know which is which has to ask twice, as ntype_of_case does.
sdint4 ntype_is_same_class_blob(const ntype *cls, const ntype *blob) {
  return b(cls->type == NTYPE_CLASS && is_class_blob(blob) && blob->cls_id == cls_id(cls));
}

// ---- class ids by name ----

sdint4 ntype_get_geo_clsid_by_name(const char *text) { return id_by_name(k_geo, text); }
sdint4 ntype_get_geo2_clsid_by_name(const char *text) { return id_by_name(k_geo2, text); }
sdint4 ntype_get_pointcloud_clsid_by_name(const char *text) {
  return id_by_name(k_pointcloud, text);
}
sdint4 ntype_get_sdo_clsid_by_name(const char *text) { return id_by_name(k_sdo, text); }

// ---- subtypes ----

sdint4 ntype_is_jsonb(const ntype *t, sdint4 which) {
  if (t->type != NTYPE_BLOB) return 0;
  // 0 asks for JSONB alone, 1 for JSON alone, and other values accept either of them.
  switch (which) {
    case 0:
      return b(t->prec == NTYPE_PREC_BLOB_JSONB);
    case 1:
      return b(t->prec == NTYPE_PREC_BLOB_JSON);
    default:
      return b(t->prec == NTYPE_PREC_BLOB_JSONB || t->prec == NTYPE_PREC_BLOB_JSON);
  }
}

sdint4 ntype_is_xmltype(const ntype *t) {
  return b(t->type == NTYPE_TEXT && t->prec == NTYPE_PREC_XMLTYPE);
}

// ---- hierarchy ----

sdint4 ntype_cls_is_super_cls(void *session, const ntype_cls_desc *a, const ntype_cls_desc *b2) {
  // A hooked class is not looked up in the chain of super classes. It counts as super class of
  // every id from 0x0E000000 up, which takes in the built-in spatial classes, while a collection
  // must qualify through the hook and other ids fail.
  if (a->cls_id == NTYPE_CLS_HOOKED) {
    if (b2->cls_id > 0x0DFFFFFFu) return 1;
    if (b2->cls_id != NTYPE_CLS_COLLECTION) return 0;
    // Slot 14 is called without a test: the host fills it before classes of
    // these ids are tested.
    auto prop =
        reinterpret_cast<dta_hook_class_property_fn>(global_dta_hook.slot[DTA_HOOK_CLASS_PROPERTY]);
    // The second property is asked for only if the first is not -1. Only its low 16 bits count, so
    // a returned 0xFFFF and a returned -1 both match.
    return b((sdint4)prop(session, b2, 4) != -1 && (udint2)prop(session, b2, 6) == 0xFFFF);
  }
  // The walk begins above b2, so a class is not its own super class here. It goes by class id
  // rather than by address, and the chain has to end in a null super.
  for (const ntype_cls_desc *s = b2->super; s != nullptr; s = s->super)
    if (s->cls_id == a->cls_id) return 1;
  return 0;
}

// The arguments stand the other way round from ntype_cls_is_super_cls: a is the lower class and b2
// the ancestor looked for. The walk follows the super_type descriptors and counts steps. With C
// under B under A, asking for C and A passes B at level 1 and returns 2; 0 means no relation.
sdint4 ntype_get_super_class_level(const ntype *a, const ntype *b2) {
  auto usable = [](const ntype *t) {
    return (t->type == NTYPE_CLASS || is_class_blob(t)) && t->desc != nullptr;
  };
  if (!usable(a) || !usable(b2)) return 0;
  const udint4 want = cls_of(b2)->cls_id;
  const ntype_cls_desc *c = cls_of(a);
  for (sdint4 level = 1;; level++) {
    const ntype *st = &c->super_type;
    if (st->type != NTYPE_CLASS || st->desc == nullptr) return 0;
    const ntype_cls_desc *s = cls_of(st);
    // The match is tested before the check for a self-naming class, so such a class can still be
    // found as an ancestor before it ends the walk.
    if (s->cls_id == want) return level;
    // A class that names itself as its own super class ends the walk.
    if (s->super_type.type == NTYPE_CLASS && s->super_type.desc != nullptr &&
        cls_of(&s->super_type)->cls_id == s->cls_id)
      return 0;
    c = s;
  }
}

// ---- arrays ----

void ntype_set_array_ntype(ntype *arr, const ntype *element, udint2 n) {
  arr->type = NTYPE_ARR;
  arr->len = n;
  // The array's own prec holds the element's type code, which leaves desc as the only place for
  // the element's length and precision.
  arr->prec = element->type;
  if (element->type == NTYPE_CLASS) {
    // The class description is shared with the element, not copied, so it must outlive the array
    // descriptor.
    arr->desc = element->desc;
  } else {
    // Length goes into the upper and precision into the lower 16 bits: length 20 with precision 2
    // gives 0x00140002. Such a desc is a number and not an address, so the descriptor must not be
    // passed to functions that follow desc to an ntype_arr_desc, such as
    // ntype_get_array_dimension. A length of 0x8000 or more makes the value negative, so only its
    // low 32 bits are meaningful.
    sdint4 packed = (sdint4)(((udint4)element->len << 16) | element->prec);
    arr->desc = reinterpret_cast<void *>((intptr_t)packed);
  }
}

// Depth 1, or anything lower, gives the direct element, and each further level steps into the
// element's own description. For an array of arrays of INT, depth 1 yields the inner array and
// depth 2 the INT. The caller must know that the nesting is deep enough, since no level is
// checked.
void ntype_get_array_element_ntype(const ntype *arr, ntype *out, sdint4 depth) {
  const ntype_arr_desc *d = static_cast<const ntype_arr_desc *>(arr->desc);
  while (depth > 1) {
    d = static_cast<const ntype_arr_desc *>(d->elem.desc);
    depth--;
  }
  *out = d->elem;
}

// A CLASS counts as one dimension, also at the bottom of an array: an array of arrays of a CLASS
// gives 3, while an array of INT gives 1. Null and scalar types give 0.
sdint4 ntype_get_array_dimension(const ntype *t) {
  if (t == nullptr) return 0;
  if (t->type == NTYPE_CLASS) return 1;
  if (t->type != NTYPE_ARR && t->type != NTYPE_SARR) return 0;
  sdint4 n = 1;
  const ntype *e = t;
  // An array level without a description ends the count with the levels seen so far.
  while (e->desc != nullptr) {
    e = &static_cast<const ntype_arr_desc *>(e->desc)->elem;
    if (e->type == NTYPE_CLASS) return n + 1;
    if (e->type != NTYPE_ARR && e->type != NTYPE_SARR) break;
    n++;
  }
  return n;
}

// Classes, arrays and records each keep the schema id in a structure of their own, so the type
// decides how desc is read. A null descriptor, a null desc or another type gives -1.
sdint4 ntype_get_pltype_schid(const ntype *t) {
  if (t == nullptr || t->desc == nullptr) return -1;
  switch (t->type) {
    case NTYPE_CLASS:
      return (sdint4)cls_of(t)->sch_id;
    case NTYPE_ARR:
    case NTYPE_SARR:
      return (sdint4) static_cast<const ntype_arr_desc *>(t->desc)->sch_id;
    case NTYPE_RECORD:
      return (sdint4) static_cast<const ntype_rec_desc *>(t->desc)->sch_id;
    default:
      return -1;
  }
}

// ---- composite data areas ----

namespace {

// The limit holds for each list by itself and is tested before allocating: with a limit of 100 the
// hundredth node still goes in and the next is refused. Nodes belong to the heap and are not freed
// here. Either failure leaves the list as it was, because linking starts only once the node
// exists.
sdint4 append(void *session, ntype_obj_list *list, udint4 slot, mem_heap *heap) {
  if ((sdint4)list->count >= ini_get_value2(session, INI_NTYPE_MAX_OBJ_NUM)) {
    push(session, NTYPE_EC_TOO_MANY_OBJECTS, "ntype_get_obj_off");
    return NTYPE_EC_TOO_MANY_OBJECTS;
  }
  auto *n = static_cast<ntype_obj_node *>(
      mem_heap_alloc_low(session, heap, sizeof(ntype_obj_node), 0, kSource, __LINE__));
  if (n == nullptr) return NTYPE_EC_OUT_OF_MEMORY;
  n->slot = slot;
  n->zero = 0;
  n->prev = list->last;
  n->next = nullptr;
  if (list->last != nullptr)
    list->last->next = n;
  else
    list->first = n;
  list->last = n;
  list->count++;
  return 0;
}

}  // namespace

// Walks the type recursively and moves *slot past each component: one slot for an ARR or CLASS,
// ten for a string-held type, ntype_get_length for the rest. A record of CLASS, string, CLASS
// starting at 0 puts 0 and 11 on obj_list and 1 on str_list, and ends at 12. The caller sets the
// start slot and prepares both lists; after an error they keep what was already added.
sdint4 ntype_get_obj_off(void *session, const ntype *t, udint4 *slot, ntype_obj_list *obj_list,
                         ntype_obj_list *str_list, mem_heap *heap) {
  static const char *const kFn = "ntype_get_obj_off";
  if (mem_heap_mem_overflow(heap)) {
    push(session, NTYPE_EC_OUT_OF_MEMORY, kFn);
    return NTYPE_EC_OUT_OF_MEMORY;
  }
  switch (t->type) {
    case NTYPE_SARR: {
      const auto *d = static_cast<const ntype_arr_desc *>(t->desc);
      // The element is laid out again for every position because each one occupies slots of its
      // own. Three records with two CLASS fields each thus add six nodes. A missing description
      // takes no slots.
      for (udint4 i = 0; d != nullptr && i < d->n_elems; i++) {
        sdint4 rc = ntype_get_obj_off(session, &d->elem, slot, obj_list, str_list, heap);
        // Every level of nesting pushes the code again on the way out, so a deep failure leaves
        // several entries on the error stack.
        if (rc < 0) {
          push(session, rc, kFn);
          return rc;
        }
      }
      return 0;
    }
    case NTYPE_RECORD: {
      const auto *d = static_cast<const ntype_rec_desc *>(t->desc);
      for (const ntype_fld *f = d ? d->first : nullptr; f != nullptr; f = f->next) {
        sdint4 rc = ntype_get_obj_off(session, &f->type, slot, obj_list, str_list, heap);
        if (rc < 0) {
          push(session, rc, kFn);
          return rc;
        }
      }
      return 0;
    }
    // The walk does not descend into these: whatever they contain, they take a single slot and one
    // node.
    case NTYPE_ARR:
    case NTYPE_CLASS: {
      sdint4 rc = append(session, obj_list, *slot, heap);
      if (rc < 0) return rc;
      *slot += 1;
      return 0;
    }
    default:
      // The range test guards the flag array, which is indexed by type code; codes beyond it are
      // sized by ntype_get_length.
      if (t->type < NTYPE_N_CODES && ntype_represent_nstr_flag_arr[t->type] != 0) {
        sdint4 rc = append(session, str_list, *slot, heap);
        if (rc < 0) return rc;
        *slot += 10;
        return 0;
      }
      *slot += (udint4)ntype_get_length(t);
      return 0;
  }
}

// ---- pseudo-column descriptors ----

namespace {

// Clearing the whole block first matters because fresh memory has no defined content and only type
// and len are set below.
void fill_objtab(ntype *tp) {
  memset(tp, 0, 4 * sizeof(ntype));
  tp[0].type = NTYPE_VARBINARY;
  tp[0].len = 16;
  tp[1].type = NTYPE_VARBINARY;
  tp[1].len = 1024;
  tp[2].type = NTYPE_BLOB;
  tp[2].len = 0x8000;
  tp[3].type = NTYPE_ROWID;
  tp[3].len = 12;
}

// The answer before the block is made (or when it could not be): the same
// four descriptors.
ntype g_builtin_objtab[4] = {
    {NTYPE_VARBINARY, 16, 0, 0, nullptr, nullptr, 0},
    {NTYPE_VARBINARY, 1024, 0, 0, nullptr, nullptr, 0},
    {NTYPE_BLOB, 0x8000, 0, 0, nullptr, nullptr, 0},
    {NTYPE_ROWID, 12, 0, 0, nullptr, nullptr, 0},
};

}  // namespace

static_assert(sizeof(ntype) * 4 == 128, "four descriptors in 128 bytes");

// This pointer is usable from program start because it begins at the static array. Comparing with
// that array's address tells whether the block came from mem_malloc_ex and may be freed.
ntype *global_ntype_objtab_tp = g_builtin_objtab;

// The new block is filled before it replaces the current one, so a failed allocation changes
// nothing. Calling this again frees the earlier block.
sdint4 ntype_oid_rowinfo_type_init(void *memobj) {
  auto *tp = static_cast<ntype *>(mem_malloc_ex(memobj, 4 * sizeof(ntype), kSource, __LINE__));
  if (tp == nullptr) return NTYPE_EC_OUT_OF_MEMORY;
  fill_objtab(tp);
  if (global_ntype_objtab_tp != g_builtin_objtab) mem_free(memobj, global_ntype_objtab_tp);
  global_ntype_objtab_tp = tp;
  return 0;
}

// Going back to the static descriptors keeps lookups working afterwards, and a second call finds
// nothing to free.
void nytpe_oid_rowinfo_type_deinit(void *memobj) {
  if (global_ntype_objtab_tp != g_builtin_objtab) mem_free(memobj, global_ntype_objtab_tp);
  global_ntype_objtab_tp = g_builtin_objtab;
}

// The result points into the current block, so it must not be kept across a call that replaces or
// releases that block.
const ntype *ntype_get_oid_or_rowinfo_tp(sdint4 column, sdint4 wide) {
  const ntype *tp = global_ntype_objtab_tp;
  // Only the low 16 bits select the column, so 65521 is treated as -15. Just column -14 looks at
  // wide; columns other than -14 and -15 get the ROWID descriptor.
  switch ((sdint2)column) {
    case -15:
      return &tp[2];
    case -14:
      return wide != 0 ? &tp[1] : &tp[0];
    default:
      return &tp[3];
  }
}
