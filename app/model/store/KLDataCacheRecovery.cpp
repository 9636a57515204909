#include "app/model/store/KLDataCacheRecovery.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/os/Log.h"

namespace klstore {

namespace {

std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (const char c : name) {
        out.push_back(c);
        if (c == '"') {
            out.push_back('"');
        }
    }
    out.push_back('"');
    return out;
}

// A prepared statement that finalizes itself.
class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

std::string columnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string();
}

// The columns of a table, and the one that is its rowid under another
// name (a single INTEGER PRIMARY KEY), if any. Empty when the table is
// not there or its schema cannot be read.
struct Columns {
    std::vector<std::string> names;
    std::string rowidAlias;
};

Columns columnsOf(sqlite3* db, const std::string& table) {
    Columns columns;
    Statement info(db, "SELECT name, upper(type), pk FROM pragma_table_info(?)");
    if (!info.get()) {
        return columns;
    }
    sqlite3_bind_text(info.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    int keys = 0;
    std::string key;
    bool integerKey = false;
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
        columns.names.push_back(columnText(info.get(), 0));
        if (sqlite3_column_int(info.get(), 2) > 0) {
            ++keys;
            key = columns.names.back();
            integerKey = columnText(info.get(), 1) == "INTEGER";
        }
    }
    if (keys == 1 && integerKey) {
        columns.rowidAlias = key;
    }
    return columns;
}

std::string joined(const std::vector<std::string>& parts, const std::string& each) {
    std::string out;
    for (const auto& part : parts) {
        out += ", " + (each.empty() ? quoted(part) : each);
    }
    return out;
}

// Whether a read of `select` from `start` begins without failure.
bool readsFrom(sqlite3_stmt* select, int64_t start) {
    sqlite3_bind_int64(select, 1, start);
    const int rc = sqlite3_step(select);
    sqlite3_reset(select);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Where reading a table goes on after a failed step at `next`: the least
// rowid above it from which a read begins without failure (past the
// damaged pages, or past the last row), found by steps doubling from 1 and
// then halving back; false when there is none.
bool skipDamage(sqlite3_stmt* select, int64_t* next) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t failed = *next;
    int64_t found = 0;
    bool any = false;
    for (int64_t step = 1; failed <= kMax - step; step *= 2) {
        if (readsFrom(select, failed + step)) {
            found = failed + step;
            any = true;
            break;
        }
        failed += step;
        if (step > kMax / 4) {
            break;
        }
    }
    if (!any) {
        return false;
    }
    // Reads from below the damage fail and from above it succeed.
    while (found - failed > 1) {
        const int64_t middle = failed + (found - failed) / 2;
        (readsFrom(select, middle) ? found : failed) = middle;
    }
    *next = found;
    return true;
}

// Carries the readable rows of one table (its common columns); answers
// the rows stored and whether the table was read without failure.
std::pair<int64_t, bool> carryTable(sqlite3* from, sqlite3* into, const std::string& table,
                                    const std::vector<std::string>& columns) {
    Statement select(from, "SELECT rowid" + joined(columns, "") + " FROM " + quoted(table) +
                               " WHERE rowid >= ? ORDER BY rowid");
    Statement insert(into, "INSERT OR IGNORE INTO " + quoted(table) + " (rowid" +
                               joined(columns, "") + ") VALUES (?" + joined(columns, "?") + ")");
    if (!select.get() || !insert.get()) {
        return {0, false};
    }
    const int width = static_cast<int>(columns.size()) + 1;
    int64_t next = std::numeric_limits<int64_t>::min();
    int64_t rows = 0;
    bool whole = true;
    for (;;) {
        sqlite3_bind_int64(select.get(), 1, next);
        int rc = SQLITE_DONE;
        bool last = false;
        while (!last && (rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            for (int i = 0; i < width; ++i) {
                sqlite3_bind_value(insert.get(), i + 1, sqlite3_column_value(select.get(), i));
            }
            if (sqlite3_step(insert.get()) == SQLITE_DONE && sqlite3_changes(into) > 0) {
                ++rows;
            }
            sqlite3_reset(insert.get());
            const int64_t rowid = sqlite3_column_int64(select.get(), 0);
            last = rowid == std::numeric_limits<int64_t>::max();
            next = rowid + (last ? 0 : 1);
        }
        sqlite3_reset(select.get());
        if (last || rc == SQLITE_DONE) {
            return {rows, whole};
        }
        whole = false;
        if (!skipDamage(select.get(), &next)) {
            return {rows, whole};
        }
    }
}

}  // namespace

