#pragma once
// The availability report's content, printed as the usage report is: the print
// component's document (a heading with the range and how it counted, a table of the
// groups with their targets, in green where met and red where missed, then a table of the
// rooms); its heading and comma-separated text are events/availabilityReportText.h's.
#include "events/availabilityReportText.h"

class zcDocument;

namespace availabilityReport {

void fillDocument(zcDocument& doc, const availabilityAnswer& a, const heading& h, const std::vector<target>& targets);
} // namespace availabilityReport
