#pragma once
// One SQL statement of a store, for the stores' own code: prepared from its
// whole text, values bound as parameters in order, stepped, and given back
// at the end of its scope. A statement made from a store is prepared once
// per connection and reused (reset, its values cleared); one made from a
// bare connection is finalized. Failures are logged with the statement's
// text (which never holds a value) and SQLite's message. Used under the
// store's lock only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/store/KLDataCache.h"

class KLIdentity;
struct sqlite3;
struct sqlite3_stmt;

class KLDataCacheStatement {
  public:
    // A null connection (a store without one) gives a statement that is not
    // prepared: it yields no rows and writes nothing.
    KLDataCacheStatement(sqlite3* db, std::string_view sql);
    // The store's statement of that text. While the BEGIN of the store's
    // open transaction has failed, the statement is not prepared.
    KLDataCacheStatement(KLDataCache& cache, std::string_view sql);
    ~KLDataCacheStatement();
    KLDataCacheStatement(const KLDataCacheStatement&) = delete;
    KLDataCacheStatement& operator=(const KLDataCacheStatement&) = delete;

    bool isPrepared() const { return stmt_ != nullptr; }

    // Binds the next parameter.
    KLDataCacheStatement& bindText(std::string_view text);
    KLDataCacheStatement& bindText(const std::string& text) {
        return bindText(std::string_view(text));
    }
    KLDataCacheStatement& bindText(const char* text) { return bindText(std::string_view(text)); }
    // NULL for none.
    KLDataCacheStatement& bindText(const std::optional<std::string>& text);
    // The identity's identifier; NULL for none.
    KLDataCacheStatement& bindIdentifier(const std::shared_ptr<KLIdentity>& identity);
    KLDataCacheStatement& bindInt(int64_t value);
    KLDataCacheStatement& bindDouble(double value);
    // NULL for none or empty data.
    KLDataCacheStatement& bindBlob(const KLDataCacheBlob& data);
    KLDataCacheStatement& bindNull();

    // Reads: true while a row is current; false at the end of the rows or
    // on a failure (then failed() is true).
    bool step();
    // Writes: steps once; true when the statement ran to its end.
    [[nodiscard]] bool run();
    bool failed() const { return failed_; }

    bool isNull(int column) const;
    // NULL reads as none.
    std::optional<std::string> text(int column) const;
    // The same without a copy: the view holds until the next step.
    std::optional<std::string_view> textView(int column) const;
    // NULL reads as the empty string.
    std::string string(int column) const;
    int64_t integer(int column) const;
    double real(int column) const;
    // The column's bytes; none when NULL or empty.
    KLDataCacheBlob blob(int column) const;

    // Hands the prepared statement over (to an iterator); the object then
    // holds none.
    sqlite3_stmt* release();

  private:
    void fail(int rc, const char* what);

    sqlite3* db_ = nullptr;
    KLDataCache* cache_ = nullptr;  // the lender of a reused statement
    sqlite3_stmt* stmt_ = nullptr;
    std::string sql_;
    int next_ = 1;
    bool failed_ = false;
};
