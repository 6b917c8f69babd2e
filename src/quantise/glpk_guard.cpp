#include "quantise/glpk_guard.hpp"

#include <glpk.h>

#include <csetjmp>

namespace {

// Keeps what GLPK says instead of letting it reach the terminal.
int catch_text(void* info, const char* text) {
    static_cast<std::string*>(info)->append(text);
    return 1;  // nonzero: GLPK prints nothing itself
}

// GLPK calls this instead of aborting; returning would abort, so leave.
[[noreturn]] void escape_error(void* info) {
    std::longjmp(*static_cast<std::jmp_buf*>(info), 1);
}

// What GLPK printed, its lines joined into one: an error's own words
// ("Assertion failed: p != 0; Error detected in file ...").
std::string one_line(const std::string& text) {
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) line += (line.empty() ? "" : "; ") + text.substr(start, end - start);
        start = end + 1;
    }
    return line;
}

// The part between setjmp and the body: nothing here may need unwinding.
bool run_with_hooks(void (*body)(void*), void* context, std::string* said) {
    std::jmp_buf escape;
    glp_term_hook(catch_text, said);
    glp_error_hook(escape_error, &escape);
    if (setjmp(escape) != 0) {
        // GLPK is in an undefined state after its error: only freeing the
        // whole environment makes it usable again.
        glp_free_env();
        return false;
    }
    body(context);
    glp_error_hook(nullptr, nullptr);
    glp_term_hook(nullptr, nullptr);
    return true;
}

}  // namespace

bool glpk_guarded(void (*body)(void* context), void* context, std::string* message) {
    std::string said;
    const bool returned = run_with_hooks(body, context, &said);
    if (message != nullptr) {
        *message = one_line(said);
        if (!returned && message->empty()) *message = "GLPK stopped with an error";
    }
    return returned;
}
