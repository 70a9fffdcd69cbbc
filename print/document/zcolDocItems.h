#pragma once
// The ordered, keyed collection a document keeps its items in. Positions count from 1;
// keys are optional, not unique and compared without regard to case. Lookups by key
// go through a sorted index and a one-entry cache, because layout asks for the same
// template key for many items in a row.

#include "print/document/zcDocItem.h"

#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

class zcTextBlock;
class zcFormatBlock;
class zcImage;

class zcolDocItems {
public:
    using ItemPtr = std::shared_ptr<zcDocItem>;

    zcolDocItems();

    // BeforeObject and AfterObject are positions or keys; left out = not given.
    void Add(ItemPtr oItem, const QString& sKey = {}, const std::optional<QVariant>& BeforeObject = std::nullopt,
             const std::optional<QVariant>& AfterObject = std::nullopt);
    // A number, an empty value or text that reads completely as a number is a
    // position; anything else is a key.
    ItemPtr Item(const QVariant& vIndexKey) const;
    ItemPtr operator[](const QVariant& vIndexKey) const { return Item(vIndexKey); }
    std::shared_ptr<zcTextBlock> RecentText() const;
    std::shared_ptr<zcFormatBlock> RecentFormat() const;
    std::shared_ptr<zcImage> RecentImage() const;
    void Remove(const QVariant& vIndexKey);
    void Clear();
    int32_t Count() const { return m_count; }
    bool KeyExists(const QString& sKey) const;

    // Lookup that always takes the text as a key, even one that reads as a number;
    // the component uses it wherever it means a key (templates, headers and footers).
    ItemPtr ItemByKey(const QString& sKey) const;
    // Item position of a key, 0 when absent.
    int32_t KeyPosition(const QString& sKey) const;
    // Puts another object in a record, keeping its key.
    void ReplaceAt(int32_t position, ItemPtr oItem);
    // The item at a position, 1 to Count, without reading a key or a variant.
    const ItemPtr& ItemAt(int32_t position) const
    {
        if (position < 1 || position > m_count) NotFound();
        return m_items[size_t(position)].item;
    }
    // Adds the items at the end in their order, each under its own Key, as Add would
    // one after the other, with the storage grown once.
    void AppendAll(std::vector<ItemPtr>&& items);
    // Exchanges the items of two collections; both objects stay where they are, so a
    // reference to either still names a live collection.
    void SwapContents(zcolDocItems& other) noexcept;

    template <class T>
    std::shared_ptr<T> ItemAs(const QVariant& vIndexKey) const
    {
        return std::dynamic_pointer_cast<T>(Item(vIndexKey));
    }

    int32_t ItemCapacity() const { return m_itemCapacity; }
    int32_t KeyCount() const { return m_keyCount; }
    // Key-index view for checks: the item position held by slot 1..KeyCount.
    int32_t KeyIndexPosition(int32_t slot) const { return m_keys.at(size_t(slot)).position; }

    // True when v names a position; the rounded position is stored in position.
    static bool IsPosition(const QVariant& v, int32_t& position);

private:
    struct Record {
        QString key;
        ItemPtr item;
    };
    struct KeyRecord {
        int32_t position = 0;
        QString key;
    };
    struct Cache {
        QString key;
        int32_t position = 0;
        int32_t slot = 0;
    };

    enum class Want { Position, Slot };
    int32_t FindKey(const QString& k, Want want, int32_t notFound) const;
    void InsertKey(const QString& k, int32_t position);
    void RemoveItemAt(int32_t position);
    void ShiftItemIndices(int32_t from, int32_t delta);
    int32_t ResolvePosition(const QVariant& vIndexKey) const;
    void EmptyCache() const { m_cache = Cache{}; }
    [[noreturn]] static void NotFound();

    std::vector<Record> m_items;   // slot 0 unused
    std::vector<KeyRecord> m_keys; // slot 0 is the sentinel
    int32_t m_count = 0;
    int32_t m_keyCount = 0;
    int32_t m_itemCapacity = 0;
    int32_t m_keyCapacity = 0;
    int32_t m_recentText = 0;
    int32_t m_recentFormat = 0;
    int32_t m_recentImage = 0;
    mutable Cache m_cache;
};