int quickCheck(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            rc = text && std::string_view(text) == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_CORRUPT;
        } else {
            rc = sqlite3_extended_errcode(db);
        }
    }
    sqlite3_finalize(stmt);
    return rc;
}

int rebuildIndexes(sqlite3* db) {
    const int rc = sqlite3_exec(db, "REINDEX;", nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? quickCheck(db) : rc;
}

bool headerIsDamaged(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;  // not there or not readable: not a matter of damage
    }
    unsigned char h[100] = {};
    const ssize_t got = ::pread(fd, h, sizeof h, 0);
    ::close(fd);
    if (got == 0) {
        return false;
    }
    if (got < static_cast<ssize_t>(sizeof h)) {
        return true;
    }
    auto be32 = [&](int at) {
        return (uint32_t{h[at]} << 24) | (uint32_t{h[at + 1]} << 16) | (uint32_t{h[at + 2]} << 8) |
               uint32_t{h[at + 3]};
    };
    const unsigned pageSize = (unsigned{h[16]} << 8) | h[17];
    const bool pageSizeOk =
        pageSize == 1 || (pageSize >= 512 && pageSize <= 32768 && (pageSize & (pageSize - 1)) == 0);
    const bool sound = std::memcmp(h, "SQLite format 3", 16) == 0 && pageSizeOk &&
                       (h[18] == 1 || h[18] == 2) && (h[19] == 1 || h[19] == 2) && h[21] == 64 &&
                       h[22] == 32 && h[23] == 32 && be32(44) <= 4 && be32(56) <= 3;
    return !sound;
}

std::string uncleanEndMarker(const std::string& path) {
    return path + ".unclosed";
}

CarriedRows carryReadableRows(const std::string& damagedPath, sqlite3* into) {
    CarriedRows carried;
    sqlite3* from = nullptr;
    if (sqlite3_open_v2(damagedPath.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(from);
        return carried;
    }
    std::vector<std::string> tables;
    {
        Statement list(into,
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'dbversion'"
                       " AND name NOT LIKE 'sqlite!_%' ESCAPE '!' ORDER BY rowid");
        while (list.get() && sqlite3_step(list.get()) == SQLITE_ROW) {
            tables.push_back(columnText(list.get(), 0));
        }
    }
    if (sqlite3_exec(into, "BEGIN IMMEDIATE TRANSACTION;", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(from);
        return carried;
    }
    for (const auto& table : tables) {
        const Columns ours = columnsOf(into, table);
        const Columns theirs = columnsOf(from, table);
        if (theirs.names.empty()) {
            continue;  // not in the damaged file, or its schema is unreadable
        }
        std::vector<std::string> common;
        for (const auto& name : ours.names) {
            if (name != ours.rowidAlias &&
                std::find(theirs.names.begin(), theirs.names.end(), name) != theirs.names.end()) {
                common.push_back(name);
            }
        }
        const auto [rows, whole] = carryTable(from, into, table, common);
        ++carried.tables;
        carried.tablesWhole += whole ? 1 : 0;
        carried.rows += rows;
    }
    sqlite3_close_v2(from);
    if (sqlite3_exec(into, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(into, "ROLLBACK TRANSACTION;", nullptr, nullptr, nullptr);
        os::log("KLDataCache: the rows read from " + damagedPath + " could not be stored");
        return CarriedRows{carried.tables, 0, 0};
    }
    return carried;
}

}  // namespace klstore
