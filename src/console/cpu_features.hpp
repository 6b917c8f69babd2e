// Which vector instruction sets this processor and its operating system let
// the program use: the one place the kernels of the engine and of the design
// check ask.
//
// The answer is the record glibc fills at process start (its own string and
// memory functions are chosen from it), so asking executes no CPUID. Nothing
// in the program may use __builtin_cpu_supports instead: where it is linked
// in at all, libgcc's probe runs from a constructor on every start, a dozen
// CPUID instructions, each a trap to the hypervisor on a virtual machine.
//
// glibc's tunable masks features for a whole process, so the portable
// kernels can be had on any machine, for a comparison or a test:
//   GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-AVX512F <command>
#pragma once

enum class cpu_feature { sse2, avx2, fma, avx512f, avx512dq, avx512vl };

// Whether the processor has `feature` and the system saves its registers
// (AVX and AVX-512 state). False for every one where glibc keeps no such
// record (another processor or C library): the kernels then stay portable.
bool cpu_has(cpu_feature feature);
