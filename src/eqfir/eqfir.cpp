/*
 * Turns a command line into one design run and its exit code. Parsing fills the raw arguments,
 * build_options makes them into options or a reason for refusal, and only complete options reach
 * run_design. Help, version and failures arrive as exceptions and are turned into exit codes here.
 */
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

constexpr const char* DESCRIPTION =
    "Designs an equiripple linear-phase FIR filter with the Remez exchange engine.";

void declare(CLI::App& app, raw_arguments& raw, bool with_help) {
    declare_options(app, raw, with_help);
    app.set_version_flag("--version", "eqfir " BRENIK_VERSION);
}

// The help of an App declared with its texts, which a design has no use for.
std::string help_text() {
    // A second App, built only once help is asked for, so an ordinary design does not pay for the
    // texts.
    CLI::App app{DESCRIPTION, "eqfir"};
    raw_arguments unused;
    declare(app, unused, true);
    return app.help();
}

}  // namespace

int eqfir_main(int argc, char** argv) {
    CLI::App app{DESCRIPTION, "eqfir"};
    raw_arguments raw;
    // The order of the handlers matters: CLI11 derives its help and version calls from ParseError,
    // and that from std::exception, so a broader handler placed first would report --help as a
    // usage error.
    try {
        declare(app, raw, false);
        app.parse(argc, argv);
        collect_given(app, raw);
        return run(raw);
    } catch (const CLI::CallForHelp&) {
        console_printf("%s", help_text().c_str());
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
