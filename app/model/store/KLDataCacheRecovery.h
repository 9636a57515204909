#pragma once
// What the stores do with a damaged file (the helpers of KLDataCache, for no
// other caller): SQLite's check of the whole file, damaged indexes rebuilt
// in place, the test of a file's header, the marker of a connection that
// has not been closed, and every readable row of a damaged file carried
// into the fresh file that takes its place.
//
// The whole file is checked only when it is opened after an unclean end:
// a writable connection puts the marker "<file>.unclosed" beside its file
// when it opens and removes it when it is closed, so a marker found at the
// next open says the last one did not close (the process died, the machine
// lost power) and the file may have been left damaged.

#include <cstdint>
#include <string>

struct sqlite3;

namespace klstore {

// SQLite's quick check of the whole file: SQLITE_OK when it answers "ok",
// SQLITE_CORRUPT when it finds damage, else the failure's code.
int quickCheck(sqlite3* db);

// Rebuilds every index (REINDEX) and checks the file again: SQLITE_OK
// when the file is sound afterwards (the damage was in indexes only).
int rebuildIndexes(sqlite3* db);

// True when the file's first 100 bytes are not a SQLite header: a file
// that is there but that SQLite cannot read at all. An empty file is not
// damaged (SQLite takes it for an empty database).
bool headerIsDamaged(const std::string& path);

// The marker of an unclosed connection to the file at `path`.
std::string uncleanEndMarker(const std::string& path);

// What was carried from a damaged file.
struct CarriedRows {
    int tables = 0;       // tables of the fresh file found in the damaged one
    int tablesWhole = 0;  // of them, those read to their end without failure
    int64_t rows = 0;
};

// Copies every row that can be read from the tables of the file at
// `damagedPath` (opened read-only) into the tables of the same names in
// `into`, column by column where the names agree and with each row's
// rowid, in one transaction; rows `into` holds already are kept. A table
// whose read fails part way is read on past the damaged part, row by row.
// The version table and SQLite's own are not carried.
CarriedRows carryReadableRows(const std::string& damagedPath, sqlite3* into);

}  // namespace klstore
