/*
 * Keeps the entries in a vector, in the order added, and a hash from each case-folded key to its
 * vector position. Item finds an entry by key and ItemAt by position counted from 1.
 */
#include "print/document/zcImageBankItems.h"

#include "print/document/zcError.h"

void zcImageBankItems::CheckNewKey(const QString& key) const
{
    if (Exists(key))
        throw zcError(zcError::DuplicateKey, QStringLiteral("ImageBank"),
                      QStringLiteral("This key is already associated with an element of this collection"));
}

void zcImageBankItems::Add(EntryPtr entry, const QString& key)
{
    CheckNewKey(key);
    // m_entries.size() before the push is the new entry's position, and folding the case makes
    // "Logo" and "LOGO" one key.
    m_index.insert(key.toCaseFolded(), m_entries.size());
    m_entries.push_back(std::move(entry));
}

zcImageBankItems::EntryPtr zcImageBankItems::Item(const QString& key) const
{
    const auto it = m_index.constFind(key.toCaseFolded());
    if (it == m_index.constEnd())
        throw zcError(zcError::InvalidArgument, QStringLiteral("ImageBank"),
                      QStringLiteral("Invalid procedure call or argument: no image bank entry ") + key);
    return m_entries[*it];
}

zcImageBankItems::EntryPtr zcImageBankItems::ItemAt(int32_t position) const
{
    if (position < 1 || position > Count())
        throw zcError(zcError::SubscriptOutOfRange, QStringLiteral("ImageBank"),
                      QStringLiteral("Subscript out of range"));
    // Position 1 is m_entries[0].
    return m_entries[size_t(position - 1)];
}

void zcImageBankItems::Clear()
{
    // Both are cleared together because the index holds positions into the vector.
    m_entries.clear();
    m_index.clear();
}
