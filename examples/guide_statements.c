/* The statements guide's worked example (docs/guide/statements.md): a small
 * stock table filled and read through every statement call an application
 * needs. Each step prints one line; any failure prints the diagnostic
 * records and ends the program with 1.
 *
 *   zql_guide_statements 127.0.0.1:5236 [user [password]]
 *
 * Public headers only, strict C99, POSIX threads for the cancel and threads
 * steps. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zql/zql.h"

/* ---- errors ------------------------------------------------------------ */

/* Every diagnostic record of a handle: code and text. */
static void show_diag(sdint2 type, dhandle h) {
  /* Records are numbered from 1. Their count is not asked for: the first number that yields no
     record ends the loop. */
  sdint2 i;
  for (i = 1;; i++) {
    sdint4 code = 0;
    sdbyte text[512];
    if (!DSQL_SUCCEEDED(zql_get_diag_rec(type, h, i, &code, text, sizeof text, NULL))) break;
    fprintf(stderr, "  [%d] %s\n", (int)code, (const char *)text);
  }
}

/* Ends the program when rc is not a success. */
static void check(DPRETURN rc, sdint2 type, dhandle h, const char *what) {
  /* Results that are neither success nor failure, such as DSQL_NO_DATA or DSQL_NEED_DATA, have to
     be handled by the caller first. The exit below ends the whole process, also when a worker
     thread gets here. */
  if (DSQL_SUCCEEDED(rc)) return;
  fprintf(stderr, "%s failed with %d\n", what, (int)rc);
  show_diag(type, h);
  exit(1);
}
/* The call is evaluated once, and its source text becomes the label of the failure message.
   CHECK_STMT(st, rc) therefore reports just "rc". */
#define CHECK_STMT(st, call) check((call), DSQL_HANDLE_STMT, (st), #call)
#define CHECK_CON(con, call) check((call), DSQL_HANDLE_DBC, (con), #call)

/* Set in main before a thread is started and only read afterwards, so the workers share them
   without a lock. */
static const char *g_server, *g_user, *g_pwd;

/* Returns a logged-in connection, which the caller must log out and free. */
static dhcon *connect_new(dhenv *env) {
  dhcon *con = NULL;
  if (zql_alloc_con(env, &con) != DSQL_SUCCESS) exit(1);
  CHECK_CON(
      con, zql_login(con, (const sdbyte *)g_server, (const sdbyte *)g_user, (const sdbyte *)g_pwd));
  return con;
}

/* The SQL text doubles as the label, so a failure message shows the statement that caused it. */
static void run(dhstmt *st, const char *sql) {
  check(zql_exec_direct(st, (const sdbyte *)sql), DSQL_HANDLE_STMT, st, sql);
}

/* The single number a query answers. */
static sdint8 scalar(dhstmt *st, const char *sql) {
  sdint8 v = -1;
  slength ind = 0;
  run(st, sql);
  CHECK_STMT(st, zql_bind_col(st, 1, RAZA_C_SBIGINT, &v, sizeof v, &ind));
  CHECK_STMT(st, zql_fetch(st, NULL));
  /* The cursor is closed and the column unbound before returning, because v and ind are locals: a
     later fetch on the same statement would otherwise write into a dead stack frame. */
  zql_close_cursor(st);
  zql_unbind_columns(st);
  return v;
}

/* ---- prepare and bind each common type ---------------------------------- */

