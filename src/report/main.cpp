// The process entry of brenik-report: the tool's run, then the design report.
#include "report/report.hpp"

int main(int argc, char** argv) {
    return report_main(argc, argv);
}
