// The process entry: the command line goes to winio_main, whose result is the
// exit code the calibration procedure reads; the run then records itself in
// the history the initialisation file names, if it names one.
#include "history/tool_history.hpp"

int main(int argc, char** argv) {
    return run_and_record(argc, argv);
}
