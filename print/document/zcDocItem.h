#pragma once
// The contract every document item answers to: the engine walks the collections and
// reads and writes these members on whatever item it meets. A member an item class
// does not have raises "not supported", as a late-bound call on it would.

#include "print/document/zcEnums.h"
#include "print/document/zcError.h"

#include <QString>

class zcDocItem {
public:
    virtual ~zcDocItem() = default;

    virtual zeDocumentObjectTypeEnum ItemType() const = 0;

    const QString& Key() const { return m_key; }
    void setKey(const QString& key) { m_key = key; } // set by the document only

    virtual zeTextNewPageEnum NewPage() const = 0;
    virtual void setNewPage(zeTextNewPageEnum value) = 0;
    virtual bool KeepWithNext() const = 0;
    virtual void setKeepWithNext(bool value) = 0;
    virtual bool VAlignNextItem() const = 0;
    virtual void setVAlignNextItem(bool value) = 0;
    virtual bool ItemChanged() const = 0;
    virtual float HeightTwip() const = 0;

    virtual int32_t ColumnSpan() const { unsupported("ColumnSpan"); }
    virtual void setColumnSpan(int32_t) { unsupported("ColumnSpan"); }
    virtual int16_t AbsPage() const { unsupported("AbsPage"); }
    virtual void setAbsPage(int16_t) { unsupported("AbsPage"); }
    virtual float Top() const { unsupported("Top"); }
    virtual void setTop(float) { unsupported("Top"); }
    virtual float Left() const { unsupported("Left"); }
    virtual void setLeft(float) { unsupported("Left"); }
    virtual QString Text() const { unsupported("Text"); }
    virtual void setText(const QString&) { unsupported("Text"); }

protected:
    [[noreturn]] void unsupported(const char* member) const
    {
        throw zcError(zcError::PropertyNotSupported, QStringLiteral("zcDocItem"),
                      QStringLiteral("Object doesn't support this property or method: ") + QLatin1String(member));
    }

private:
    QString m_key;
};
