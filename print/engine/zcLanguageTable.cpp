/*
 * Holds the language rows and the caption blocks as constant tables and turns caption ids into
 * display text. Each row's captionBase equals the base of one caption block, so
 * CaptionText(row.captionBase + offset) finds a caption by a linear search over the blocks.
 * DisplayCaption readies a stored caption for showing, and StripAccelerator drops its '&' marks
 * where no accelerator is shown.
 */
#include "print/engine/zcLanguageTable.h"

// Captions are held as UTF-8. The Polish and Czech blocks were written in the
// Central European code page and the Hebrew block in the Hebrew one; they are given
// here as the letters those pages show. Hebrew text is in reading order with its
// colon or ellipsis at the start, as it always has been stored.

namespace {

// clang-format off
constexpr zcLanguageRow Rows[] = {
    {"Dutch", "13", 1000, "F"},
    {"English", "09", 1200, "F"},
    {"Spanish", "0A", 1400, "F"},
    {"French", "0C", 1600, "F"},
    {"Hebrew", "0D", 1800, "R"},
    {"Italian", "10", 2000, "F"},
    {"Portuguese", "16", 2200, "F"},
    {"Polish", "15", 2400, "F"},
    {"German", "07", 2600, "F"},
    {"Czech", "05", 2800, "F"},
    {"Dansk", "06", 3000, "F"},
    {"Euskara", "2D", 3200, "F"},
    {"Default", "00", 1200, "F"},
};

// text[0] has string id base, and ids base to base + 22 map onto the array in order.
struct CaptionBlock
{
    int base;
    const char *text[zcCaptionCount];
};

// Each block lists its captions in the offset order the header gives, preview window first and
// print dialog after; '&' marks an accelerator letter. The bases are 200 apart and each block
// holds 23 ids, so no two ranges overlap.
constexpr CaptionBlock Blocks[] = {
    {1000, { // Dutch
        "Afdrukvoorbeeld", "&Afsluiten", "Af&drukken...", "&Ga", "Pagina", "Kijk:", "Hele pagina", "Volle breedte",
        "Afdrukken", "So&rteren", "&Annuleren", "&Eigenschappen", "&Ok", "Exemplaren", "Afdrukbereik", "Printer",
        "Eind:", "Naam:", "Begin:", "Pagina:", "&Huidige pagina", "&Alles", "&Pagina's:"
    }},
    {1200, { // English
        "Print Preview", "&Close", "&Print...", "&Go", "Page:", "View:", "Full Page", "Full Width", "Print",
        "Colla&te", "&Cancel", "&Properties", "&Ok", "Copies", "Page Range", "Printer", "End:", "Name:", "Begin:",
        "Page:", "Curr&ent Page", "&All", "Pa&ges:"
    }},
    {1400, { // Spanish
        "Presentación preliminar", "&Cerrar", "&Imprimir...", "&Ir a", "Página:", "Ver:", "Página completa",
        "Ancho de pantalla", "Imprimir", "Colla&te", "&Cancelar", "&Propiedades", "&Ok", "Copias",
        "Rango de páginas:", "Impresora", "Final:", "Nombre:", "Comienzo:", "Página:", "Página act&ual",
        "Todas las páginas:", "Páginas:"
    }},
    {1600, { // French
        "Aperçu avant Impression", "&Fermer", "&Imprimer...", "&Aller", "Page:", "Zoom:", "Pleine Page",
        "Largeur Page", "Imprimer", "Assembler", "Annuler", "Propriétés", "Ok", "Copies", "Sélection Page",
        "Imprimante", "Fin:", "Nom:", "Début:", "Page:", "Page Courante", "Tout", "Pages:"
    }},
    {1800, { // Hebrew
        "הצג לפני הדפסה", "סגור&", "...הדפסה&", "Go", ":דף", ":תצוגה", "עמוד שלם", "רוחב עמוד ", "הדפס", "אסו&ף",
        "בטל&", "מאפיינים&", "אי&שור", "העתקים", "טווח עמודים", "מדפסת", ":סוף", ":שם", ":התחלה", ":עמוד",
        "עמוד נוכחי", "ה&כל", "עמו&דים"
    }},
    {2000, { // Italian
        "Anteprima di Stampa", "Chiudi", "Stampa", "Vai", "Pagina:", "Formato:", "Pagina intera", "Tutto schermo",
        "Stampa", "Raccogli", "Annulla", "Proprietà", "Ok", "Copie", "Intervallo pagine", "Stampante", "Fine:",
        "None:", "Inizio:", "pagina:", "Pagina corrente", "Tutte", "Pagina:"
    }},
    {2200, { // Portuguese
        "Print Preview", "Fechar", "Imprime...", "Ir", "Página:", "Vizualizar:", "Página Completa",
        "Largura Completa", "Imprimir", "Colar", "Cancelar", "Propriedades", "Ok", "Cópias", "Alcance de Página",
        "Impressora", "Fim:", "Nome:", "Início:", "Página:", "Página Actual", "Todas", "Páginas:"
    }},
    {2400, { // Polish
        "Podgląd wydruku", "&Zakończ", "&Drukuj...", "Po&każ", "Strona:", "Powiększenie:", "Cała strona",
        "Szerokość strony", "Drukuj", "&Sortuj", "&Anuluj", "&Właściwości", "&Ok", "Kopie", "Zakres stron",
        "Drukarka", "Koniec:", "Nazwa:", "Początek:", "Strona:", "&Bieżąca strona", "W&szystkie", "St&rony:"
    }},
    {2600, { // German
        "Seitenansicht", "Schließen", "Drucken ...", "Los", "Seite:", "Ansicht:", "Ganze Seite:", "Fensterbreite",
        "Drucken", "Sortieren", "Abbrechen", "Eigenschaften", "OK", "Kopien", "Seitenbereich", "Drucker", "Ende:",
        "Name:", "Anfang:", "Seite:", "Aktuelle Seite", "Alles", "Seiten:"
    }},
    {2800, { // Czech
        "Ukázka tisku", "&Storno", "&Tisk", "&Prejít", "Strana:", "Zobrazení:", "Celá strana", "Na šírku", "Tisk",
        "Skládat", "&Storno", "&Vlastnosti", "Ok", "Kopie", "Rozsah stran", "Tiskárna", "Konec:", "Jméno:",
        "Zacátek:", "Strana", "Aktuální strana", "Vše", "Strany:"
    }},
    {3000, { // Dansk
        "Vis udskrift", "&Luk", "&Udskriv...", "&Udfør", "Side:", "Vis:", "Hele siden", "Sidebredde", "Udskriv",
        "Sætvis", "&Annuller", "&Egenskaber", "&Ok", "Kopier", "Udvalgte sider", "Printer", "Slut:", "Navn:",
        "Start:", "Side:", "A&ktuelle side", "&Alle", "S&ider:"
    }},
    {3200, { // Euskara
        "Aurre Bista", "I&txi", "&Imprimatu...", "&Joan", "Orria:", "Ikusmena", "Orrialde Osoa",
        "Orrialde zabalera", "Imprimatu", "Tartekatu", "Ut&zi", "&Propietateak", "Ados", "Kopiak",
        "Orrialde-bitartea", "Imprimagailua", "Zein orrialdera:", "Izena", "Zein orrialdetik:", "Orrialde:",
        "&Uneko orrialdea", "&Denak", "&Orrialdeak:"
    }},
};
// clang-format on

} // namespace

