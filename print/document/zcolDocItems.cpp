/*
 * Keeps the document's items in a 1-based vector whose slot 0 is an empty placeholder, alongside a
 * 1-based vector of keys sorted case-insensitively, each holding its item's position. An item is
 * reached by number or by key: IsPosition decides which a variant is, and FindKey binary-searches
 * the keys, caching its last hit. Inserting or removing an item shifts the stored key positions
 * and the recent-item positions, and empties the cache.
 */
#include "print/document/zcolDocItems.h"

#include "print/document/zcFormatBlock.h"
#include "print/document/zcImage.h"
#include "print/document/zcTextBlock.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace {

constexpr int32_t GrowStep = 1000;

int keyCompare(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive); }

} // namespace

zcolDocItems::zcolDocItems() { Clear(); }

// An invalid variant is position 0 and true is -1. Numeric types are taken as numbers. Any other
// type counts as a position only when its text looks like a decimal number; otherwise false tells
// the caller to treat it as a key.
bool zcolDocItems::IsPosition(const QVariant& v, int32_t& position)
{
    double value = 0;
    if (!v.isValid()) {
        value = 0;
    } else {
        switch (v.typeId()) {
        case QMetaType::Bool: value = v.toBool() ? -1 : 0; break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar: value = v.toDouble(); break;
        default: {
            static const QRegularExpression number(QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$)"));
            const QString text = v.toString();
            if (!number.match(text).hasMatch()) return false;
            value = text.trimmed().toDouble();
        }
        }
    }
    // Non-finite values become 0; the value is then rounded and clamped to the int32 range, e.g.
    // 2.5 gives 2, 3.5 gives 4 and 1e12 gives 2147483647.
    if (!std::isfinite(value)) value = 0;
    value = std::nearbyint(value); // halves go to the even neighbour
    value = std::clamp(value, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max()));
    position = int32_t(value);
    return true;
}

void zcolDocItems::NotFound()
{
    throw zcError(zcError::IndexOrKeyNotFound, QStringLiteral("zColClass"),
                  QStringLiteral("Index or Key not found in collection"));
}

void zcolDocItems::Add(ItemPtr oItem, const QString& sKey, const std::optional<QVariant>& BeforeObject,
                       const std::optional<QVariant>& AfterObject)
{
    ++m_count;
    if (m_count > m_itemCapacity) {
        m_itemCapacity += GrowStep;
        // The published capacity grows in steps; the storage itself grows geometrically,
        // or a document of many rows would be copied over and over while it is built.
        if (m_items.capacity() < size_t(m_itemCapacity) + 1)
            m_items.reserve(std::max(size_t(m_itemCapacity) + 1, m_items.capacity() * 2));
    }

    // The default place is the end. A Before value gives the target position and an After value
    // gives one past it. A key that is not found yields m_count (plus one for After), which the
    // range check below turns into the end.
    int32_t p = m_count;
    int32_t given = 0;
    if (BeforeObject) {
        if (IsPosition(*BeforeObject, given)) p = given;
        else p = FindKey(BeforeObject->toString(), Want::Position, m_count);
    } else if (AfterObject) {
        if (IsPosition(*AfterObject, given)) p = given < std::numeric_limits<int32_t>::max() ? given + 1 : given;
        else p = FindKey(AfterObject->toString(), Want::Position, m_count) + 1;
    }
    if (p < 1 || p > m_count) p = m_count;

    if (p != m_count) {
        // Later items move up one slot, so recent positions and key positions at or after p are
        // incremented to keep pointing at the same items.
        m_items.insert(m_items.begin() + p, Record{});
        for (int32_t* recent : {&m_recentText, &m_recentFormat, &m_recentImage})
            if (*recent >= p) ++*recent;
        ShiftItemIndices(p, +1);
        EmptyCache();
    } else {
        m_items.emplace_back();
    }

    if (dynamic_cast<zcTextBlock*>(oItem.get())) m_recentText = p;
    else if (dynamic_cast<zcFormatBlock*>(oItem.get())) m_recentFormat = p;
    else if (dynamic_cast<zcImage*>(oItem.get())) m_recentImage = p;

    m_items[size_t(p)] = Record{sKey, std::move(oItem)};
    if (!sKey.isEmpty()) InsertKey(sKey, p);
}

