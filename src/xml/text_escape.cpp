#include "xml/text_escape.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tabweave {

namespace {

// Per input byte: 0 = copied unchanged, otherwise the index of its
// replacement in REPLACEMENTS (the removed control bytes map to the empty
// replacement), or a byte that needs a look at what follows:
// - 0xEF may start U+FFFE or U+FFFF (EF BF BE, EF BF BF): valid UTF-8 but
//   not XML characters, so a reader refuses the whole part if they are
//   copied.  They are removed like the control bytes.
// - '_' may start "_xHHHH_", which spreadsheet readers decode as the
//   character U+HHHH.  Its underscore is written as "_x005F_" (itself the
//   code of '_'), so readers give back the text as it was.
// A carriage return is written as a character reference: a literal CR in
// XML text reaches every parser as a line feed.
enum : uint8_t {
  COPY = 0,
  AMP = 1,
  LT = 2,
  GT = 3,
  QUOT = 4,
  APOS = 5,
  CR = 6,
  DROP = 7,
  EF_LEAD = 8,
  UNDERSCORE = 9
};

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> classes{};
  for (int b = 0; b < 0x20; ++b) classes[b] = DROP;
  classes['\t'] = COPY;
  classes['\n'] = COPY;
  classes['\r'] = CR;
  classes['&'] = AMP;
  classes['<'] = LT;
  classes['>'] = GT;
  classes['"'] = QUOT;
  classes['\''] = APOS;
  classes[0xEF] = EF_LEAD;
  classes['_'] = UNDERSCORE;
  return classes;
}

constexpr std::array<uint8_t, 256> CLASSES = make_classes();

// Each in a word of its own, so that one fixed-size store writes any of
// them where there is room.
struct Replacement {
  char text[8];
  size_t size;
};

constexpr Replacement REPLACEMENTS[8] = {
    {"", 0},       {"&amp;", 5},  {"&lt;", 4}, {"&gt;", 4},
    {"&quot;", 6}, {"&apos;", 6}, {"&#13;", 5}, {"", 0},
};

constexpr char ESCAPED_UNDERSCORE[] = "_x005F_";
constexpr size_t ESCAPED_UNDERSCORE_SIZE = sizeof ESCAPED_UNDERSCORE - 1;

inline bool is_noncharacter_at(const unsigned char* bytes, size_t i, size_t n) noexcept {
  return n - i > 2 && bytes[i + 1] == 0xBF && (bytes[i + 2] & 0xFE) == 0xBE;
}

inline bool is_hex_digit(unsigned char b) noexcept {
  return static_cast<unsigned>(b - '0') < 10u || static_cast<unsigned>((b | 0x20) - 'a') < 6u;
}

// Whether an underscore followed by `next` can start "_xHHHH_": nearly
// every underscore is followed by something other than an x (or a removed
// byte, which a reader would not see), and is decided here.
inline bool might_start_code_escape(unsigned char next) noexcept {
  return next == 'x' || CLASSES[next] == DROP || next == 0xEF;
}

// True when the underscore at `i` starts "_xHHHH_" in the text as written,
// that is with the removed bytes left out: a reader sees no gap where they
// were.
bool starts_code_escape(const unsigned char* bytes, size_t i, size_t n) noexcept {
  size_t k = i + 1;
  for (int matched = 1; matched < 7;) {
    if (k >= n) return false;
    const unsigned char b = bytes[k];
    if (CLASSES[b] == DROP) {
      ++k;
      continue;
    }
    if (b == 0xEF && is_noncharacter_at(bytes, k, n)) {
      k += 3;
      continue;
    }
    const bool fits = matched == 1 ? b == 'x' : matched == 6 ? b == '_' : is_hex_digit(b);
    if (!fits) return false;
    ++matched;
    ++k;
  }
  return true;
}

// Texts up to this size are escaped into space reserved once; longer ones
// are appended run by run so that a huge string does not reserve six times
// its size.
constexpr size_t RESERVE_ONCE_LIMIT = 4096;

// n bytes (sizeof(Word) <= n <= 2 * sizeof(Word)) as two fixed-size moves
// that overlap in the middle, reading nothing outside the source.
template <class Word>
inline void copy_two_words(char* dst, const char* src, size_t n) noexcept {
  Word head, tail;
  std::memcpy(&head, src, sizeof head);
  std::memcpy(&tail, src + n - sizeof tail, sizeof tail);
  std::memcpy(dst, &head, sizeof head);
  std::memcpy(dst + n - sizeof tail, &tail, sizeof tail);
}

