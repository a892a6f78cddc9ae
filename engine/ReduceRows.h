// The keyed box-filter reduction.
//
// ReduceRows shrinks a 24-bit raster (RasterRows.h) to the size of a result raster with a
// separable box filter: first each source row to the target width (horizontal pass), then the
// columns to the target height (vertical pass). Pixels of the transparent colour take no part in
// any average, so the edge of a figure on a transparent ground is averaged over the figure only.
// A box in which nothing counts takes the transparent colour after the horizontal pass (so it
// drops out of the vertical pass too) and the background colour in the result.
//
// Along a line of N samples reduced to n, output k covers samples floor(k*N/n) up to
// floor((k+1)*N/n) - 1. Every average is the truncating integer quotient, per channel; the
// vertical pass averages the row averages with equal weight. When n > N some boxes are empty.
//
// Calling: the source table's size is the source height S, the result table's size the target
// height D; the widths are passed. Every source row must hold 3*srcWidth bytes and every result
// row 3*dstWidth bytes; nothing beyond them is read or written.
//
// Guarantees:
// - Inputs are checked before anything else: an empty source (no rows, or srcWidth < 1), a
//   target with a zero dimension (no rows, or dstWidth < 1) or a null row address throws
//   std::invalid_argument, with no report made and no row touched. Any target size of at least
//   1 x 1 is accepted, also larger than the source.
// - All working memory (3 * dstWidth bytes per result row, plus 4 * dstWidth bytes for each
//   source row of the tallest vertical box, ceil(S / D) rows) is taken before the first report;
//   std::bad_alloc leaves with nothing reported and nothing touched.
// - Reports come in order, S + D of them: "0 / S <Width>" ... "S-1 / S <Width>", each before
//   its source row is reduced across, then "0 / D <Height>" ... "D-1 / D <Height>". A result
//   row is computed as soon as its box of source rows is complete, so by the first <Height>
//   report every result row is ready, and the <Height> reports only count them out.
// - The result rows are written only at the very end, after the last report; an exception from
//   a report leaves them as they were.
// It allocates nothing that outlives the call, keeps no state and is safe to call from several
// threads on different rasters.
//
// It knows no bitmaps: the workflow's ReduceImage builds the row tables from them and puts the
// caption back afterwards. That every row really holds its bytes is the caller's promise, which
// the engine cannot check.
#pragma once

#include "ProgressCallback.h"
#include "RasterRows.h"

void ReduceRows(const TRowTable& srcRows, const TRowTable& dstRows, int srcWidth, int dstWidth,
                TColor transColor, TColor backColor, const ProgressCallback& progress);

// The same reduction written for clarity, not speed: the accumulator walk over boxes and a
// division per average. Same checks, reports and results; ReduceRows is tested against it.
void ReduceRowsReference(const TRowTable& srcRows, const TRowTable& dstRows, int srcWidth,
                         int dstWidth, TColor transColor, TColor backColor,
                         const ProgressCallback& progress);