void zcolDocItems::InsertKey(const QString& k, int32_t position)
{
    ++m_keyCount;
    if (m_keyCount > m_keyCapacity) {
        m_keyCapacity += GrowStep;
        if (m_keys.capacity() < size_t(m_keyCapacity) + 1)
            m_keys.reserve(std::max(size_t(m_keyCapacity) + 1, m_keys.capacity() * 2));
    }
    const int32_t n = m_keyCount;
    int32_t slot = n;
    // n is already the incremented count, so n-1 is the current last slot. A key above it is
    // appended, and a key at or below slot 1 goes first.
    if (keyCompare(k, m_keys[size_t(n - 1)].key) > 0) {
        slot = n;
    } else if (keyCompare(k, m_keys[1].key) <= 0) {
        slot = 1;
    } else {
        // The search keeps k above low and at or below high; e.g. with keys a, c, e and k = d, n
        // is 4, low 1, high 3; mid 2 holds c, so low becomes 2 and slot 3, and d goes between c
        // and e.
        int32_t low = 1;
        int32_t high = n - 1;
        slot = high;
        do {
            const int32_t mid = low + (high - low) / 2;
            const int c = keyCompare(k, m_keys[size_t(mid)].key);
            if (c > 0) {
                low = mid;
                slot = mid + 1;
            } else if (c < 0) {
                high = mid;
                slot = mid;
            } else {
                slot = mid;
                break;
            }
        } while (high - low > 1);
    }
    m_keys.insert(m_keys.begin() + slot, KeyRecord{position, k});
    EmptyCache();
}

int32_t zcolDocItems::FindKey(const QString& k, Want want, int32_t notFound) const
{
    // The cache hit compares keys exactly, not case-insensitively, so a key with different case
    // falls through to the search below.
    if (m_cache.position != 0 && k == m_cache.key) return want == Want::Position ? m_cache.position : m_cache.slot;
    if (m_keyCount == 0) return notFound;
    int32_t low = 1;
    int32_t high = m_keyCount;
    int32_t found = 0;
    // Each bound moves to mid, not past it, so each step also tests the unchanged opposite bound;
    // e.g. with keys a, b and k = b, mid is 1 and slot 2 is found by that test.
    for (;;) {
        const int32_t mid = low + (high - low) / 2;
        const int c = keyCompare(k, m_keys[size_t(mid)].key);
        if (c == 0) {
            found = mid;
            break;
        }
        if (c > 0) {
            low = mid;
            if (keyCompare(k, m_keys[size_t(high)].key) == 0) {
                found = high;
                break;
            }
        } else {
            high = mid;
            if (keyCompare(k, m_keys[size_t(low)].key) == 0) {
                found = low;
                break;
            }
        }
        if (high - low <= 1 || low < 1 || high > m_keyCount) break;
    }
    if (found == 0) return notFound;
    m_cache = Cache{m_keys[size_t(found)].key, m_keys[size_t(found)].position, found};
    return want == Want::Position ? m_cache.position : found;
}

int32_t zcolDocItems::ResolvePosition(const QVariant& vIndexKey) const
{
    int32_t position = 0;
    if (IsPosition(vIndexKey, position)) return position;
    return FindKey(vIndexKey.toString(), Want::Position, 0);
}

zcolDocItems::ItemPtr zcolDocItems::Item(const QVariant& vIndexKey) const
{
    const int32_t p = ResolvePosition(vIndexKey);
    if (p < 1 || p > m_count) NotFound();
    return m_items[size_t(p)].item;
}

zcolDocItems::ItemPtr zcolDocItems::ItemByKey(const QString& sKey) const
{
    const int32_t p = KeyPosition(sKey);
    if (p < 1 || p > m_count) NotFound();
    return m_items[size_t(p)].item;
}

int32_t zcolDocItems::KeyPosition(const QString& sKey) const
{
    // An empty key is never searched and gives 0, which the callers treat as not found.
    if (sKey.isEmpty()) return 0;
    return FindKey(sKey, Want::Position, 0);
}

void zcolDocItems::ReplaceAt(int32_t position, ItemPtr oItem)
{
    if (position < 1 || position > m_count) NotFound();
    zcDocItem* raw = oItem.get();
    // The replaced item loses any recent role it had at this position, and the new item takes the
    // role for its own type; the key and the position stay as they were.
    for (int32_t* recent : {&m_recentText, &m_recentFormat, &m_recentImage})
        if (*recent == position) *recent = 0;
    if (dynamic_cast<zcTextBlock*>(raw)) m_recentText = position;
    else if (dynamic_cast<zcFormatBlock*>(raw)) m_recentFormat = position;
    else if (dynamic_cast<zcImage*>(raw)) m_recentImage = position;
    m_items[size_t(position)].item = std::move(oItem);
}

std::shared_ptr<zcTextBlock> zcolDocItems::RecentText() const
{
    if (m_recentText <= 0)
        throw zcError(zcError::NoRecentItem, QStringLiteral("DocumentItems"),
                      QStringLiteral("No recent Item of specified type found in collection"));
    return std::dynamic_pointer_cast<zcTextBlock>(m_items[size_t(m_recentText)].item);
}