// The span refers to the static array, so it stays valid for the whole run.
std::span<const zcLanguageRow> LanguageTable() { return Rows; }

QString CaptionText(int id)
{
    // The first block whose range holds the id wins. For example, 1404 falls in the Spanish block
    // at offset 4 and gives "Página:".
    for (const CaptionBlock& b : Blocks)
        if (id >= b.base && id < b.base + zcCaptionCount) return QString::fromUtf8(b.text[id - b.base]);
    // Ids between blocks (1023 to 1199, and so on) and ids outside every block give an empty
    // string.
    return {};
}

QString DisplayCaption(const QString& stored, bool rightToLeft)
{
    QString text = stored;
    // A lone trailing '&' is dropped in either direction, while a doubled one is kept as an
    // escaped ampersand. For example, "סגור&" becomes "סגור".
    if (text.endsWith(QLatin1Char('&')) && !text.endsWith(QLatin1String("&&"))) text.chop(1);
    if (!rightToLeft) return text;
    // At most one lead is moved. For example, ":דף" becomes "דף:", and "...הדפסה&" becomes
    // "הדפסה..." once its '&' is chopped.
    for (const QString lead : {QStringLiteral("..."), QStringLiteral(":")}) {
        if (text.startsWith(lead)) return text.mid(lead.size()) + lead;
    }
    return text;
}

QString StripAccelerator(const QString& caption)
{
    QString out;
    // A '&' followed by another '&' yields one literal '&' and skips the pair. Any other '&',
    // including a final one, is dropped. For example, "Pa&ges:" gives "Pages:" and "A&&B" gives
    // "A&B".
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&')) out += caption[++i];
            continue;
        }
        out += caption[i];
    }
    return out;
}
