/* Type codes of the call interface: the C types an application binds
 * (RAZA_C_*), the SQL types it names (RAZA_*), and the C structures of the
 * date, time, numeric and interval C types. Compiles as C99 and as C++. */
#ifndef ZQL_CTYPES_H
#define ZQL_CTYPES_H

#include "zql/zql_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* C types. */
#define RAZA_C_NCHAR 0
#define RAZA_C_SSHORT 1
#define RAZA_C_USHORT 2
#define RAZA_C_SLONG 3
#define RAZA_C_ULONG 4
#define RAZA_C_FLOAT 5
#define RAZA_C_DOUBLE 6
#define RAZA_C_BIT 7
#define RAZA_C_STINYINT 8
#define RAZA_C_UTINYINT 9
#define RAZA_C_SBIGINT 10
#define RAZA_C_UBIGINT 11
#define RAZA_C_BINARY 12
#define RAZA_C_DATE 13
#define RAZA_C_TIME 14
#define RAZA_C_TIMESTAMP 15
#define RAZA_C_NUMERIC 16
#define RAZA_C_INTERVAL_YEAR 17
#define RAZA_C_INTERVAL_MONTH 18
#define RAZA_C_INTERVAL_DAY 19
#define RAZA_C_INTERVAL_HOUR 20
#define RAZA_C_INTERVAL_MINUTE 21
#define RAZA_C_INTERVAL_SECOND 22
#define RAZA_C_INTERVAL_YEAR_TO_MONTH 23
#define RAZA_C_INTERVAL_DAY_TO_HOUR 24
#define RAZA_C_INTERVAL_DAY_TO_MINUTE 25
#define RAZA_C_INTERVAL_DAY_TO_SECOND 26
#define RAZA_C_INTERVAL_HOUR_TO_MINUTE 27
#define RAZA_C_INTERVAL_HOUR_TO_SECOND 28
#define RAZA_C_INTERVAL_MINUTE_TO_SECOND 29
#define RAZA_C_DEFAULT 30
#define RAZA_C_CLASS 31
#define RAZA_C_RECORD 32
#define RAZA_C_ARRAY 33
#define RAZA_C_SARRAY 34
#define RAZA_C_LOB_HANDLE 999
#define RAZA_C_RSET 1000
#define RAZA_C_WCHAR 1001
#define RAZA_C_BFILE 1002
#define RAZA_C_CHAR 1003

/* Parameter types of a binding. */
#define RAZA_PARAM_INPUT 1
#define RAZA_PARAM_INPUT_OUTPUT 2
#define RAZA_PARAM_OUTPUT 4
#define RAZA_PARAM_INPUT_OUTPUT_STREAM 8
#define RAZA_PARAM_OUTPUT_STREAM 16

/* SQL types. */
#define RAZA_CHAR 1
#define RAZA_VARCHAR 2
#define RAZA_BIT 3
#define RAZA_TINYINT 5
#define RAZA_SMALLINT 6
#define RAZA_INT 7
#define RAZA_BIGINT 8
#define RAZA_DEC 9
#define RAZA_FLOAT 10
#define RAZA_DOUBLE 11
#define RAZA_BLOB 12
#define RAZA_BOOLEAN 13
#define RAZA_DATE 14
#define RAZA_TIME 15
#define RAZA_TIMESTAMP 16
#define RAZA_BINARY 17
#define RAZA_VARBINARY 18
#define RAZA_CLOB 19
#define RAZA_TIME_TZ 22
#define RAZA_TIMESTAMP_TZ 23
#define RAZA_CLASS 24
#define RAZA_RECORD 25
#define RAZA_ARRAY 26
#define RAZA_SARRAY 27
#define RAZA_ROWID 28
#define RAZA_INTERVAL_YEAR 100
#define RAZA_INTERVAL_MONTH 101
#define RAZA_INTERVAL_DAY 102
#define RAZA_INTERVAL_HOUR 103
#define RAZA_INTERVAL_MINUTE 104
#define RAZA_INTERVAL_SECOND 105
#define RAZA_INTERVAL_YEAR_TO_MONTH 106
#define RAZA_INTERVAL_DAY_TO_HOUR 107
#define RAZA_INTERVAL_DAY_TO_MINUTE 108
#define RAZA_INTERVAL_DAY_TO_SECOND 109
#define RAZA_INTERVAL_HOUR_TO_MINUTE 110
#define RAZA_INTERVAL_HOUR_TO_SECOND 111
#define RAZA_INTERVAL_MINUTE_TO_SECOND 112
#define RAZA_RSET 119
#define RAZA_BFILE 1000
#define RAZA_UNKNOWN_TYPE 54 /* a parameter not yet described */

/* Verbose types of the date/time and interval concise types. */
#define RAZA_DATETIME 50
#define RAZA_INTERVAL 51

/* C structures, little-endian, packed as the application lays them out. */
#pragma pack(push, 1)
typedef struct raza_date_struct {
  sdint2 year;
  udint2 month;
  udint2 day;
} raza_date_struct; /* 6 bytes */

typedef struct raza_time_struct {
  udint2 hour;
  udint2 minute;
  udint2 second;
} raza_time_struct; /* 6 bytes */

typedef struct raza_timestamp_struct {
  sdint2 year;
  udint2 month;
  udint2 day;
  udint2 hour;
  udint2 minute;
  udint2 second;
  udint4 fraction;       /* nanoseconds */
} raza_timestamp_struct; /* 16 bytes */

#define RAZA_MAX_NUMERIC_LEN 16
typedef struct raza_numeric_struct {
  udbyte precision;
  sdbyte scale;
  udbyte sign;                      /* 1 positive or zero, 0 negative */
  udbyte val[RAZA_MAX_NUMERIC_LEN]; /* |value| * 10^scale, little-endian */
} raza_numeric_struct;              /* 19 bytes */
#pragma pack(pop)

typedef struct raza_year_month_struct {
  udint4 year;
  udint4 month;
} raza_year_month_struct;

typedef struct raza_day_second_struct {
  udint4 day;
  udint4 hour;
  udint4 minute;
  udint4 second;
  udint4 fraction; /* nanoseconds */
} raza_day_second_struct;

/* Interval code: the C type less 16 (1 YEAR ... 13 MINUTE TO SECOND). */
typedef struct raza_interval_struct {
  sdint4 interval_type;
  sdint2 interval_sign; /* 1 negative */
  udint2 align_;
  union {
    raza_year_month_struct year_month;
    raza_day_second_struct day_second;
  } intval;
} raza_interval_struct; /* 28 bytes */

#ifdef __cplusplus
}
#endif

#endif
