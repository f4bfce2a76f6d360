// The folding kernel for one register width, included by crc32_fold.cpp
// once per width after it defines (and undefined here again):
//
//   FOLD_NAME        the kernel's name: uint32_t FOLD_NAME(crc, p, n)
//   FOLD_TARGET      its target attribute
//   FOLD_VEC         the register type, FOLD_BYTES bytes wide
//   FOLD_MIN_INPUT   inputs shorter than this go to FOLD_SHORT instead
//   FOLD_LOAD, FOLD_SEED, FOLD_PAIR, FOLD_STEP, FOLD_NARROW
//                    load, first load with the CRC register, a multiplier
//                    pair in every 128-bit lane, fold, and the register
//                    folded down to one 128-bit block
//   FOLD_K4_LO/HI    the multipliers for four registers ahead
//   FOLD_K1_LO/HI    the multipliers for one register ahead
//
// Four registers fold in parallel to hide the multiplier's latency, are then
// folded into one, the remaining whole registers are folded in, and
// finish128 handles the last blocks and the reduction.  Not a header of its
// own: it has no include guard on purpose.

FOLD_TARGET uint32_t FOLD_NAME(uint32_t crc, const uint8_t* p, size_t n) {
  if (n < FOLD_MIN_INPUT) return FOLD_SHORT(crc, p, n);
  FOLD_VEC x0 = FOLD_SEED(p, crc);
  FOLD_VEC x1 = FOLD_LOAD(p + FOLD_BYTES);
  FOLD_VEC x2 = FOLD_LOAD(p + 2 * FOLD_BYTES);
  FOLD_VEC x3 = FOLD_LOAD(p + 3 * FOLD_BYTES);
  p += 4 * FOLD_BYTES;
  n -= 4 * FOLD_BYTES;
  const FOLD_VEC k4 = FOLD_PAIR(FOLD_K4_LO, FOLD_K4_HI);
  while (n >= 4 * FOLD_BYTES) {
    prefetch_lines(p, 4 * FOLD_BYTES / 64);
    x0 = FOLD_STEP(x0, k4, FOLD_LOAD(p));
    x1 = FOLD_STEP(x1, k4, FOLD_LOAD(p + FOLD_BYTES));
    x2 = FOLD_STEP(x2, k4, FOLD_LOAD(p + 2 * FOLD_BYTES));
    x3 = FOLD_STEP(x3, k4, FOLD_LOAD(p + 3 * FOLD_BYTES));
    p += 4 * FOLD_BYTES;
    n -= 4 * FOLD_BYTES;
  }
  const FOLD_VEC k1 = FOLD_PAIR(FOLD_K1_LO, FOLD_K1_HI);
  FOLD_VEC x = FOLD_STEP(x0, k1, x1);
  x = FOLD_STEP(x, k1, x2);
  x = FOLD_STEP(x, k1, x3);
  while (n >= FOLD_BYTES) {
    x = FOLD_STEP(x, k1, FOLD_LOAD(p));
    p += FOLD_BYTES;
    n -= FOLD_BYTES;
  }
  return finish128(FOLD_NARROW(x), p, n);
}

#undef FOLD_NAME
#undef FOLD_TARGET
#undef FOLD_VEC
#undef FOLD_BYTES
#undef FOLD_MIN_INPUT
#undef FOLD_SHORT
#undef FOLD_LOAD
#undef FOLD_SEED
#undef FOLD_PAIR
#undef FOLD_STEP
#undef FOLD_NARROW
#undef FOLD_K4_LO
#undef FOLD_K4_HI
#undef FOLD_K1_LO
#undef FOLD_K1_HI