static void insert_one(dhstmt *st) {
  /* The variables below are bound by address and read when the statement is executed, not when it
     is bound. They must stay alive until the last zql_exec, and changing them between two
     executions changes the row that is inserted. */
  sdint4 id = 1;
  char name[21] = "bolt M6";
  char price[16] = "0.35"; /* DEC(10,2) as text: exact */
  double weight = 4.25;
  raza_date_struct added = {2026, 12, 1};
  raza_timestamp_struct seen = {2026, 12, 24, 18, 30, 5, 500000000};
  slength id_ind = 0, name_ind = DSQL_NTS, price_ind = DSQL_NTS, weight_ind = 0;
  /* Date and time structures are bound with their size as length. */
  slength added_ind = sizeof added, seen_ind = sizeof seen;

  CHECK_STMT(st, zql_prepare(st, (const sdbyte *)"INSERT INTO stock(id, name, price, weight, "
                                                 "added, seen) VALUES (?, ?, ?, ?, ?, ?)"));
  CHECK_STMT(st, zql_bind_param(st, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 10, 0, &id,
                                sizeof id, &id_ind));
  /* The column takes 20 characters and the buffer has 21 bytes, one for the NUL. DSQL_NTS has the
     length taken from that NUL, so a new name needs no new indicator. */
  CHECK_STMT(st, zql_bind_param(st, 2, RAZA_PARAM_INPUT, RAZA_C_CHAR, RAZA_VARCHAR, 20, 0, name,
                                sizeof name, &name_ind));
  CHECK_STMT(st, zql_bind_param(st, 3, RAZA_PARAM_INPUT, RAZA_C_CHAR, RAZA_DEC, 10, 2, price,
                                sizeof price, &price_ind));
  CHECK_STMT(st, zql_bind_param(st, 4, RAZA_PARAM_INPUT, RAZA_C_DOUBLE, RAZA_DOUBLE, 15, 0, &weight,
                                sizeof weight, &weight_ind));
  CHECK_STMT(st, zql_bind_param(st, 5, RAZA_PARAM_INPUT, RAZA_C_DATE, RAZA_DATE, 10, 0, &added,
                                sizeof added, &added_ind));
  CHECK_STMT(st, zql_bind_param(st, 6, RAZA_PARAM_INPUT, RAZA_C_TIMESTAMP, RAZA_TIMESTAMP, 26, 6,
                                &seen, sizeof seen, &seen_ind));
  CHECK_STMT(st, zql_exec(st));
  /* The same statement again with other values: bindings stay. */
  id = 2;
  /* Both copies fit their buffers, and the DSQL_NTS indicators still hold for the new lengths. The
     added date is left alone, so row 2 repeats 2026-12-01 from row 1. */
  strcpy(name, "nut M6");
  strcpy(price, "0.10");
  /* NULL: the indicator, whatever the buffer holds. */
  weight_ind = DSQL_NULL_DATA;
  seen_ind = DSQL_NULL_DATA;
  CHECK_STMT(st, zql_exec(st));
  /* The bound variables disappear on return while the statement is used again by the next step, so
     the bindings must go first. */
  CHECK_STMT(st, zql_unbind_params(st));
  printf("%-10s 2 rows\n", "bind");
}

/* ---- arrays of parameters ------------------------------------------------ */

