#pragma once
// The document's image bank: bank entries by key, keys unique and compared without
// regard to case, kept in the order they were added.

#include "print/document/zcImageBank.h"

#include <QHash>
#include <memory>
#include <vector>

class zcImageBankItems {
public:
    using EntryPtr = std::shared_ptr<zcImageBank>;

    // A key already present raises the duplicate-key error and adds nothing.
    void Add(EntryPtr entry, const QString& key);
    // Raises that error for a key already present; callers check before they load.
    void CheckNewKey(const QString& key) const;
    // An absent key raises the invalid-argument error.
    EntryPtr Item(const QString& key) const;
    EntryPtr ItemAt(int32_t position) const; // 1 to Count
    bool Exists(const QString& key) const { return m_index.contains(key.toCaseFolded()); }
    int32_t Count() const { return int32_t(m_entries.size()); }
    void Clear();

private:
    std::vector<EntryPtr> m_entries;
    QHash<QString, size_t> m_index;
};
