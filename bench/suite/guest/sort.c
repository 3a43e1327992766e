/* Sorting: a merge sort of 16-byte records (struct copies are load/store
   multiples), a recursive quicksort of words, and block copies. */
#include "suite.h"

#ifndef REPEAT
#define REPEAT 1
#endif

struct Record {
  uint32_t key, a, b, c;
};

enum { kRecords = 512, kWords = 1024 };
/* The merge writes up to n records to its temporary array, so scratch must be as long as records. */
static struct Record records[kRecords], scratch[kRecords];
static uint32_t words[kWords];

/* Both halves can share tmp because each call copies its result back to x before returning. On
   equal keys the left record is taken, which keeps the sort stable. */
static void merge_sort(struct Record* x, struct Record* tmp, unsigned n) {
  if (n < 2) return;
  const unsigned h = n / 2;
  merge_sort(x, tmp, h);
  merge_sort(x + h, tmp, n - h);
  unsigned i = 0, j = h, k = 0;
  while (i < h && j < n) tmp[k++] = x[j].key < x[i].key ? x[j++] : x[i++];
  while (i < h) tmp[k++] = x[i++];
  while (j < n) tmp[k++] = x[j++];
  for (k = 0; k < n; ++k) x[k] = tmp[k];
}

static void quick_sort(uint32_t* x, int lo, int hi) {
  while (lo < hi) {
    const uint32_t pivot = x[(lo + hi) / 2];
    int i = lo, j = hi;
    while (i <= j) {
      while (x[i] < pivot) ++i;
      while (x[j] > pivot) --j;
      /* Elements equal to the pivot are swapped too, so that i and j both move on; skipping them
         would stall the scan. */
      if (i <= j) {
        const uint32_t t = x[i];
        x[i++] = x[j];
        x[j--] = t;
      }
    }
    /* Recursing into the smaller part and looping on the larger keeps the stack depth logarithmic,
       even with poor pivots. */
    if (j - lo < hi - i) {
      quick_sort(x, lo, j);
      lo = i;
    } else {
      quick_sort(x, i, hi);
      hi = j;
    }
  }
}

uint32_t bench_run(void) {
  uint32_t sum = 0, rng = 362436069u;
  for (unsigned r = 0; r < REPEAT; ++r) {
    uint32_t key_sum = 0;
    for (unsigned i = 0; i < kRecords; ++i) {
      const uint32_t k = bench_next(&rng) & 0xFFFF;
      /* b and c are derived from k and i, so a record torn apart by a copy shows up after sorting. */
      records[i] = (struct Record){k, i, k ^ i, ~k};
      key_sum += k;
    }
    merge_sort(records, scratch, kRecords);
    for (unsigned i = 0; i < kRecords; ++i) {
      bench_check(i == 0 || records[i - 1].key <= records[i].key);
      bench_check(records[i].b == (records[i].key ^ records[i].a) && records[i].c == ~records[i].key);
      key_sum -= records[i].key;
      /* a is the original index, so the checksum also depends on the order of equal keys. */
      sum = bench_mix(sum, records[i].a);
    }
    bench_check(key_sum == 0);
    for (unsigned i = 0; i < kWords; ++i) words[i] = bench_next(&rng);
    quick_sort(words, 0, kWords - 1);
    for (unsigned i = 1; i < kWords; ++i) bench_check(words[i - 1] <= words[i]);
    sum = bench_mix(sum, words[0] ^ words[kWords / 2] ^ words[kWords - 1]);
  }
  return sum;
}
