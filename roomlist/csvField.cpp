/*
 * Builds one CSV field. It decides whether the field needs quoting and whether device text needs a
 * formula guard, returns the text unchanged when neither applies, and otherwise rebuilds it.
 */
#include "roomlist/csvField.h"

namespace usageReport {

QString csvField(const QString& text, bool quoted, bool fromDevice)
{
    const bool formula = fromDevice && !text.isEmpty() && QStringView(u"=+-@").contains(text.front());
    bool special = quoted;
    for (QChar c : text)
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n') {
            special = true;
            break;
        }
    if (!special && !formula) return text;
    QString t;
    t.reserve(text.size() + 4);
    if (special) t += u'"';
    // The apostrophe goes inside the opening quote: =1,2 from a device comes out as "'=1,2".
    if (formula) t += u'\'';
    for (QChar c : text) {
        // Quotes are doubled only in a quoted field; any quote already forces quoting.
        if (c == u'"' && special) t += u'"';
        t += c;
    }
    if (special) t += u'"';
    return t;
}

} // namespace usageReport
