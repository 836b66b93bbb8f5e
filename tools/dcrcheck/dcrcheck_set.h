// Set mode of zql_dcrcheck: copies of a mirrored disk set.
#pragma once

// Several arguments, a comma-separated list, a directory or one copy of a
// set name a set.
bool dcrcheck_is_set(int argc, char **argv);
// Checks and prints the set; the exit status of the tool.
int dcrcheck_set(int argc, char **argv);