// Sixteen bytes moved as one (a vector register where there is one).
struct Block16 {
  unsigned char bytes[16];
};

// Cell texts are mostly short, and a library call per run costs more than
// the copy: up to 32 bytes a run takes at most two fixed-size moves.
inline void copy_short(char* dst, const char* src, size_t n) noexcept {
  if (n > 32) {
    std::memcpy(dst, src, n);
  } else if (n >= 16) {
    copy_two_words<Block16>(dst, src, n);
  } else if (n >= 8) {
    copy_two_words<uint64_t>(dst, src, n);
  } else if (n >= 4) {
    copy_two_words<uint32_t>(dst, src, n);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

struct RawSink {
  char* dst;
  void put(const char* bytes, size_t n) noexcept {
    copy_short(dst, bytes, n);
    dst += n;
  }
};

struct BufferSink {
  ByteBuffer& out;
  void put(const char* bytes, size_t n) { out.append(bytes, n); }
};

#if defined(__SSE2__)
// One bit per byte of the 16 in `v` that the byte loop must look at: every
// byte whose class is not COPY, and tab and line feed (control bytes it
// copies), found with compares instead of sixteen table lookups.
inline uint32_t attention_mask16(__m128i v) noexcept {
  // Below 0x20 as unsigned bytes: a signed compare once the top bits flip.
  const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i control = _mm_cmplt_epi8(flipped, _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80)));
  // Written out, not looped over a table: a loop over the specials built
  // each byte's vector afresh on every call.
  auto is = [v](char special) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(special)); };
  const __m128i entities = _mm_or_si128(_mm_or_si128(is('&'), is('<')),
                                        _mm_or_si128(_mm_or_si128(is('>'), is('"')), is('\'')));
  const __m128i lookahead = _mm_or_si128(is('_'), is(static_cast<char>(0xEF)));
  const __m128i hit = _mm_or_si128(control, _mm_or_si128(entities, lookahead));
  return static_cast<uint32_t>(_mm_movemask_epi8(hit));
}
#endif

// Copies unchanged bytes in runs: at each byte that is replaced or removed
// the pending run goes out in one piece, then the replacement.
template <class Sink>
void escape_runs(Sink& sink, const char* text, size_t n, size_t start = 0) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t run = start;
  size_t i = start;
  while (i < n) {
#if defined(__SSE2__)
    // Sixteen bytes per test; near the end the last sixteen of the text,
    // less those already passed, so that nothing outside it is read.
    if (n >= 16) {
      const bool whole = n - i >= 16;
      const size_t base = whole ? i : n - 16;
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + base));
      const uint32_t mask = attention_mask16(block) >> (i - base);
      if (mask == 0) {
        i = whole ? i + 16 : n;
        continue;
      }
      i += static_cast<size_t>(__builtin_ctz(mask));
    } else
#endif
    // Four bytes per test while none needs attention: the common case.
    if (n - i >= 4 && (CLASSES[bytes[i]] | CLASSES[bytes[i + 1]] | CLASSES[bytes[i + 2]] |
                       CLASSES[bytes[i + 3]]) == COPY) {
      i += 4;
      continue;
    }
    const uint8_t cls = CLASSES[bytes[i]];
    if (cls == COPY) {
      ++i;
      continue;
    }
    // The five entities and CR first: the common specials.
    if (cls < DROP) {
      if (i > run) sink.put(text + run, i - run);
      sink.put(REPLACEMENTS[cls].text, REPLACEMENTS[cls].size);
      ++i;
      run = i;
      continue;
    }
    if (cls == UNDERSCORE) {
      if (n - i >= 7 && might_start_code_escape(bytes[i + 1]) && starts_code_escape(bytes, i, n)) {
        if (i > run) sink.put(text + run, i - run);
        sink.put(ESCAPED_UNDERSCORE, ESCAPED_UNDERSCORE_SIZE);
        run = i + 1;
      }
      ++i;
      continue;
    }
    if (cls == EF_LEAD) {
      if (!is_noncharacter_at(bytes, i, n)) {
        ++i;
        continue;
      }
      if (i > run) sink.put(text + run, i - run);
      i += 3;
      run = i;
      continue;
    }
    // A removed control byte.
    if (i > run) sink.put(text + run, i - run);
    ++i;
    run = i;
  }
  if (n > run) sink.put(text + run, n - run);
}

