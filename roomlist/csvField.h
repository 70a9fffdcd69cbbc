#pragma once
// The comma-separated exports' one rule for a field, for the usage report and the
// availability report alike (the latter made by pollers too, which load no print library).
#include <QString>

namespace usageReport {

// One field of the export: quoted (quotes doubled) when asked for or when it holds a
// comma, a double quote or a line break; device text that a spreadsheet would take for
// a formula (=, +, -, @ first) gets a leading apostrophe.
QString csvField(const QString& text, bool quoted, bool fromDevice);

} // namespace usageReport
