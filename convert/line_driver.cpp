// The line driver's looks at whole blocks of 64 bytes: the loops most of a
// large Gerber file goes through. They take 32 bytes an instruction where
// the processor has AVX2, and 16 (SSE2, which every x86-64 processor has)
// otherwise.
#include "convert/line_driver.h"

#include <bit>

#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUORLAN_WIDE_BLOCK_SCAN 1
#else
#define QUORLAN_WIDE_BLOCK_SCAN 0
#endif

namespace {

// Passes over all the lines ending in the block at `block`, whose line feeds
// are `feeds` and which the block's test found plain, when the first of them
// (which starts at `line`, perhaps in an earlier block) begins with X or Y
// and does not end in a carriage return either. Moves `line` past them;
// false when it does not.
inline bool pass_lines(const char* data, size_t block, size_t& line, std::uint64_t feeds) {
  if (feeds == 0) return false;
  const size_t first = block + static_cast<size_t>(std::countr_zero(feeds));
  if ((data[line] | 1) != 'Y' || data[first - 1] == '\r') return false;
  line = block + static_cast<size_t>(64 - std::countl_zero(feeds));
  return true;
}

#if defined(__SSE2__)
inline __m128i load_16(const char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The bits of `v`'s bytes, as bits 16 * part to 16 * part + 15 of a mask.
inline std::uint64_t part_bits(__m128i v, int part) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v)))
         << (16 * part);
}

// The bytes of `bytes` (whose next bytes are `next`) that command_feeds
// marks as trouble.
inline __m128i command_trouble(__m128i bytes, __m128i next) {
  // A carriage return is an M less 0x40: with that bit set both are M.
  const __m128i cr_or_m =
      _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x40)), _mm_set1_epi8('M'));
  const __m128i star_alone = _mm_xor_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('*')),
                                           _mm_cmpeq_epi8(next, _mm_set1_epi8('\n')));
  return _mm_or_si128(_mm_or_si128(cr_or_m, star_alone),
                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('%')));
}
#endif

// The line feeds and trouble of one block.
std::uint64_t block_command_feeds(const char* data, std::uint64_t& trouble) {
  trouble = 0;
#if defined(__SSE2__)
  std::uint64_t feeds = 0;
  __m128i odd[4];
  __m128i any = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = load_16(data + 16 * i);
    feeds |= part_bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), i);
    odd[i] = command_trouble(bytes, load_16(data + 16 * i + 1));
    any = _mm_or_si128(any, odd[i]);
  }
  // Most blocks have none: the mask is made only when needed.
  if (_mm_movemask_epi8(any) != 0)
    for (int i = 0; i < 4; ++i) trouble |= part_bits(odd[i], i);
  return feeds;
#else
  for (int i = 0; i < 64; ++i) {
    const bool bad = ((data[i] == '*') != (data[i + 1] == '\n')) || data[i] == '%' ||
                     data[i] == '\r' || data[i] == 'M';
    if (bad) trouble |= std::uint64_t{1} << i;
  }
  return line_feed_mask(data);
#endif
}

void command_feeds_baseline(const char* data, size_t count, std::uint64_t* masks) {
  for (size_t k = 0; k < count; ++k, data += 64) masks[2 * k] = block_command_feeds(data, masks[2 * k + 1]);
}

template <bool kCommands>
size_t pass_baseline(const char* data, size_t block, size_t end, size_t& line,
                     std::uint64_t& feeds, std::uint64_t& trouble) {
  for (; block + 64 <= end; block += 64) {
    trouble = 0;
#if defined(__SSE2__)
    // A block is plain when every line begun in it begins with X or Y (the
    // byte after each line feed is one), and no byte of it is a carriage
    // return or, in a Gerber file, trouble.
    const char* at = data + block;
    __m128i others = _mm_setzero_si128();
    __m128i odd[4];  // each part's trouble, made a mask only when needed
    feeds = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i bytes = load_16(at + 16 * i);
      const __m128i next = load_16(at + 16 * i + 1);
      const __m128i feed_here = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'));
      // X is Y less one: with the lowest bit set both are Y.
      const __m128i letter_next =
          _mm_cmpeq_epi8(_mm_or_si128(next, _mm_set1_epi8(1)), _mm_set1_epi8('Y'));
      others = _mm_or_si128(others, _mm_andnot_si128(letter_next, feed_here));
      if constexpr (kCommands) {
        odd[i] = command_trouble(bytes, next);
        others = _mm_or_si128(others, odd[i]);
      } else {
        others = _mm_or_si128(others, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
      }
      feeds |= part_bits(feed_here, i);
    }
    if (_mm_movemask_epi8(others) != 0) {
      if constexpr (kCommands)
        for (int i = 0; i < 4; ++i) trouble |= part_bits(odd[i], i);
      return block;
    }
    if (!pass_lines(data, block, line, feeds)) return block;
#else
    // Without vector instructions every line is shown.
    feeds = kCommands ? block_command_feeds(data + block, trouble)
                      : line_feed_mask(data + block);
    return block;
#endif
  }
  return block;
}

