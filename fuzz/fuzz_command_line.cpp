// winio_main on arbitrary command lines. Input: the arguments separated by
// NULs. The tool runs in a private scratch directory; the initialisation
// file argument is one of a few names there, so no run reads or writes
// anything outside it.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "brenik/brenik.hpp"
#include "brenik/cat2call.hpp"
#include "brenik/dosdose.hpp"
#include "console/console.hpp"

namespace {

std::filesystem::path scratch;
std::string register_file;

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// A realistic instrument at base 1: 8 points, 23 taps, clock, decimation,
// range; the registers beyond hold small varied values so that other bases
// see other data.
std::string instrument() {
    const std::array<double, 8> freq{40, 100, 1000, 4000, 7000, 10000, 15000, 20000};
    const std::array<double, 8> mag{0.9984, 0.9986, 1.0011, 1.0123, 0.9915, 0.9703, 0.9111, 0.8331};
    const std::array<int, NUM_TAPS> taps{-325,  -1, 614,   0,     -1187, -2, 2193,  0,
                                         -4354, -2, 14215, 22564, 14215, -2, -4354, 0,
                                         2193,  -2, -1187, 0,     614,   -1, -325};
    std::vector<double> m;
    for (std::size_t i = 0; i < freq.size(); ++i) {
        m.push_back(freq[i]);
        m.push_back(mag[i]);
    }
    for (const int tap : taps) m.push_back(tap);
    m.push_back(2500000.0);
    m.push_back(25.0);
    m.push_back(2.0);
    for (int k = static_cast<int>(m.size()); k < NUM_M_REGS; ++k)
        m.push_back((k * 37 % 101) - 20.5);
    std::string text = "0\n0\n\n";
    for (const double value : m) text += std::to_string(value) + "\n";
    return text;
}

void remove_scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // tmpfs where there is one: every run rewrites the register file.
    const std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string name = (base / "brenik-fuzz-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) std::abort();
    scratch = name;
    std::atexit(remove_scratch);
    write_text(scratch / "provant.ini",
               "[Startup]\nprocdir=C:\\PROVANT\\\nuser_cwd=\nuser_data_dir=\n");
    write_text(scratch / "noproc.ini", "[Startup]\nuser_cwd=\n");
    register_file = instrument();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"brenik"};
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty() && args.size() < 8) {
        const std::size_t end = input.find('\0');
        args.emplace_back(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }
    if (args.size() > 1) {
        static const std::array<const char*, 4> inis{"provant.ini", "noproc.ini", "missing.ini",
                                                     ""};
        const unsigned char pick = args[1].empty() ? 0 : static_cast<unsigned char>(args[1][0]);
        args[1] = inis[pick % inis.size()];
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    write_text(scratch / "dosdose.dat", register_file);
    reset_dosdose_path();
    reset_filt_spec();
    // Only the run itself sits in the scratch directory: libFuzzer keeps
    // its corpus relative to where it started.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(scratch);
    channel_capture capture;
    const int code = winio_main(static_cast<int>(args.size()), argv.data());
    std::filesystem::current_path(previous);
    if (code < 0 || code > 5) std::abort();
    return 0;
}
