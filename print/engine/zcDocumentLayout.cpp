// The one zcDocument operation that runs the layout engine: the document model itself
// knows nothing of it.
#include "print/document/zcDocument.h"

#include "print/engine/zcLayoutEngine.h"

qint16 zcDocument::Pages() { return zcLayoutEngine(*this).Pages(); }
