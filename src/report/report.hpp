// brenik-report: the tool's run drawn as a design report. Three parts make
// the page: diagnosis.hpp says why a run failed and what deserves a second
// look, charts.hpp draws what the run found, page.hpp writes the HTML;
// curves.hpp works out what they show.
#pragma once

#include "report/page.hpp"

// brenik-report INI NSAMPS BASE [-o FILE] [--json FILE] [--mip-seconds S]:
// the tool's run without the write-back, the bounds of its taps, then the
// page into -o's FILE and the run's figures into --json's (the page into
// brenik-report.html when neither is given). Returns 1 for a bad option,
// the tool's exit code from BRENIK_ARGUMENT_COUNT to BRENIK_NOT_READ
// (nothing is written then), 6 after the "Cannot write" or "Refusing to
// write" box when an output is not written, else 0.
int report_main(int argc, char** argv);
