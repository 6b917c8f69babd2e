#include "console/cpu_features.hpp"

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
#if defined(__clang__) && !defined(_Bool)
// glibc's header spells its results as C's _Bool, which GCC's C++ accepts
// and clang's does not.
#define _Bool bool
#define BRENIK_BOOL_SPELLED 1
#endif
#include <sys/platform/x86.h>
#ifdef BRENIK_BOOL_SPELLED
#undef _Bool
#endif
#define BRENIK_GLIBC_CPU_FEATURES 1
#endif

bool cpu_has(cpu_feature feature) {
#ifdef BRENIK_GLIBC_CPU_FEATURES
    // "Active": present and enabled by the system, less what GLIBC_TUNABLES
    // masks.
    switch (feature) {
        case cpu_feature::sse2:
            return CPU_FEATURE_ACTIVE(SSE2);
        case cpu_feature::avx2:
            return CPU_FEATURE_ACTIVE(AVX2);
        case cpu_feature::fma:
            return CPU_FEATURE_ACTIVE(FMA);
        case cpu_feature::avx512f:
            return CPU_FEATURE_ACTIVE(AVX512F);
        case cpu_feature::avx512dq:
            return CPU_FEATURE_ACTIVE(AVX512DQ);
        case cpu_feature::avx512vl:
            return CPU_FEATURE_ACTIVE(AVX512VL);
    }
    return false;
#else
    (void)feature;
    return false;
#endif
}
