#include "invert_blocked.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "blas.hpp"
#include "invert_small.hpp"

namespace kestrel::stiff {

namespace {

// Gauss-Jordan elimination of the n x n array a (column-major, leading
// dimension n) with partial pivoting, over column ranges split in halves.
//
// Rows are never moved: order[k] is the row that holds the pivot of column
// k, and order[k, n) the rows not yet used, in the order an elimination
// that does swap rows would hold them (the interchanges are made on this
// index array only), so the pivots are the same as with physical
// interchanges. Eliminating with the pivots of a panel of columns [k0, k1)
// turns every other column c into c + P (the pivot rows of c) with P the
// eliminated panel, its pivot block less the identity: one DGEMM updates all
// columns outside a panel at once.
struct Elimination {
    int n;
    double* a;
    int* order;
    double* buffer;
    int leaf;

    double* column(int j) const noexcept { return a + static_cast<std::ptrdiff_t>(j) * n; }

    // Columns [c0, c1) eliminated with the pivots of the panel [k0, k1): one
    // DGEMM adds panel x (their pivot rows). The panel holds the negated
    // multipliers and, in its pivot rows, the inverse of its pivot block,
    // which the pivot rows of the columns must receive in place of their
    // values: for the DGEMM the panel's pivot block has 1 taken off its
    // diagonal (and put back exactly afterwards), so that the old values
    // cancel. The pivot rows are copied into the buffer first, since the
    // DGEMM writes where they are.
    void update(int k0, int k1, int c0, int c1) const noexcept {
        const int rows = k1 - k0;
        const int cols = c1 - c0;
        if (rows == 0 || cols == 0) return;
        const int* const pivot_rows = order + k0;
        for (int j = 0; j < cols; ++j) {
            const double* const c = column(c0 + j);
            // The pivot rows lie anywhere in a column, in no order the
            // hardware could predict: the next column is fetched ahead (the
            // DGEMM reads all of it right after).
            if (j + 1 < cols) {
                const double* const next = column(c0 + j + 1);
                for (int i = 0; i < n; i += 8) __builtin_prefetch(next + i);
            }
            double* const b = buffer + static_cast<std::ptrdiff_t>(j) * rows;
            for (int i = 0; i < rows; ++i) b[i] = c[pivot_rows[i]];
        }
        double* const diagonal = buffer + static_cast<std::ptrdiff_t>(rows) * cols;
        for (int i = 0; i < rows; ++i) {
            double& d = column(k0 + i)[pivot_rows[i]];
            diagonal[i] = d;
            d -= 1.0;
        }
        blas::gemm_update(n, cols, rows, column(k0), n, buffer, rows, column(c0), n);
        for (int i = 0; i < rows; ++i) column(k0 + i)[pivot_rows[i]] = diagonal[i];
    }

    // Picks the pivot of column k among the rows order[k, n): the first of
    // largest magnitude. Returns its row, or -1 when it is zero.
    int choose_pivot(int k, const double* ck) const noexcept {
        const int* const rows = order;
        const int chosen = first_largest(n, k, [ck, rows](int i) { return std::fabs(ck[rows[i]]); });
        std::swap(order[k], order[chosen]);
        const int r = order[k];
        return ck[r] == 0.0 ? -1 : r;
    }

    // The narrowest panels, column by column: `width` columns from k0 (W
    // when W > 0, fixed so that the loops unroll), each step one pass over
    // the panel's rows with the pivot row's values in registers.
    template <int W>
    bool eliminate_leaf(int k0, int width) const noexcept {
        constexpr int most = W > 0 ? W : blocked_inverse_max_leaf;
        if constexpr (W > 0) width = W;
        double* c[most];
        for (int j = 0; j < width; ++j) c[j] = column(k0 + j);
        for (int s = 0; s < width; ++s) {
            double* const ck = c[s];
            const int r = choose_pivot(k0 + s, ck);
            if (r < 0) return false;
            // The pivot row scaled by 1 / pivot; column k of the result is
            // -multiplier / pivot, and 1 / pivot in the pivot row.
            const double inverse_pivot = 1.0 / ck[r];
            double scaled[most];
            for (int j = 0; j < width; ++j) scaled[j] = c[j][r] * inverse_pivot;
            // Two rows at a time (the columns are distinct, which the
            // compiler cannot see through the array of pointers).
            int i = 0;
            for (; i + 2 <= n; i += 2) {
                const DoublePair f = load_pair(ck + i);
                for (int j = 0; j < width; ++j) {
                    if (j != s) store_pair(c[j] + i, load_pair(c[j] + i) - f * scaled[j]);
                }
                store_pair(ck + i, 0.0 - f * inverse_pivot);
            }
            for (; i < n; ++i) {
                const double f = ck[i];
                for (int j = 0; j < width; ++j) {
                    if (j != s) c[j][i] -= f * scaled[j];
                }
                ck[i] = 0.0 - f * inverse_pivot;
            }
            for (int j = 0; j < width; ++j) c[j][r] = scaled[j];
            ck[r] = inverse_pivot;
        }
        return true;
    }

