#pragma once
// Writes a document's flow as one HTML page and its pictures into a folder beside the
// page. The page is a table of the flow: items side by side share a row of a nested
// table, template blocks become style classes, format blocks carry their style inline.
// Absolute items, headers, footers and page settings are not exported.
//
// Everything the document supplies (keys, font names, texts, image keys) is escaped
// for where it lands: class names are encoded identifiers, font names CSS strings,
// texts HTML text, picture references relative, percent-encoded URLs of files whose
// names are made from the keys. Nothing is written outside the chosen folder.

#include <QString>

class zcDocument;
class zcFormatBlock;

class zcHtmlExport {
public:
    // Writes the page (P + B + ".htm") and the pictures folder (P + B + "_Images");
    // returns the page path. A failing step raises zcError; files already written stay.
    static QString HTMExport(const zcDocument& doc, const QString& sPath, const QString& sName);

    // Building blocks, public for the tests.
    static QString TextToHtml(const QString& text);
    static QString FormatBlockCss(const zcFormatBlock& block);
    static QString MarginCss(const zcFormatBlock& block);
    // A template key as a class name: letters, digits and "-" as they stand, every
    // other character as "_" + its hexadecimal code + "_", so that distinct keys stay
    // distinct and none can leave the selector or the attribute.
    static QString ClassName(const QString& key);
    // The base of a picture file name made from a key: letters, digits, "-" and "_"
    // as they stand, anything else "_", at most 80 characters.
    static QString SafeFileName(const QString& key);
    // Whole pixels of a length in twips, on the screen (twips per pixel of the screen).
    static int Pixels(float twips, float twipsPerPixel);
};
