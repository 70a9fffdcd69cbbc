#pragma once
// The document file: a binary header line, the compressed text part and one
// compressed picture per picture. The text part is the published format line for
// line, so every reader of that format reads our files. What the format cannot hold
// (border styles and column spans, the flow flags of text blocks, characters outside
// Latin-1, line breaks in one-line fields) goes into one trailer after the last bank
// key, where such a reader never looks, and only when a document needs it.
//
// What the reading (zcDocumentFileRead.cpp) and the writing (zcDocumentFileWrite.cpp)
// of the file share: its fixed texts and the item kinds of the trailer.

#include "print/document/zcDocItem.h"
#include "print/document/zcEnums.h"

#include <QString>
#include <cstdint>
#include <limits>
#include <string_view>

namespace zcDocumentFile {

inline const QString Source = QStringLiteral("zcDocument");
inline constexpr std::string_view Magic = "zPrint2";
inline constexpr std::string_view Title = "Folvio Document";
inline constexpr std::string_view TextStart = "<TextContent>";
inline constexpr std::string_view TextEnd = "</TextContent>";
// The trailer's first and last lines.
inline constexpr std::string_view TrailerStart = "<VistrelExtra>";
inline constexpr std::string_view TrailerEnd = "</VistrelExtra>";

inline constexpr qint64 Int32Min = std::numeric_limits<int32_t>::min();
inline constexpr qint64 Int32Max = std::numeric_limits<int32_t>::max();

// The trailer: one line per fact: collection, item kind (f format block, t text block,
// i image, k bank entry, - page settings), positions "from-to", field, value. A number
// field applies to every item of that kind in the range and leaves the others alone, so
// a table of thousands of cells costs a line per run, not a line per cell; a text value
// is UTF-8, percent-encoded, for one item.

enum class Kind : char { Format = 'f', Text = 't', Image = 'i' };

inline Kind kindOf(const zcDocItem& item)
{
    switch (item.ItemType()) {
    case TextBlock_dot: return Kind::Text;
    case Image_dot: return Kind::Image;
    default: return Kind::Format;
    }
}

} // namespace zcDocumentFile
