#include "app/model/store/KLDataCacheContactsReads.h"

namespace kl_contacts_reads {

namespace {

// "IN (?1, ?2, ...)".
std::string inParameters(size_t width) {
    std::string in = " IN (";
    for (size_t i = 1; i <= width; ++i) {
        in += (i > 1 ? ", ?" : "?") + std::to_string(i);
    }
    return in + ")";
}

// "SELECT <place>, <columns> FROM <table> WHERE <column> IN (...)" for
// each identity table, joined by UNION ALL; for a few values, one index
// probe per value and table (an IN list has SQLite build a temporary
// table first).
std::string eachTable(const std::string& columns, const std::string& column, size_t width) {
    std::string sql;
    const auto& tables = KLDataCacheContacts::_identityTables();
    for (size_t t = 0; t < tables.size(); ++t) {
        const std::string select = std::to_string(t) + ", " + columns + " FROM " + tables[t];
        if (width > kWidths[0]) {
            sql += (t ? " UNION ALL SELECT " : "SELECT ") + select + " WHERE " + column +
                   inParameters(width);
            continue;
        }
        for (size_t i = 1; i <= width; ++i) {
            sql += (sql.empty() ? "SELECT " : " UNION ALL SELECT ") + select + " WHERE " + column +
                   " = ?" + std::to_string(i);
        }
    }
    return sql;
}

std::string makeText(Read read, size_t width) {
    const std::string contacts =
        "SELECT id, identifier, " + std::string(kNameColumns) + " FROM contacts WHERE ";
    switch (read) {
        case Read::Holders:
            return eachTable("masterrowid", "identifier", width);
        case Read::Rows:
            return eachTable("rowid, classname, identifier, label, masterrowid", "masterrowid",
                             width);
        case Read::ContactsByRow:
            return contacts + "id" + inParameters(width);
        case Read::ContactsByIdentifier:
            return contacts + "identifier" + inParameters(width);
        case Read::Groups:
            // No index on the members' identifiers: one pass over the
            // table for each chunk.
            return "SELECT identifier, group_name FROM group_members WHERE identifier" +
                   inParameters(width);
    }
    return {};
}

}  // namespace

const std::string& text(Read read, size_t widthIndex) {
    static const auto texts = [] {
        std::array<std::array<std::string, kWidths.size()>, 5> all;
        for (size_t r = 0; r < all.size(); ++r) {
            for (size_t w = 0; w < kWidths.size(); ++w) {
                all[r][w] = makeText(static_cast<Read>(r), kWidths[w]);
            }
        }
        return all;
    }();
    return texts[static_cast<size_t>(read)][widthIndex];
}

}  // namespace kl_contacts_reads