#define ROWS 5
static void insert_array(dhstmt *st) {
  sdint4 ids[ROWS];
  char names[ROWS][21];
  slength id_ind[ROWS], name_ind[ROWS];
  udint2 status[ROWS];
  ulength done = 0;
  int i;
  for (i = 0; i < ROWS; i++) {
    /* Gives ids 10 to 14 with the names "washer 1" to "washer 5", clear of the ids 1 and 2
       inserted before. */
    ids[i] = 10 + i;
    snprintf(names[i], sizeof names[i], "washer %d", i + 1);
    id_ind[i] = 0;
    name_ind[i] = DSQL_NTS;
  }
  /* Index 3 is the row with id 13. Its name is stored as NULL although names[3] holds "washer 4". */
  name_ind[3] = DSQL_NULL_DATA; /* one NULL in the array */
  CHECK_STMT(st, zql_prepare(st, (const sdbyte *)"INSERT INTO stock(id, name) VALUES (?, ?)"));
  /* Column-wise arrays: one array a parameter, ROWS rows of each. */
  CHECK_STMT(st, zql_set_stmt_attr(st, RAZA_ATTR_PARAMSET_SIZE, (dpointer)(uintptr_t)ROWS, 0));
  /* The execution writes one status for each row into this array and the number of rows handled
     into done, so the array needs at least ROWS elements. */
  CHECK_STMT(st, zql_set_stmt_attr(st, RAZA_ATTR_PARAM_STATUS_PTR, status, 0));
  CHECK_STMT(st, zql_set_stmt_attr(st, RAZA_ATTR_PARAMS_PROCESSED_PTR, &done, 0));
  CHECK_STMT(st, zql_bind_param(st, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 10, 0, ids,
                                sizeof ids[0], id_ind));
  /* The element size is also the distance from one row's value to the next: names are 21 bytes
     apart, so the third starts at byte 42. The indicators form a parallel array with one entry a
     row. */
  CHECK_STMT(st, zql_bind_param(st, 2, RAZA_PARAM_INPUT, RAZA_C_CHAR, RAZA_VARCHAR, 20, 0, names,
                                sizeof names[0], name_ind));
  CHECK_STMT(st, zql_exec(st));
  printf("%-10s %lu rows processed, status of row 1: %u\n", "array", (unsigned long)done,
         (unsigned)status[0]);
  /* Back to single rows for the statement's next uses. */
  CHECK_STMT(st, zql_set_stmt_attr(st, RAZA_ATTR_PARAMSET_SIZE, (dpointer)(uintptr_t)1, 0));
  /* Both pointers lead to locals of this function. Left in place, a later execution would write
     its status and count into dead stack memory. */
  CHECK_STMT(st, zql_set_stmt_attr(st, RAZA_ATTR_PARAM_STATUS_PTR, NULL, 0));
  CHECK_STMT(st, zql_set_stmt_attr(st, RAZA_ATTR_PARAMS_PROCESSED_PTR, NULL, 0));
  CHECK_STMT(st, zql_unbind_params(st));
}

/* ---- data at execution --------------------------------------------------- */

static void insert_at_exec(dhstmt *st) {
  sdint4 id = 20;
  slength id_ind = 0;
  /* A length/indicator of -100 or below (or -2): the value comes later. */
  slength note_ind = -100;
  /* Only the address of token matters here; its value is not used. With several late parameters, a
     different address for each would tell them apart. */
  int token = 2; /* what zql_param_data gives back: the bound buffer */
  dpointer asked = NULL;
  DPRETURN rc;
  int pieces = 0;
  CHECK_STMT(st, zql_prepare(st, (const sdbyte *)"INSERT INTO stock(id, name, note) "
                                                 "VALUES (?, 'manual', ?)"));
  CHECK_STMT(st, zql_bind_param(st, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 10, 0, &id,
                                sizeof id, &id_ind));
  CHECK_STMT(st, zql_bind_param(st, 2, RAZA_PARAM_INPUT, RAZA_C_CHAR, RAZA_CLOB, 0, 0, &token, 0,
                                &note_ind));
  /* Does not insert yet: the late parameter makes it return DSQL_NEED_DATA. Each zql_param_data
     then names the parameter that wants its value. The call after the last piece closes that
     value, and with none left it completes the execution and returns its result. */
  rc = zql_exec(st);
  while (rc == DSQL_NEED_DATA) {
    rc = zql_param_data(st, &asked);
    if (rc != DSQL_NEED_DATA) break;
    if (asked == &token) {
      /* The value in pieces, each of any length. */
      int i;
      for (i = 0; i < 100; i++) {
        char line[64];
        /* Each line is 23 bytes long, so the 100 pieces make a note of 2300 bytes. n excludes the
           NUL, which must not become part of the value. */
        int n = snprintf(line, sizeof line, "line %03d of the manual\n", i + 1);
        CHECK_STMT(st, zql_put_data(st, line, n));
        pieces++;
      }
    }
  }
  /* Covers both ways out of the loop: an error from zql_exec itself and the final result from
     zql_param_data. */
  CHECK_STMT(st, rc);
  CHECK_STMT(st, zql_unbind_params(st));
  printf("%-10s %d pieces\n", "at-exec", pieces);
}

