// What the compiler is told about the loops over the tokens, the hot path:
// what belongs in them, and what stays out.
#ifndef COMPT_FREQUENCE_HOT_PATH_H
#define COMPT_FREQUENCE_HOT_PATH_H

#if defined(__GNUC__)
#define CF_ALWAYS_INLINE __attribute__((always_inline))
#define CF_NOINLINE __attribute__((noinline))
#else
#define CF_ALWAYS_INLINE
#define CF_NOINLINE
#endif

#endif
