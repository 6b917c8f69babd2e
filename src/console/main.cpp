// The process entry: the command line goes to winio_main, whose result is the
// exit code the calibration procedure reads.
#include "brenik/brenik.hpp"

int main(int argc, char** argv) {
    return winio_main(argc, argv);
}