/* ---- fetch, NULLs, long values ------------------------------------------ */

static void fetch_rows(dhstmt *st) {
  sdint4 id = 0;
  char name[21], price[16];
  double weight = 0;
  raza_date_struct added;
  slength id_ind, name_ind, price_ind, weight_ind, added_ind;
  DPRETURN rc;
  /* Selects rows 1, 2 and 10 to 14. Row 20 is left out here, and its note is read separately
     below. */
  run(st, "SELECT id, name, price, weight, added FROM stock WHERE id < 20 ORDER BY id");
  CHECK_STMT(st, zql_bind_col(st, 1, RAZA_C_SLONG, &id, sizeof id, &id_ind));
  CHECK_STMT(st, zql_bind_col(st, 2, RAZA_C_CHAR, name, sizeof name, &name_ind));
  CHECK_STMT(st, zql_bind_col(st, 3, RAZA_C_CHAR, price, sizeof price, &price_ind));
  CHECK_STMT(st, zql_bind_col(st, 4, RAZA_C_DOUBLE, &weight, sizeof weight, &weight_ind));
  CHECK_STMT(st, zql_bind_col(st, 5, RAZA_C_DATE, &added, sizeof added, &added_ind));
  /* The end of the rows is tested before the check, which would treat DSQL_NO_DATA as a failure
     and end the program. */
  while ((rc = zql_fetch(st, NULL)) != DSQL_NO_DATA) {
    CHECK_STMT(st, rc);
    /* The indicator decides, not the buffer, which for a NULL may still hold the text of an
       earlier row. Row 1 prints as 1|bolt M6|0.35|4.25|2026-12-01, and row 13 shows NULL for its
       name. */
    printf("%-10s %d|%s|%s|", "row", (int)id, name_ind == DSQL_NULL_DATA ? "NULL" : name,
           price_ind == DSQL_NULL_DATA ? "NULL" : price);
    if (weight_ind == DSQL_NULL_DATA)
      printf("NULL|");
    else
      printf("%.2f|", weight);
    if (added_ind == DSQL_NULL_DATA)
      printf("NULL\n");
    else
      printf("%04d-%02u-%02u\n", (int)added.year, (unsigned)added.month, (unsigned)added.day);
  }
  CHECK_STMT(st, zql_close_cursor(st));
  CHECK_STMT(st, zql_unbind_columns(st));

  /* A long value read in pieces with zql_get_data, without binding it. */
  {
    char part[256];
    slength left = 0;
    long total = 0;
    run(st, "SELECT note FROM stock WHERE id = 20");
    CHECK_STMT(st, zql_fetch(st, NULL));
    /* Each call continues where the last one stopped. The 2300-byte note takes nine calls: eight
       add 256 to the total and the last adds the remaining 252. DSQL_NO_DATA then says that the
       value is used up. */
    while ((rc = zql_get_data(st, 1, RAZA_C_CHAR, part, sizeof part, &left)) != DSQL_NO_DATA) {
      CHECK_STMT(st, rc);
      /* left: what remained before this call; RAZA_C_CHAR adds no NUL. */
      total += left < (slength)sizeof part ? left : (slength)sizeof part;
    }
    CHECK_STMT(st, zql_close_cursor(st));
    printf("%-10s note of %ld bytes\n", "get-data", total);
  }
}

/* ---- LOBs through a locator --------------------------------------------- */

