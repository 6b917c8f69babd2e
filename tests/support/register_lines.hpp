// Where registers sit in a register file's text, for the end-to-end tests
// that edit one: MEM, MEM1 and MEM2 take the first three lines, M[1] to
// M[255] follow, and the reference instrument's values lie where the tool's
// own layout puts them.
#pragma once

#include <cstddef>

#include "brenik/brenik.hpp"

// The 0-based line of register M[k].
constexpr std::size_t line_of_m(int k) {
    return static_cast<std::size_t>(k + 2);
}

// The reference runs' instrument (tests/fixtures/tool_cases): 8 points from M[1].
constexpr int REFERENCE_POINTS = 8;
constexpr register_layout REFERENCE_LAYOUT = layout_of(REFERENCE_POINTS, 1);

// Whether the 0-based `line` holds one of the taps of `layout`.
constexpr bool is_tap_line(const register_layout& layout, std::size_t line) {
    return line >= line_of_m(tap_register(layout, 0)) &&
           line <= line_of_m(tap_register(layout, NUM_TAPS - 1));
}
