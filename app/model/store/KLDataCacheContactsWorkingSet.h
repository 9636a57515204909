#pragma once
// The rows of the contacts store that a batch of merges works on (a pass
// of the contact import): the contacts the batch touches with their names,
// identity rows and groups, read in a few set-wise statements, and kept as the
// store holds them by the batch's own writes, so that each merge step asks
// a map rather than SQLite.
//
// Lookups answer what the store's own calls of the same names answer
// (cachedContactInformation: with identities, without favourites). An
// identity or contact not read yet is read on first use, the identities of
// a set in one go. Where the store's answer would depend on the order in
// which SQLite meets rows (two contacts holding the same identifier in the
// table that answers a set lookup), the store is asked. Writes go to the
// store first and enter the rows only when stored. The contacts the set
// made itself are let go once a batch has stored them (endBatch), so that
// an import holds about one pass's rows; one met again is read again.
//
// Threads: made and used on one thread, inside a batch of the store
// (KLDataCache::Batch), which holds the store's lock and its write
// transaction, so that nobody else changes the rows meanwhile; every write
// of the store in that time goes through it. Before load(), and from the
// first refused write on (the batch rolls back then), every call goes to
// the store as it stands.
//
//     KLDataCache::Batch batch(store);
//     KLDataCacheContactsWorkingSet rows(store);
//     rows.load(identities);
//     auto contact = rows.contactIdentityForIdentity(identity);  // no SQL
//     ...
//     rows.endBatch();
//     if (!batch.commit()) rows.discard();

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/model/KLIdentity.h"
#include "platform/os/Value.h"

class KLDataCacheContacts;
class KLIdentityContact;

class KLDataCacheContactsWorkingSet {
  public:
    explicit KLDataCacheContactsWorkingSet(KLDataCacheContacts& store);
    ~KLDataCacheContactsWorkingSet();
    KLDataCacheContactsWorkingSet(const KLDataCacheContactsWorkingSet&) = delete;
    KLDataCacheContactsWorkingSet& operator=(const KLDataCacheContactsWorkingSet&) = delete;

    KLDataCacheContacts& store() { return store_; }
    // Reads the rows of the identities and of their contacts not read yet;
    // answers from the rows from then on. Called at the start of each
    // batch: rows kept from an earlier batch (see endBatch) stay only when
    // nothing has changed the store since, through this connection or
    // another.
    void load(const std::vector<std::shared_ptr<KLIdentity>>& identities);
    // The start of a batch for a caller that read what it needs before:
    // true when the rows kept from the last batch still serve (load() then
    // has nothing to read again); false when they went.
    bool resume();
    // Reads at once, in a few set-wise statements, the rows of those of the
    // identities whose contacts were let go (see endBatch), rather than each
    // on first use: what a resumed batch is about to look up.
    void readAhead(const std::vector<std::shared_ptr<KLIdentity>>& identities);
    // At the end of a batch, before its commit: the rows may serve the next
    // batch. The contacts made here (makeContact) and stored are let go, so
    // that an import holds the rows of one pass rather than of every person
    // it stored, but for those holding a row of an identity `toCome` (which
    // later batches look up); a later lookup that meets one let go reads it
    // from the store again. A batch that was not stored calls discard().
    void endBatch(const std::vector<std::shared_ptr<KLIdentity>>& toCome = {});
    // The identities an import's later batches look up, each hashed once
    // for the whole import rather than again at each batch's end.
    class ToCome {
      public:
        explicit ToCome(const std::vector<std::shared_ptr<KLIdentity>>& identities);
        // Those before the `index`th identity are not to come any more.
        void passTo(size_t index);
        bool holds(uint64_t hash) const { return remaining_.count(hash) != 0; }

      private:
        std::vector<std::optional<uint64_t>> hashes_;     // of each identity, in order
        std::unordered_map<uint64_t, size_t> remaining_;  // hash -> identities to come
        size_t passed_ = 0;
    };
    // The same with the identities still to come of an import.
    void endBatch(const ToCome& toCome);
    // How many identities to come have been hashed (for endBatch) in this
    // process, for tests and benchmarks that hold an import to hashing each
    // once.
    static uint64_t identitiesHashedToCome();
    void discard();
    bool isLoaded() const { return rows_ != nullptr; }
    // The contacts whose rows are held (what the set costs).
    size_t contactsHeld() const;

    std::shared_ptr<KLIdentityContact> contactIdentityForIdentity(
        const std::shared_ptr<KLIdentity>& identity);
    std::shared_ptr<KLIdentityContact> contactIdentityForUniqueIdentitiesFromSet(
        const KLIdentitySet& identities, std::shared_ptr<KLIdentity>* matched);
    std::optional<os::Dictionary> cachedContactInformation(
        const std::shared_ptr<KLIdentityContact>& contact);
    // A stamp of what the rows hold for the contact (its names, identity
    // rows and groups), which every change of them replaces by a new one,
    // never given before: while it stays, cachedContactInformation answers
    // the same. None when the rows do not answer for the contact (not
    // loaded, gone, or the contact not read yet).
    std::optional<uint64_t> contactStamp(const std::shared_ptr<KLIdentityContact>& contact) const;

    // A new contact, known to have no row yet.
    std::shared_ptr<KLIdentityContact> makeContact();
    [[nodiscard]] bool addContactIdentity(const std::shared_ptr<KLIdentityContact>& contact,
                                          const os::Dictionary& information);
    // updateContactIdentity, with the stored information just read when
    // given; the contact's group rows are written only when the information
    // names other groups than those stored.
    [[nodiscard]] bool updateContactIdentity(const std::shared_ptr<KLIdentityContact>& contact,
                                             const os::Dictionary& information,
                                             const os::Dictionary* stored);
    [[nodiscard]] bool addIdentity(const std::shared_ptr<KLIdentity>& identity,
                                   const std::shared_ptr<KLIdentityContact>& contact);

  private:
    struct Rows;
    // A write's outcome: a refused one ends the answers from the rows.
    bool wrote(bool ok);
    // Reads into the rows those of `identities`' identifiers; a failed read
    // drops the rows.
    void readRowsOf(const std::vector<std::shared_ptr<KLIdentity>>& identities);

    KLDataCacheContacts& store_;
    std::unique_ptr<Rows> rows_;
    // What the store's changes stood at when the last batch ended.
    std::optional<std::pair<int64_t, int64_t>> keptAt_;
};
