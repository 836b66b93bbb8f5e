// Database type codes, the client type descriptor and the descriptor type
// fields, and the result codes the helpers of the call interface return.
// Database type codes are a second numbering beside the RAZA_* SQL codes:
// CHAR is 0 here and RAZA_CHAR 1; 119 is CLASS here and RAZA_RSET there.
#pragma once

#include "base/kx_base.h"
#include "base/kx_cp_id.h"
#include "zql/src/core/zql_codes.h"
#include "zql/zql_ctypes.h"

ZQL_C_BEGIN

// Database type codes.
#define DT_CHAR 0
#define DT_VARCHAR2 1
#define DT_VARCHAR 2
#define DT_BIT 3
#define DT_TINYINT 5
#define DT_SMALLINT 6
#define DT_INT 7
#define DT_BIGINT 8
#define DT_DEC 9
#define DT_FLOAT 10
#define DT_DOUBLE 11
#define DT_BLOB 12
#define DT_BOOLEAN 13
#define DT_DATE 14
#define DT_TIME 15
#define DT_DATETIME 16
#define DT_BINARY 17
#define DT_VARBINARY 18
#define DT_CLOB 19
#define DT_INTERVAL_YM 20
#define DT_INTERVAL_DT 21
#define DT_TIME_TZ 22
#define DT_DATETIME_TZ 23
#define DT_DATETIME2 26     // TIMESTAMP with nanoseconds
#define DT_DATETIME2_TZ 27  // TIMESTAMP WITH TIME ZONE with nanoseconds
#define DT_ROWID 28
#define DT_UNKNOWN 54
#define DT_ARRAY 117
#define DT_CLASS 119
#define DT_CURSOR 120
#define DT_RECORD 121
#define DT_SARRAY 122

// A BFILE column: type 2 (VARCHAR) of length 512 and scale 6.
#define DT_BFILE_LEN 512
#define DT_BFILE_SCALE 6
// A BLOB of scale 5 carries an object value.
#define DT_BLOB_OBJ_SCALE 5

// Interval kinds in bits 8..15 of an interval column's scale.
#define ITV_KIND_YEAR 0
#define ITV_KIND_YEAR_TO_MONTH 1
#define ITV_KIND_MONTH 2
#define ITV_KIND_DAY 3
#define ITV_KIND_DAY_TO_HOUR 4
#define ITV_KIND_DAY_TO_MINUTE 5
#define ITV_KIND_DAY_TO_SECOND 6
#define ITV_KIND_HOUR 7
#define ITV_KIND_HOUR_TO_MINUTE 8
#define ITV_KIND_HOUR_TO_SECOND 9
#define ITV_KIND_MINUTE 10
#define ITV_KIND_MINUTE_TO_SECOND 11
#define ITV_KIND_SECOND 12

// Client type descriptor: what a column or parameter is in the database.
typedef struct dtype {
  sdint4 type;   // database type code
  sdint4 len;    // length or precision
  sdint4 scale;  // scale; intervals: lead precision * 16 + kind * 256 + fraction precision
  void *comp;    // composite description of object types, owned by the record that holds it
} dtype;

// The type fields of a descriptor record, in the order applications read them.
typedef struct desc_type {
  sdint2 verbose_type;
  sdint2 concise_type;  // a C type in application records, an SQL type in parameter records
  sdint2 precision;
  sdint2 scale;
  sdint2 datetime_code;
  sdint8 length;
  sdint8 octet_length;
  sdint4 interval_precision;
} desc_type;

ZQL_C_END
