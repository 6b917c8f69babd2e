// brenik-report: the tool's run drawn as a design report. Three parts make
// the page: diagnosis.hpp says why a run failed and what deserves a second
// look, charts.hpp draws what the run found, page.hpp writes the HTML;
// curves.hpp works out what they show.
#pragma once

#include "report/page.hpp"

// brenik-report INI NSAMPS BASE [-o FILE]: the tool's run without the
// write-back, then the page into FILE (default brenik-report.html). Returns
// the tool's exit code for 1 to 4 (no page is written then), 6 after the
// "Cannot write" box when the page cannot be written, else 0.
int report_main(int argc, char** argv);
