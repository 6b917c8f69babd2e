#include "console/cpu_features.hpp"

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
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
