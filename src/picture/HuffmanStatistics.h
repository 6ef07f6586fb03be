// The statistics pass of libjpeg's optimised Huffman coding, done quicker.
//
// With optimize_coding, libjpeg first counts the symbols of every block
// (encode_mcu_gather), then builds each table (jpeg_gen_optimal_table), then
// writes the scan with those tables. On small pictures the counting and the
// table building took a third of the whole conversion. Here the entropy
// encoder's two methods of that first pass are ours: the counting looks only at
// the nonzero coefficients (a bit mask), and the tables come from
// OptimalHuffmanTable.h. Both give exactly libjpeg's counts and tables, so the
// file's bytes stay the same; the scan itself is still written by libjpeg.
//
// This uses libjpeg's internal entropy encoder interface (jpegint.h) through
// its method pointers only; no library symbol is replaced.
#pragma once

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

// Call right after jpeg_start_compress. Where the compression is the one we
// know (one sequential Huffman scan, optimised tables, 8-bit samples, no
// restart intervals) the statistics pass becomes ours and true comes back;
// otherwise libjpeg's own pass stays in place and false comes back. May leave
// through libjpeg's error handler, as any libjpeg call.
bool TakeOverHuffmanStatistics(j_compress_ptr cinfo);
