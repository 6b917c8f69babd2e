/*
 * Runs eqfir_main, then winio_closeall, and returns the saved exit code.
 */
#include "console/console.hpp"
#include "eqfir/eqfir.hpp"

int main(int argc, char** argv) {
    const int code = eqfir_main(argc, argv);
    winio_closeall();
    return code;
}
