#include "picture/HuffmanStatistics.h"

#include "picture/OptimalHuffmanTable.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include <jerror.h>
#include <jpegint.h>

// jpegint.h is libjpeg's private interface, which no release promises to keep.
// What this file relies on (jpeg_entropy_encoder's methods and their order,
// CSTATE_SCANNING, the fields of jpeg_compress_struct read below) was checked
// against libjpeg-turbo 2.1 built with the libjpeg 6b interface
// (JPEG_LIB_VERSION 62). Another version is to be checked again, and this
// condition widened, before the encoder is built with it.
#if !defined(LIBJPEG_TURBO_VERSION_NUMBER) || JPEG_LIB_VERSION != 62 || LIBJPEG_TURBO_VERSION_NUMBER < 2001000 || \
    LIBJPEG_TURBO_VERSION_NUMBER >= 2002000
#error \
    "HuffmanStatistics.cpp uses libjpeg's private interface (jpegint.h) as libjpeg-turbo 2.1 with JPEG_LIB_VERSION 62 defines it; check it against this version's jpegint.h first"
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The zig-zag order: the k-th coefficient of a block's scan is at
// kNaturalOrder[k] of the block as libjpeg holds it (jpeg_natural_order).
constexpr int kNaturalOrder[DCTSIZE2] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct ZigZagPositions {
    std::uint8_t of[DCTSIZE2];  // of[n]: where the block's n-th coefficient comes in the scan
};

constexpr ZigZagPositions zigZagPositions() {
    ZigZagPositions positions{};
    for (int k = 0; k < DCTSIZE2; ++k) positions.of[kNaturalOrder[k]] = static_cast<std::uint8_t>(k);
    return positions;
}

constexpr ZigZagPositions kZigZag = zigZagPositions();

constexpr int kRunOfSixteen = 0xF0;  // ZRL
constexpr int kEndOfBlock = 0x00;    // EOB

// Our encoder object for the statistics pass. libjpeg's own stays whole beside
// it and is put back before the output pass starts. Plain data in libjpeg's
// image pool: libjpeg may leave through longjmp at any time.
struct Gathering {
    jpeg_entropy_encoder methods;          // first, so that cinfo->entropy may point here
    jpeg_entropy_encoder* libraryEncoder;  // libjpeg's, with its own start_pass for the output pass
    int maxCoefficientBits;                // larger coefficients are libjpeg's JERR_BAD_DCT_COEF
    int lastDc[MAX_COMPS_IN_SCAN];         // the DC prediction of each component of the scan
    HuffmanSymbolCounts* dcCounts[NUM_HUFF_TBLS];
    HuffmanSymbolCounts* acCounts[NUM_HUFF_TBLS];
    // Per block of an MCU: its component in the scan and the tables it counts into.
    int componentOfBlock[C_MAX_BLOCKS_IN_MCU];
    std::int64_t* dcOfBlock[C_MAX_BLOCKS_IN_MCU];
    std::int64_t* acOfBlock[C_MAX_BLOCKS_IN_MCU];
};

Gathering* gatheringOf(j_compress_ptr cinfo) {
    return reinterpret_cast<Gathering*>(cinfo->entropy);
}

// The zig-zag positions of the nonzero coefficients of block, as bits.
std::uint64_t nonzeroInZigZag(const JCOEF* block) {
    std::uint64_t natural = 0;  // bit n: the block's n-th coefficient is nonzero
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int part = 0; part < 4; ++part) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
        natural |= std::uint64_t(static_cast<std::uint16_t>(_mm_movemask_epi8(zeros))) << (16 * part);
    }
    natural = ~natural;
#else
    for (int n = 0; n < DCTSIZE2; ++n) natural |= std::uint64_t(block[n] != 0) << n;
#endif
    std::uint64_t zigZag = 0;
    for (; natural; natural &= natural - 1) zigZag |= std::uint64_t(1) << kZigZag.of[std::countr_zero(natural)];
    return zigZag;
}

int magnitudeBits(int value) {
    return std::bit_width(static_cast<unsigned>(value < 0 ? -value : value));
}

// One block's symbols, as libjpeg's htest_one_block counts them.
void countBlock(j_compress_ptr cinfo, const Gathering& gathering, const JCOEF* block, int lastDc, std::int64_t* dc,
                std::int64_t* ac) {
    const int dcBits = magnitudeBits(block[0] - lastDc);
    if (dcBits > gathering.maxCoefficientBits + 1) ERREXIT(cinfo, JERR_BAD_DCT_COEF);
    ++dc[dcBits];

    int last = 0;  // zig-zag position of the last nonzero coefficient so far, 0 for none
    for (std::uint64_t rest = nonzeroInZigZag(block) & ~std::uint64_t(1); rest; rest &= rest - 1) {
        const int k = std::countr_zero(rest);
        int run = k - last - 1;
        last = k;
        for (; run > 15; run -= 16) ++ac[kRunOfSixteen];
        const int bits = magnitudeBits(block[kNaturalOrder[k]]);
        if (bits > gathering.maxCoefficientBits) ERREXIT(cinfo, JERR_BAD_DCT_COEF);
        ++ac[(run << 4) + bits];
    }
    if (last < DCTSIZE2 - 1) ++ac[kEndOfBlock];
}

boolean gatherMcu(j_compress_ptr cinfo, JBLOCKROW* mcu) {
    Gathering& gathering = *gatheringOf(cinfo);
    for (int block = 0; block < cinfo->blocks_in_MCU; ++block) {
        const JCOEF* coefficients = mcu[block][0];
        int& lastDc = gathering.lastDc[gathering.componentOfBlock[block]];
        countBlock(cinfo, gathering, coefficients, lastDc, gathering.dcOfBlock[block], gathering.acOfBlock[block]);
        lastDc = coefficients[0];
    }
    return TRUE;
}

