// Test support: runs one case of the running test program again, in a child
// whose glibc masks the AVX2, FMA and AVX-512 features, as a user can with
// GLIBC_TUNABLES. The case asks masked_features_child() which side it is on.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/process_run.hpp"

constexpr const char* MASKED_FEATURES_TUNABLE =
    "glibc.cpu.hwcaps=-AVX2,-FMA,-AVX512F,-AVX512DQ,-AVX512VL";

inline bool masked_features_child() {
    const char* child = std::getenv("BRENIK_MASKED_FEATURES_CHILD");
    return child != nullptr && std::string(child) == "1";
}

// The running case again under the mask; it passed there when this holds.
inline testing::AssertionResult passes_with_masked_features() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    process_options options;
    options.environment = {{"GLIBC_TUNABLES", MASKED_FEATURES_TUNABLE},
                           {"BRENIK_MASKED_FEATURES_CHILD", "1"}};
    const process_result run = run_process(
        {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + name},
        std::filesystem::current_path(), options);
    // A filter that matched nothing passes too: the count says it ran.
    if (run.code == 0 && run.out.find("[  PASSED  ] 1 test.") != std::string::npos) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "exit " << run.code << ":\n" << run.out << run.err;
}