#if defined(__SSE2__)
static_assert(sizeof ESCAPED_UNDERSCORE == 8, "one word holds the escaped underscore");

// Deals with the byte at bytes[*i] that needs attention, its stored copy
// already at *dst: writes its replacement there, keeps it, or drops it.
inline void escape_one(char** dst, size_t* i, const unsigned char* bytes, size_t n) noexcept {
  const uint8_t cls = CLASSES[bytes[*i]];
  if (cls < DROP) {
    // An entity or CR; a tab or line feed (class COPY) is already in place.
    if (cls == COPY) {
      ++*dst;
    } else {
      const Replacement& r = REPLACEMENTS[cls];
      std::memcpy(*dst, r.text, sizeof r.text);
      *dst += r.size;
    }
    ++*i;
  } else if (cls == UNDERSCORE) {
    if (n - *i >= 7 && might_start_code_escape(bytes[*i + 1]) &&
        starts_code_escape(bytes, *i, n)) {
      std::memcpy(*dst, ESCAPED_UNDERSCORE, sizeof ESCAPED_UNDERSCORE);
      *dst += ESCAPED_UNDERSCORE_SIZE;
    } else {
      ++*dst;
    }
    ++*i;
  } else if (cls == EF_LEAD) {
    if (is_noncharacter_at(bytes, *i, n)) {
      *i += 3;
    } else {
      ++*dst;
      ++*i;
    }
  } else {
    ++*i;  // a removed control byte
  }
}

inline __m128i load16(const unsigned char* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store16(char* p, __m128i v) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Escapes blocks of sixteen bytes from the start of `bytes` while at least
// sixteen remain, and returns where it stopped in the input (`*out`
// advanced to match).  Plain bytes are stored before they are looked at, so
// a block of them costs one load and one store; a byte needing attention is
// dealt with where its stored copy lies, and the rest of its block is
// stored again behind the replacement, the block's mask telling where the
// next such byte is.  Stores reach at most sixteen bytes past the output
// written, which stays inside the room of ESCAPE_MAX_EXPANSION bytes per
// input byte while sixteen bytes remain.
size_t escape_whole_blocks(char** out, const unsigned char* bytes, size_t n) noexcept {
  char* dst = *out;
  size_t i = 0;
  while (n - i >= 16) {
    const __m128i v = load16(bytes + i);
    store16(dst, v);
    const uint32_t mask = attention_mask16(v);
    if (mask == 0) {
      i += 16;
      dst += 16;
      continue;
    }
    const size_t base = i;
    uint32_t pending = mask;
    for (;;) {
      const auto at = base + static_cast<size_t>(__builtin_ctz(pending));
      dst += at - i;
      i = at;
      escape_one(&dst, &i, bytes, n);
      if (i >= base + 16 || n - i < 16) break;
      store16(dst, load16(bytes + i));
      pending = mask & (~uint32_t{0} << (i - base));
      if (pending == 0) {
        dst += base + 16 - i;
        i = base + 16;
        break;
      }
    }
  }
  *out = dst;
  return i;
}
#endif

}  // namespace

size_t escape_text_raw(char* dst, std::string_view text) noexcept {
  size_t start = 0;
  char* out = dst;
#if defined(__SSE2__)
  start = escape_whole_blocks(&out, reinterpret_cast<const unsigned char*>(text.data()),
                              text.size());
#endif
  RawSink sink{out};
  escape_runs(sink, text.data(), text.size(), start);
  return static_cast<size_t>(sink.dst - dst);
}

void escape_text_into(ByteBuffer& out, std::string_view text) {
  if (text.empty()) return;
  if (text.size() <= RESERVE_ONCE_LIMIT) {
    out.ensure_free(ESCAPE_MAX_EXPANSION * text.size());
    out.commit(escape_text_raw(reinterpret_cast<char*>(out.free_begin()), text));
    return;
  }
  BufferSink sink{out};
  escape_runs(sink, text.data(), text.size());
}

}  // namespace tabweave
