// Linked statically, as brenik and eqfir are: glibc's static start-up must
// fill the record as its dynamic loader does.
#include "console/cpu_features.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/masked_features.hpp"

namespace {

// Pairs a feature with the word to look up in the kernel's list, so that one loop can compare both
// sources.
struct named_feature {
    cpu_feature feature;
    const char* flag;  // its name among the kernel's flags
};
constexpr named_feature FEATURES[] = {
    {cpu_feature::sse2, "sse2"},         {cpu_feature::avx2, "avx2"},
    {cpu_feature::fma, "fma"},           {cpu_feature::avx512f, "avx512f"},
    {cpu_feature::avx512dq, "avx512dq"}, {cpu_feature::avx512vl, "avx512vl"}};

// The first processor's flags in /proc/cpuinfo: what the kernel found and
// enabled.
std::set<std::string> kernel_flags() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // Matches only at the start of the line. The first match ends the search, so later
        // processors are not read.
        if (line.rfind("flags", 0) != 0) continue;
        // Keeps what follows the colon, so the field's own name does not end up among the flags.
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string> flags;
        for (std::string word; words >> word;) flags.insert(word);
        return flags;
    }
    return {};
}

}  // namespace

TEST(CpuFeatures, AgreeWithTheKernelsFlags) {
#if !defined(__x86_64__) || !defined(__GLIBC__)
    GTEST_SKIP() << "glibc on x86-64 only: elsewhere every feature is false";
#endif
    // A mask changes glibc's record but not /proc/cpuinfo, so the two would differ without either
    // being wrong.
    if (std::getenv("GLIBC_TUNABLES") != nullptr) GTEST_SKIP() << "GLIBC_TUNABLES may mask some";
    const std::set<std::string> flags = kernel_flags();
    if (flags.empty()) GTEST_SKIP() << "no flags in /proc/cpuinfo";
    for (const named_feature& named : FEATURES) {
        // Compares both ways: a feature reported without its flag fails just as a missed one does.
        EXPECT_EQ(cpu_has(named.feature), flags.count(named.flag) == 1) << named.flag;
    }
}

TEST(CpuFeatures, GlibcTunableMasksThem) {
    // glibc fills its record at process start, so a mask cannot be applied to a process already
    // running. The unmasked run therefore only expects the masked one to pass; the checks below
    // run in the masked process.
    if (!masked_features_child()) {
        EXPECT_TRUE(passes_with_masked_features());
        return;
    }
    for (const cpu_feature masked : {cpu_feature::avx2, cpu_feature::fma, cpu_feature::avx512f,
                                     cpu_feature::avx512dq, cpu_feature::avx512vl}) {
        // The enum is scoped and has no stream output of its own, so a failure shows its number.
        EXPECT_FALSE(cpu_has(masked)) << static_cast<int>(masked);
    }
#if defined(__x86_64__) && defined(__GLIBC__)
    EXPECT_TRUE(cpu_has(cpu_feature::sse2)) << "every x86-64 has it; the mask leaves it";
#endif
}