static void read_lob(dhcon *con, dhstmt *st) {
  dhloblctr *loc = NULL;
  slength ind = 0, len = 0, got = 0;
  char head[32];
  /* The locator must exist before the fetch: the column is bound to the variable holding its
     handle, and the fetch ties that locator to the note of the row. */
  CHECK_CON(con, zql_alloc_handle(DSQL_HANDLE_LOB_LOCATOR, con, (dhandle *)&loc));
  run(st, "SELECT note FROM stock WHERE id = 20");
  CHECK_STMT(st, zql_bind_col(st, 1, RAZA_C_LOB_HANDLE, &loc, sizeof loc, &ind));
  CHECK_STMT(st, zql_fetch(st, NULL));
  /* Errors of locator calls are recorded on the locator, so check is called directly with that
     handle instead of through CHECK_STMT. */
  check(zql_lob_get_length(loc, &len), DSQL_HANDLE_LOB_LOCATOR, loc, "zql_lob_get_length");
  /* Characters 6 to 13 of the CLOB ("001 of t"), without a NUL. */
  check(zql_lob_read(loc, 6, RAZA_C_CHAR, 8, head, sizeof head, &got), DSQL_HANDLE_LOB_LOCATOR, loc,
        "zql_lob_read");
  /* head has no NUL, so the precision got limits what is printed. Without it printf would read on
     past the characters received. */
  printf("%-10s length %ld, from 6: \"%.*s\"\n", "lob", (long)len, (int)got, head);
  CHECK_STMT(st, zql_close_cursor(st));
  CHECK_STMT(st, zql_unbind_columns(st));
  zql_free_handle(DSQL_HANDLE_LOB_LOCATOR, loc);
}

/* ---- transactions -------------------------------------------------------- */

static void transactions(dhenv *env) {
  /* Works on a connection of its own, because main's connection is already logged in and its
     autocommit mode can no longer change. */
  dhcon *con = NULL;
  dhstmt *st = NULL;
  sdint8 before, undone, kept;
  /* Autocommit is set before the login: once logged in it is fixed. */
  if (zql_alloc_con(env, &con) != DSQL_SUCCESS) exit(1);
  CHECK_CON(con, zql_set_con_attr(con, RAZA_ATTR_AUTOCOMMIT, (dpointer)(uintptr_t)0, 0));
  CHECK_CON(
      con, zql_login(con, (const sdbyte *)g_server, (const sdbyte *)g_user, (const sdbyte *)g_pwd));
  CHECK_CON(con, zql_alloc_stmt(con, &st));
  /* When run in main's order the table has 8 rows here: 1, 2, 10 to 14 and 20. The rollback brings
     the count back to 8 and the commit leaves 9. */
  before = scalar(st, "SELECT COUNT(*) FROM stock");
  run(st, "INSERT INTO stock(id, name) VALUES (30, 'spring')");
  CHECK_CON(con, zql_rollback(con));
  undone = scalar(st, "SELECT COUNT(*) FROM stock");
  /* The same key can be inserted again because the rollback removed its first use. */
  run(st, "INSERT INTO stock(id, name) VALUES (30, 'spring')");
  CHECK_CON(con, zql_commit(con));
  kept = scalar(st, "SELECT COUNT(*) FROM stock");
  printf("%-10s %ld rows, after rollback %ld, after commit %ld\n", "txn", (long)before,
         (long)undone, (long)kept);
  if (undone != before || kept != before + 1) exit(1);
  zql_free_stmt(st);
  CHECK_CON(con, zql_logout(con));
  zql_free_con(con);
}

/* ---- errors -------------------------------------------------------------- */

static void duplicate_key(dhstmt *st) {
  /* Relies on row 1 from insert_one still being in the table. The failure is the expected result,
     so the return code is tested by hand and not passed to check, which would end the program. */
  sdint4 code = 0;
  sdbyte text[512];
  sdint4 number = 0;
  DPRETURN rc = zql_exec_direct(st, (const sdbyte *)"INSERT INTO stock(id, name) VALUES (1, 'x')");
  if (rc != DSQL_ERROR) {
    fprintf(stderr, "a duplicate key was accepted (%d)\n", (int)rc);
    exit(1);
  }
  /* Record number 0 addresses the header, which holds the number of records; the records
     themselves start at 1. Both must be read before the statement's next call replaces them. */
  zql_get_diag_field(DSQL_HANDLE_STMT, st, 0, RAZA_DIAG_NUMBER, &number, sizeof number, NULL);
  zql_get_diag_rec(DSQL_HANDLE_STMT, st, 1, &code, text, sizeof text, NULL);
  printf("%-10s rc -1, %d record(s), first code %s\n", "error", (int)number,
         code < 0 ? "negative" : "not negative");
}