// The table for counts into *slot, as jpeg_gen_optimal_table leaves it.
void installTable(j_compress_ptr cinfo, JHUFF_TBL** slot, const HuffmanSymbolCounts& counts) {
    HuffmanTable table;
    if (!BuildOptimalHuffmanTable(counts, &table)) ERREXIT(cinfo, JERR_HUFF_CLEN_OVERFLOW);
    if (!*slot) *slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(cinfo));
    std::memcpy((*slot)->bits, table.bits.data(), sizeof((*slot)->bits));
    std::memcpy((*slot)->huffval, table.values.data(), static_cast<std::size_t>(table.count));
    (*slot)->sent_table = FALSE;  // written with the frame
}

// The end of the statistics pass: libjpeg's encoder goes back in place, with
// the tables where its output pass (start_pass, jpeg_make_c_derived_tbl) and
// the marker writer look for them.
void finishGathering(j_compress_ptr cinfo) {
    Gathering& gathering = *gatheringOf(cinfo);
    cinfo->entropy = gathering.libraryEncoder;
    bool didDc[NUM_HUFF_TBLS] = {};
    bool didAc[NUM_HUFF_TBLS] = {};
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        const jpeg_component_info* component = cinfo->cur_comp_info[ci];
        const int dcTable = component->dc_tbl_no, acTable = component->ac_tbl_no;
        if (!didDc[dcTable]) {
            installTable(cinfo, &cinfo->dc_huff_tbl_ptrs[dcTable], *gathering.dcCounts[dcTable]);
            didDc[dcTable] = true;
        }
        if (!didAc[acTable]) {
            installTable(cinfo, &cinfo->ac_huff_tbl_ptrs[acTable], *gathering.acCounts[acTable]);
            didAc[acTable] = true;
        }
    }
}

// Only ever called by libjpeg if a pass started while ours was in place, which
// the compression we take over never does; libjpeg's own then takes over.
void startPass(j_compress_ptr cinfo, boolean gatherStatistics) {
    Gathering& gathering = *gatheringOf(cinfo);
    cinfo->entropy = gathering.libraryEncoder;
    cinfo->entropy->start_pass(cinfo, gatherStatistics);
}

bool isOurKindOfCompression(j_compress_ptr cinfo) {
    if (cinfo->global_state != CSTATE_SCANNING || !cinfo->entropy || !cinfo->optimize_coding) return false;
    if (cinfo->progressive_mode || cinfo->arith_code || cinfo->restart_interval != 0 || cinfo->num_scans != 1)
        return false;
    if (cinfo->data_precision != 8 || cinfo->Ss != 0 || cinfo->Se != DCTSIZE2 - 1 || cinfo->Ah != 0 || cinfo->Al != 0)
        return false;
    if (cinfo->comps_in_scan < 1 || cinfo->comps_in_scan > MAX_COMPS_IN_SCAN) return false;
    if (cinfo->blocks_in_MCU < 1 || cinfo->blocks_in_MCU > C_MAX_BLOCKS_IN_MCU) return false;
    for (int block = 0; block < cinfo->blocks_in_MCU; ++block) {
        const int ci = cinfo->MCU_membership[block];
        if (ci < 0 || ci >= cinfo->comps_in_scan) return false;
    }
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        const jpeg_component_info* component = cinfo->cur_comp_info[ci];
        if (!component || component->dc_tbl_no < 0 || component->dc_tbl_no >= NUM_HUFF_TBLS ||
            component->ac_tbl_no < 0 || component->ac_tbl_no >= NUM_HUFF_TBLS)
            return false;
    }
    return true;
}

// A table's counts, all 0, where several components share a table once.
void zeroedCounts(j_compress_ptr cinfo, HuffmanSymbolCounts*& slot) {
    if (slot) return;
    void* memory =
        cinfo->mem->alloc_small(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, sizeof(HuffmanSymbolCounts));
    slot = static_cast<HuffmanSymbolCounts*>(memory);
    slot->fill(0);
}

}  // namespace

bool TakeOverHuffmanStatistics(j_compress_ptr cinfo) {
    if (!isOurKindOfCompression(cinfo)) return false;
    auto* gathering = static_cast<Gathering*>(
        cinfo->mem->alloc_small(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, sizeof(Gathering)));
    std::memset(gathering, 0, sizeof(Gathering));
    gathering->methods.start_pass = startPass;
    gathering->methods.encode_mcu = gatherMcu;
    gathering->methods.finish_pass = finishGathering;
    gathering->libraryEncoder = cinfo->entropy;
    gathering->maxCoefficientBits = cinfo->data_precision + 2;
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        zeroedCounts(cinfo, gathering->dcCounts[cinfo->cur_comp_info[ci]->dc_tbl_no]);
        zeroedCounts(cinfo, gathering->acCounts[cinfo->cur_comp_info[ci]->ac_tbl_no]);
    }
    for (int block = 0; block < cinfo->blocks_in_MCU; ++block) {
        const int ci = cinfo->MCU_membership[block];
        gathering->componentOfBlock[block] = ci;
        gathering->dcOfBlock[block] = gathering->dcCounts[cinfo->cur_comp_info[ci]->dc_tbl_no]->data();
        gathering->acOfBlock[block] = gathering->acCounts[cinfo->cur_comp_info[ci]->ac_tbl_no]->data();
    }
    // libjpeg's start_pass (jpeg_start_compress made that call) set the DC
    // predictions to 0; so does the memset above.
    cinfo->entropy = &gathering->methods;
    return true;
}
