/* Self-checking guest programs: each CHECK counts, a failing one prints its
 * line; the program exits through semihosting with the number of failures
 * (0 = all passed), after printing "ok N" or "FAILED n of N". */
#ifndef GUEST_H
#define GUEST_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int guest_checks;
static int guest_failures;

#define CHECK(cond)                                                      \
  do {                                                                   \
    ++guest_checks;                                                      \
    if (!(cond)) {                                                       \
      ++guest_failures;                                                  \
      printf("FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond);             \
    }                                                                    \
  } while (0)

#define CHECK_STR(got, want)                                             \
  do {                                                                   \
    ++guest_checks;                                                      \
    if (strcmp((got), (want)) != 0) {                                    \
      ++guest_failures;                                                  \
      printf("FAIL %s:%d: \"%s\" != \"%s\"\n", __FILE__, __LINE__, (got), (want)); \
    }                                                                    \
  } while (0)

static inline int guest_finish(void) {
  if (guest_failures)
    printf("FAILED %d of %d\n", guest_failures, guest_checks);
  else
    printf("ok %d\n", guest_checks);
  return guest_failures;
}

/* Keeps the compiler from folding a value at build time. */
#define OPAQUE(x) (*(volatile __typeof__(x)*)&(x))

#endif