/* ---- cancel from another thread ------------------------------------------ */

struct fetcher {
  dhstmt *st;
  /* Guards rows and last while both threads run; cv is signalled after each change of rows. */
  pthread_mutex_t mu;
  pthread_cond_t cv;
  /* Counts the fetched rows while it is 0 or more. A negative value means that fetching has ended. */
  long rows;
  DPRETURN last;
};

static void *fetch_all(void *arg) {
  struct fetcher *f = (struct fetcher *)arg;
  sdint8 x = 0;
  slength ind = 0;
  DPRETURN rc;
  /* x lives on this thread's stack. The main thread therefore unbinds the column after the join,
     before the statement fetches again. */
  zql_bind_col(f->st, 1, RAZA_C_SBIGINT, &x, sizeof x, &ind);
  /* Leaves on the first result other than DSQL_SUCCESS, be it the end of the rows or the error a
     cancel brings. The result is kept in last for the main thread to tell which it was. */
  while ((rc = zql_fetch(f->st, NULL)) == DSQL_SUCCESS) {
    pthread_mutex_lock(&f->mu);
    f->rows++;
    pthread_cond_signal(&f->cv);
    pthread_mutex_unlock(&f->mu);
  }
  pthread_mutex_lock(&f->mu);
  f->last = rc;
  /* Turns 10 into -11 and 0 into -1, so the value is negative even when no row came. The main
     thread's wait ends on it; otherwise a query that stopped before ten rows would leave that
     thread waiting forever. */
  f->rows = -f->rows - 1; /* done */
  pthread_cond_signal(&f->cv);
  pthread_mutex_unlock(&f->mu);
  return NULL;
}

static void cancel_from_thread(dhcon *con) {
  struct fetcher f;
  pthread_t t;
  dhstmt *st = NULL;
  CHECK_CON(con, zql_alloc_stmt(con, &st));
  memset(&f, 0, sizeof f);
  f.st = st;
  pthread_mutex_init(&f.mu, NULL);
  pthread_cond_init(&f.cv, NULL);
  /* Produces 200000 rows, far more than the ten waited for, so that fetching is still under way
     when the cancel arrives. */
  run(st,
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) "
      "SELECT x FROM c");
  pthread_create(&t, NULL, fetch_all, &f);
  /* Once some rows have come, the main thread cancels the statement. */
  pthread_mutex_lock(&f.mu);
  while (f.rows >= 0 && f.rows < 10) pthread_cond_wait(&f.cv, &f.mu);
  /* Released before the cancel and the join: the fetching thread needs the mutex to record its
     end, and holding it through pthread_join would block both threads for good. */
  pthread_mutex_unlock(&f.mu);
  CHECK_STMT(st, zql_cancel(st));
  /* After the join no other thread touches f, so last is read without the mutex. The join also has
     to come before this function returns, because f is on its stack. */
  pthread_join(t, NULL);
  printf("%-10s the fetching thread stopped before the end: %s\n", "cancel",
         f.last == DSQL_ERROR ? "yes" : "no");
  if (f.last != DSQL_ERROR) exit(1);
  /* The statement is usable again at once. */
  zql_unbind_columns(st);
  printf("%-10s next statement: %ld\n", "cancel", (long)scalar(st, "SELECT 42"));
  zql_free_stmt(st);
  pthread_mutex_destroy(&f.mu);
  pthread_cond_destroy(&f.cv);
}

/* ---- threads: a connection each ----------------------------------------- */

