// The initialisation-file reader on arbitrary text. Input: the section name,
// a NUL, the key, a NUL, then the profile text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brenik/ini_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto take = [&input]() {
        const std::size_t end = input.find('\0');
        const std::string_view word = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        return word;
    };
    const std::string_view section = take();
    const std::string_view key = take();
    for (const std::string_view wanted : {section, std::string_view("Startup")}) {
        const std::string value = profile_string(input, wanted, key);
        if (value.size() > PROFILE_VALUE_MAX || value.find('\0') != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