    bool eliminate_leaf(int k0, int k1) const noexcept {
        switch (k1 - k0) {
        case 4: return eliminate_leaf<4>(k0, 4);
        case 8: return eliminate_leaf<8>(k0, 8);
        default: return eliminate_leaf<0>(k0, k1 - k0);
        }
    }

    // Eliminates with the pivots of columns [k0, k1), applying the
    // elimination to those columns only.
    bool eliminate(int k0, int k1) const noexcept {
        const int width = k1 - k0;
        if (width <= leaf) return eliminate_leaf(k0, k1);
        // Split at a multiple of the leaf width near the middle, so the
        // panels at the bottom are full leaves.
        const int half = (width / 2 + leaf - 1) / leaf * leaf;
        const int mid = k0 + half;
        if (!eliminate(k0, mid)) return false;
        update(k0, mid, mid, k1);
        if (!eliminate(mid, k1)) return false;
        update(mid, k1, k0, mid);
        return true;
    }

    // The elimination leaves E with a^-1 = P E P, where (P E)[k, :] =
    // E[order[k], :]: column l of E, its rows gathered through order, is
    // column order[l] of the inverse. Each column is moved once, following
    // the cycles of that column map, through two columns of the buffer.
    void permute() const noexcept {
        int* const done = order + n; // n flags after the n row indices
        for (int l = 0; l < n; ++l) done[l] = 0;
        double* carried = buffer;
        double* spare = buffer + n;
        const auto gather = [this](const double* from, double* to) {
            for (int i = 0; i < n; ++i) to[i] = from[order[i]];
        };
        // The gathers read a column in no predictable order: the column the
        // cycle reaches next is fetched ahead.
        const auto fetch = [this](int l) {
            const double* const c = column(l);
            for (int i = 0; i < n; i += 8) __builtin_prefetch(c + i);
        };
        for (int start = 0; start < n; ++start) {
            if (done[start]) continue;
            gather(column(start), carried);
            int l = start;
            for (;;) {
                done[l] = 1;
                const int target = order[l];
                if (target == start) {
                    std::memcpy(column(target), carried, sizeof(double) * static_cast<std::size_t>(n));
                    break;
                }
                fetch(order[target]);
                gather(column(target), spare);
                std::memcpy(column(target), carried, sizeof(double) * static_cast<std::size_t>(n));
                std::swap(carried, spare);
                l = target;
            }
        }
    }
};

} // namespace

int blocked_inverse_leaf(std::int32_t /*n*/) noexcept {
    // Measured from n = 17 to 2048 (BENCHMARKS.md, "Leaf width"): 4 is the
    // best width or close to it at every n on a quiet machine, one thread; 2
    // leaves more tiny DGEMMs, 8 and 16 more column-by-column work.
    return 4;
}

bool gauss_jordan_blocked(std::int32_t n, double* a, const BlockedScratch& scratch,
                          int leaf) noexcept {
    const Elimination e{n, a, scratch.pivots, scratch.buffer, 
                        leaf < 1 ? 1 : leaf > blocked_inverse_max_leaf ? blocked_inverse_max_leaf : leaf};
    for (int i = 0; i < n; ++i) e.order[i] = i;
    if (!e.eliminate(0, n)) return false;
    e.permute();
    return true;
}

} // namespace kestrel::stiff
