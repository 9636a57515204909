#include "app/model/store/KLDataCacheStatement.h"

#include <sqlite3.h>

#include "app/model/KLIdentity.h"
#include "platform/os/Log.h"

KLDataCacheStatement::KLDataCacheStatement(sqlite3* db, std::string_view sql) : db_(db), sql_(sql) {
    if (!db_) {
        failed_ = true;
        return;
    }
    const int rc = sqlite3_prepare_v2(db_, sql_.c_str(), -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        fail(rc, "prepare");
    }
}

KLDataCacheStatement::KLDataCacheStatement(KLDataCache& cache, std::string_view sql)
    : db_(cache.database_), sql_(sql) {
    if (!db_) {
        failed_ = true;
        return;
    }
    if (cache.refusesStatements()) {
        os::log("KLDataCache: not run, the transaction did not begin: " + sql_);
        failed_ = true;
        return;
    }
    bool cached = false;
    stmt_ = cache.borrowStatement(sql_, &cached);
    if (!stmt_) {
        fail(sqlite3_errcode(db_), "prepare");
        return;
    }
    if (cached) {
        cache_ = &cache;
    }
}

KLDataCacheStatement::~KLDataCacheStatement() {
    if (cache_ && stmt_) {
        cache_->returnStatement(sql_, stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
}

void KLDataCacheStatement::fail(int rc, const char* what) {
    failed_ = true;
    os::log(std::string("KLDataCache: ") + what + " failed (" + std::to_string(rc) + ", " +
            (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)) + "): " + sql_);
}

KLDataCacheStatement& KLDataCacheStatement::bindText(std::string_view text) {
    if (stmt_) {
        const int rc = sqlite3_bind_text64(stmt_, next_, text.data(), text.size(), SQLITE_TRANSIENT,
                                           SQLITE_UTF8);
        if (rc != SQLITE_OK) {
            fail(rc, "bind");
        }
    }
    ++next_;
    return *this;
}

KLDataCacheStatement& KLDataCacheStatement::bindText(const std::optional<std::string>& text) {
    return text ? bindText(std::string_view(*text)) : bindNull();
}

KLDataCacheStatement& KLDataCacheStatement::bindIdentifier(
    const std::shared_ptr<KLIdentity>& identity) {
    return identity ? bindText(identity->identifier()) : bindNull();
}

KLDataCacheStatement& KLDataCacheStatement::bindInt(int64_t value) {
    if (stmt_) {
        const int rc = sqlite3_bind_int64(stmt_, next_, value);
        if (rc != SQLITE_OK) {
            fail(rc, "bind");
        }
    }
    ++next_;
    return *this;
}

KLDataCacheStatement& KLDataCacheStatement::bindDouble(double value) {
    if (stmt_) {
        const int rc = sqlite3_bind_double(stmt_, next_, value);
        if (rc != SQLITE_OK) {
            fail(rc, "bind");
        }
    }
    ++next_;
    return *this;
}

KLDataCacheStatement& KLDataCacheStatement::bindBlob(const KLDataCacheBlob& data) {
    if (!data || data->empty()) {
        return bindNull();
    }
    if (stmt_) {
        const int rc =
            sqlite3_bind_blob64(stmt_, next_, data->data(), data->size(), SQLITE_TRANSIENT);
        if (rc != SQLITE_OK) {
            fail(rc, "bind");
        }
    }
    ++next_;
    return *this;
}

KLDataCacheStatement& KLDataCacheStatement::bindNull() {
    if (stmt_) {
        const int rc = sqlite3_bind_null(stmt_, next_);
        if (rc != SQLITE_OK) {
            fail(rc, "bind");
        }
    }
    ++next_;
    return *this;
}

bool KLDataCacheStatement::step() {
    if (!stmt_ || failed_) {
        return false;
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc != SQLITE_DONE) {
        fail(rc, "step");
    }
    return false;
}

bool KLDataCacheStatement::run() {
    if (!db_) {
        os::log("KLDataCache: not written, the store is not open: " + sql_);
        return false;
    }
    if (!stmt_ || failed_) {
        return false;
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        return true;
    }
    fail(rc, "step");
    return false;
}

bool KLDataCacheStatement::isNull(int column) const {
    return !stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::optional<std::string> KLDataCacheStatement::text(int column) const {
    const auto view = textView(column);
    return view ? std::optional<std::string>(*view) : std::nullopt;
}

std::optional<std::string_view> KLDataCacheStatement::textView(int column) const {
    // NULL has no text, and any other value has (an empty one too): one
    // call fewer than asking for the type first. The column's value is
    // read through its value object, which takes the connection's mutex
    // once for the text and its length: the statement is used under the
    // store's lock, by one thread at a time.
    sqlite3_value* value = stmt_ ? sqlite3_column_value(stmt_, column) : nullptr;
    const auto* text = value ? reinterpret_cast<const char*>(sqlite3_value_text(value)) : nullptr;
    if (!text) {
        return std::nullopt;
    }
    return std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(value)));
}

std::string KLDataCacheStatement::string(int column) const {
    return text(column).value_or(std::string());
}

int64_t KLDataCacheStatement::integer(int column) const {
    return stmt_ ? sqlite3_column_int64(stmt_, column) : 0;
}

double KLDataCacheStatement::real(int column) const {
    return stmt_ ? sqlite3_column_double(stmt_, column) : 0.0;
}

KLDataCacheBlob KLDataCacheStatement::blob(int column) const {
    if (isNull(column)) {
        return nullptr;
    }
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    if (!bytes || n <= 0) {
        return nullptr;
    }
    return std::make_shared<const os::Data>(bytes, bytes + n);
}

sqlite3_stmt* KLDataCacheStatement::release() {
    if (cache_ && stmt_) {
        cache_->forgetStatement(stmt_);
        cache_ = nullptr;
    }
    sqlite3_stmt* s = stmt_;
    stmt_ = nullptr;
    return s;
}