struct worker {
  dhenv *env;
  /* First key of the worker's 25 rows. The starts 100 and 200 give 100 to 124 and 200 to 224, so
     the two threads cannot collide on the primary key. */
  int first;
};

static void *insert_rows(void *arg) {
  struct worker *w = (struct worker *)arg;
  dhcon *con = connect_new(w->env); /* handles of one connection stay in one thread */
  dhstmt *st = NULL;
  sdint4 id;
  slength ind = 0;
  int i;
  CHECK_CON(con, zql_alloc_stmt(con, &st));
  CHECK_STMT(st, zql_prepare(st, (const sdbyte *)"INSERT INTO stock(id, name) VALUES (?, 'pin')"));
  /* id has no value yet, which is fine because it is read only at execution. The loop sets it
     before each zql_exec and needs no new binding. */
  CHECK_STMT(st, zql_bind_param(st, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 10, 0, &id,
                                sizeof id, &ind));
  for (i = 0; i < 25; i++) {
    id = w->first + i;
    CHECK_STMT(st, zql_exec(st));
  }
  /* The statement is freed before its connection is logged out, and the connection is freed last. */
  zql_free_stmt(st);
  zql_logout(con);
  zql_free_con(con);
  return NULL;
}

static void threads(dhenv *env, dhstmt *st) {
  struct worker w[2] = {{NULL, 100}, {NULL, 200}};
  pthread_t t[2];
  int i;
  for (i = 0; i < 2; i++) {
    w[i].env = env; /* one environment serves every thread */
    pthread_create(&t[i], NULL, insert_rows, &w[i]);
  }
  /* Both workers must be done before the count, or it could miss rows. The wait also keeps w alive
     for as long as they use it. The expected count is 50. */
  for (i = 0; i < 2; i++) pthread_join(t[i], NULL);
  printf("%-10s %ld rows from two connections\n", "threads",
         (long)scalar(st, "SELECT COUNT(*) FROM stock WHERE name = 'pin'"));
}

int main(int argc, char **argv) {
  dhenv *env = NULL;
  dhcon *con = NULL;
  dhstmt *st = NULL;
  if (argc < 2) {
    fprintf(stderr, "usage: %s host:port [user [password]]\n", argv[0]);
    /* Wrong usage ends with 2, which sets it apart from the 1 of a failed call. */
    return 2;
  }
  g_server = argv[1];
  g_user = argc > 2 ? argv[2] : "SYSDBA";
  g_pwd = argc > 3 ? argv[3] : "SYSDBA";
  if (zql_alloc_env(&env) != DSQL_SUCCESS) return 1;
  con = connect_new(env);
  CHECK_CON(con, zql_alloc_stmt(con, &st));
  /* Lets the program run again on the same server, where CREATE TABLE would otherwise fail on the
     table left by the last run. */
  run(st, "DROP TABLE IF EXISTS stock");
  run(st,
      "CREATE TABLE stock(id INT PRIMARY KEY, name VARCHAR(20), price DEC(10,2), "
      "weight DOUBLE, added DATE, seen TIMESTAMP, note CLOB)");
  printf("%-10s ok\n", "create");

  /* The order of the steps matters. fetch_rows and read_lob read what the three inserts stored,
     including the note of row 20, and duplicate_key needs row 1. All steps that take st share one
     statement, so each has to leave it without bindings or an open cursor. */
  insert_one(st);
  insert_array(st);
  insert_at_exec(st);
  fetch_rows(st);
  read_lob(con, st);
  transactions(env);
  duplicate_key(st);
  cancel_from_thread(con);
  threads(env, st);

  /* Handles are released from the inside out: statement, login, connection, and last the
     environment that the worker connections used as well. */
  zql_free_stmt(st);
  CHECK_CON(con, zql_logout(con));
  printf("%-10s ok\n", "logout");
  zql_free_con(con);
  zql_free_env(env);
  return 0;
}