std::shared_ptr<zcFormatBlock> zcolDocItems::RecentFormat() const
{
    if (m_recentFormat <= 0)
        throw zcError(zcError::NoRecentItem, QStringLiteral("DocumentItems"),
                      QStringLiteral("No recent Item of specified type found in collection"));
    return std::dynamic_pointer_cast<zcFormatBlock>(m_items[size_t(m_recentFormat)].item);
}

std::shared_ptr<zcImage> zcolDocItems::RecentImage() const
{
    if (m_recentImage <= 0)
        throw zcError(zcError::NoRecentItem, QStringLiteral("DocumentItems"),
                      QStringLiteral("No recent Item of specified type found in collection"));
    return std::dynamic_pointer_cast<zcImage>(m_items[size_t(m_recentImage)].item);
}

void zcolDocItems::Remove(const QVariant& vIndexKey)
{
    const int32_t p = ResolvePosition(vIndexKey);
    if (p < 1 || p > m_count) NotFound();
    RemoveItemAt(p);
    // RemoveItemAt leaves the cache alone, so it is emptied here because a cached position or slot
    // may now name something else.
    EmptyCache();
}

void zcolDocItems::RemoveItemAt(int32_t position)
{
    // The key slot is found by a linear scan matching both position and key, because equal keys
    // may sit side by side in the sorted vector.
    const QString key = m_items[size_t(position)].key;
    if (!key.isEmpty()) {
        int32_t slot = 0;
        for (int32_t s = 1; s <= m_keyCount; ++s) {
            if (m_keys[size_t(s)].position == position && keyCompare(m_keys[size_t(s)].key, key) == 0) {
                slot = s;
                break;
            }
        }
        if (slot > 0) {
            m_keys.erase(m_keys.begin() + slot);
            --m_keyCount;
        }
    }
    // Key and recent positions after the removed item move down one; a recent position equal to it
    // becomes 0, so the matching Recent accessor throws until another item of that type is added.
    ShiftItemIndices(position, -1);
    for (int32_t* recent : {&m_recentText, &m_recentFormat, &m_recentImage}) {
        if (*recent == position) *recent = 0;
        else if (*recent > position) --*recent;
    }
    m_items.erase(m_items.begin() + position);
    --m_count;
}

void zcolDocItems::ShiftItemIndices(int32_t from, int32_t delta)
{
    for (int32_t s = 1; s <= m_keyCount; ++s)
        if (m_keys[size_t(s)].position >= from) m_keys[size_t(s)].position += delta;
}

void zcolDocItems::Clear()
{
    // shrink_to_fit releases the storage; the slot-0 placeholder is then put back in both vectors
    // so 1-based indexing still holds.
    m_items.clear();
    m_items.shrink_to_fit();
    m_items.emplace_back();
    m_keys.clear();
    m_keys.shrink_to_fit();
    m_keys.emplace_back();
    m_count = 0;
    m_keyCount = 0;
    m_itemCapacity = 0;
    m_keyCapacity = 0;
    m_recentText = m_recentFormat = m_recentImage = 0;
    EmptyCache();
}

bool zcolDocItems::KeyExists(const QString& sKey) const { return FindKey(sKey, Want::Slot, 0) >= 1; }

void zcolDocItems::AppendAll(std::vector<ItemPtr>&& items)
{
    // Each item is appended and takes its recent role from ItemType, with anything other than a
    // text block or an image counted as a format block; its own key is inserted into the sorted
    // keys.
    if (items.empty()) return;
    m_items.reserve(m_items.size() + items.size());
    for (ItemPtr& item : items) {
        const int32_t p = ++m_count;
        // Items are format blocks, text blocks or images; the type says which.
        switch (item->ItemType()) {
        case TextBlock_dot: m_recentText = p; break;
        case Image_dot: m_recentImage = p; break;
        default: m_recentFormat = p; break;
        }
        QString key = item->Key();
        if (!key.isEmpty()) InsertKey(key, p);
        m_items.push_back(Record{std::move(key), std::move(item)});
    }
    while (m_itemCapacity < m_count) m_itemCapacity += GrowStep;
    items.clear();
}

void zcolDocItems::SwapContents(zcolDocItems& other) noexcept
{
    // Every field is swapped, and both caches are emptied because each one refers to slots in the
    // keys it no longer holds.
    std::swap(m_items, other.m_items);
    std::swap(m_keys, other.m_keys);
    std::swap(m_count, other.m_count);
    std::swap(m_keyCount, other.m_keyCount);
    std::swap(m_itemCapacity, other.m_itemCapacity);
    std::swap(m_keyCapacity, other.m_keyCapacity);
    std::swap(m_recentText, other.m_recentText);
    std::swap(m_recentFormat, other.m_recentFormat);
    std::swap(m_recentImage, other.m_recentImage);
    EmptyCache();
    other.EmptyCache();
}