#if QUORLAN_WIDE_BLOCK_SCAN
#define QUORLAN_AVX2 __attribute__((target("avx2")))

QUORLAN_AVX2 inline __m256i load_32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

QUORLAN_AVX2 inline std::uint64_t half_bits(__m256i v, int half) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(v)))
         << (32 * half);
}

// command_trouble, 32 bytes at a time.
QUORLAN_AVX2 inline __m256i command_trouble_32(__m256i bytes, __m256i next) {
  const __m256i cr_or_m =
      _mm256_cmpeq_epi8(_mm256_or_si256(bytes, _mm256_set1_epi8(0x40)), _mm256_set1_epi8('M'));
  const __m256i star_alone = _mm256_xor_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('*')),
                                              _mm256_cmpeq_epi8(next, _mm256_set1_epi8('\n')));
  return _mm256_or_si256(_mm256_or_si256(cr_or_m, star_alone),
                         _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('%')));
}

QUORLAN_AVX2 void command_feeds_avx2(const char* data, size_t count, std::uint64_t* masks) {
  for (size_t k = 0; k < count; ++k, data += 64) {
    std::uint64_t feeds = 0;
    __m256i odd[2];
    for (int i = 0; i < 2; ++i) {
      const __m256i bytes = load_32(data + 32 * i);
      feeds |= half_bits(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n')), i);
      odd[i] = command_trouble_32(bytes, load_32(data + 32 * i + 1));
    }
    masks[2 * k] = feeds;
    const __m256i any = _mm256_or_si256(odd[0], odd[1]);
    masks[2 * k + 1] = _mm256_testz_si256(any, any) ? 0 : half_bits(odd[0], 0) | half_bits(odd[1], 1);
  }
}

template <bool kCommands>
QUORLAN_AVX2 size_t pass_avx2(const char* data, size_t block, size_t end, size_t& line,
                              std::uint64_t& feeds, std::uint64_t& trouble) {
  for (; block + 64 <= end; block += 64) {
    trouble = 0;
    const char* at = data + block;
    __m256i others = _mm256_setzero_si256();
    __m256i odd[2];
    std::uint64_t found = 0;
    for (int i = 0; i < 2; ++i) {
      const __m256i bytes = load_32(at + 32 * i);
      const __m256i next = load_32(at + 32 * i + 1);
      const __m256i feed_here = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'));
      const __m256i letter_next =
          _mm256_cmpeq_epi8(_mm256_or_si256(next, _mm256_set1_epi8(1)), _mm256_set1_epi8('Y'));
      others = _mm256_or_si256(others, _mm256_andnot_si256(letter_next, feed_here));
      if constexpr (kCommands) {
        odd[i] = command_trouble_32(bytes, next);
        others = _mm256_or_si256(others, odd[i]);
      } else {
        others = _mm256_or_si256(others, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\r')));
      }
      found |= half_bits(feed_here, i);
    }
    feeds = found;
    if (!_mm256_testz_si256(others, others)) {
      if constexpr (kCommands) trouble = half_bits(odd[0], 0) | half_bits(odd[1], 1);
      return block;
    }
    if (!pass_lines(data, block, line, found)) return block;
  }
  return block;
}

bool wide(BlockScan scan) {
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  return scan == BlockScan::kWidest && has_avx2;
}
#endif

}  // namespace

void command_feeds(const char* data, size_t count, std::uint64_t* masks, BlockScan scan) {
#if QUORLAN_WIDE_BLOCK_SCAN
  if (wide(scan)) return command_feeds_avx2(data, count, masks);
#else
  (void)scan;
#endif
  command_feeds_baseline(data, count, masks);
}

size_t pass_coordinate_blocks(const char* data, size_t block, size_t end, size_t& line,
                              std::uint64_t& feeds, std::uint64_t& trouble, bool commands,
                              BlockScan scan) {
#if QUORLAN_WIDE_BLOCK_SCAN
  if (wide(scan))
    return commands ? pass_avx2<true>(data, block, end, line, feeds, trouble)
                    : pass_avx2<false>(data, block, end, line, feeds, trouble);
#else
  (void)scan;
#endif
  return commands ? pass_baseline<true>(data, block, end, line, feeds, trouble)
                  : pass_baseline<false>(data, block, end, line, feeds, trouble);
}
