#include "eqfir/eqfir.hpp"

#include <CLI/CLI.hpp>
#include <exception>
#include <string>

#include "brenik_version.hpp"
#include "console/console.hpp"
#include "eqfir/options.hpp"
#include "eqfir/run.hpp"

namespace {

int refuse(int code, const std::string& reason) {
    error_printf("eqfir: %s\n", reason.c_str());
    return code;
}

int run(const raw_arguments& raw) {
    eqfir_options options;
    std::string reason;
    if (!build_options(raw, &options, &reason)) return refuse(EQFIR_USAGE, reason);
    return run_design(options);
}

}  // namespace

int eqfir_main(int argc, char** argv) {
    CLI::App app{"Designs an equiripple linear-phase FIR filter with the Remez exchange engine.",
                 "eqfir"};
    raw_arguments raw;
    try {
        declare_options(app, raw);
        app.set_version_flag("--version", "eqfir " BRENIK_VERSION);
        app.parse(argc, argv);
        collect_given(app, raw);
        return run(raw);
    } catch (const CLI::CallForHelp&) {
        console_printf("%s", app.help().c_str());
        return EQFIR_OK;
    } catch (const CLI::CallForVersion& version) {
        console_printf("%s\n", version.what());
        return EQFIR_OK;
    } catch (const CLI::ParseError& error) {
        return refuse(EQFIR_USAGE, error.what());
    } catch (const std::exception& error) {
        // Nothing below throws on purpose; memory running out is the fault left.
        return refuse(EQFIR_SOFTWARE, error.what());
    }
}
