// Runs eqfir in-process with its output captured, for the eqfir tests.
#pragma once

#include <string>
#include <vector>

#include "console/console.hpp"
#include "eqfir/eqfir.hpp"

using args = std::vector<std::string>;

struct run_result {
    int code = -1;
    std::string out;
    std::string err;
};

// Puts the program's name ahead of `arguments`, so two arguments give a count of 3.
inline run_result run_eqfir(const args& arguments) {
    std::vector<std::string> words{"eqfir"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into `words`, so it must stay unchanged until eqfir_main returns.
    for (std::string& word : words) argv.push_back(word.data());
    // argv ends with a null pointer, which the count leaves out.
    argv.push_back(nullptr);
    run_result result;
    const channel_capture capture;
    result.code = eqfir_main(static_cast<int>(words.size()), argv.data());
    result.out = capture.console;
    result.err = capture.error;
    return result;
}
