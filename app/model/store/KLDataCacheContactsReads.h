#pragma once
// The set-wise reads of the contacts' working set
// (KLDataCacheContactsWorkingSet.h): the statements that read at once the
// holders, identity rows, contacts and group rows of many identifiers or
// contact rows, and the running of one over a list of values, a chunk at
// a time. Their texts are made once and shared by every store.
//
// Threads: those of the working set; a read holds the store's SQL lock
// while it runs.

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "app/model/KLContact.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheStatement.h"

namespace kl_contacts_reads {

// The name columns of a contact and the keys of the information they
// stand for, as the store reads and writes them.
constexpr std::array<const char*, 5> kNameKeys = {kKLContactInfoDisplayName,
                                                  kKLContactInfoFirstName, kKLContactInfoLastName,
                                                  kKLContactInfoTitle, kKLContactInfoCompany};
constexpr const char* kNameColumns = "displayname, firstname, lastname, title, company";

// The reads, each for a few values (what one step needs) or many (what a
// pass starts with); a shorter chunk repeats its last value, so that each
// read has two texts.
enum class Read { Holders, Rows, ContactsByRow, ContactsByIdentifier, Groups };
constexpr std::array<size_t, 2> kWidths = {4, 100};
// A read of identifiers probes each table for each; from as many probes
// as the store has identity rows on, the store is read whole instead.
constexpr size_t kProbesPerIdentifier = 4;

// The text of the read for kWidths[widthIndex] values.
const std::string& text(Read read, size_t widthIndex);

// Runs the read for each chunk of the values, each row to `row`; false
// when a statement failed.
template <class T, class Row>
bool eachChunk(KLDataCacheContacts& store, Read read, const std::vector<T>& values,
               const Row& row) {
    std::lock_guard lock(*store.sqlLock());
    for (size_t start = 0; start < values.size();) {
        const size_t w = values.size() - start <= kWidths[0] ? 0 : 1;
        KLDataCacheStatement s(store, text(read, w));
        for (size_t i = 0; i < kWidths[w]; ++i) {
            const T& v = values[std::min(values.size() - 1, start + i)];
            if constexpr (std::is_same_v<T, std::string>) {
                s.bindText(v);
            } else {
                s.bindInt(v);
            }
        }
        while (s.step()) {
            row(s);
        }
        if (!s.isPrepared() || s.failed()) {
            return false;
        }
        start += kWidths[w];
    }
    return true;
}

}  // namespace kl_contacts_reads
