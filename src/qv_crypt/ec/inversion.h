// Inversion in constant time by division steps (Bernstein and Yang, "Fast constant-time gcd computation and
// modular inversion", 2019). The steps take (f, g) from (modulus, x) to (1 or -1, 0). They look only at low
// bits, so a batch of them runs on single limbs and is then applied to the whole numbers as a matrix.
// Signed values are held in two's complement.
#pragma once

#include <algorithm>

#include "qv_crypt/ec/number.h"

namespace qv_crypt::ec {
namespace divsteps {

inline constexpr size_t kBatch = kLimbBits - 2;

// How many batches suffice for any input of this size: theorem 11.2 of the paper.
constexpr size_t batchesFor(size_t bits) {
    return (49 * bits + 57) / 17 / kBatch + 1;
}

inline Mask isNegative(Limb x) {
    return maskOf(x >> (kLimbBits - 1));
}

inline Limb negateIf(Mask condition, Limb x) {
    return (x ^ condition) - condition;
}

// A new f or g, times 2^kBatch, in terms of the old ones.
struct Row {
    Limb ofF, ofG;
};

struct Matrix {
    Row f, g;
};

inline Matrix runBatch(Limb& delta, Limb f, Limb g) {
    Matrix m = {{1, 0}, {0, 1}};
    for (size_t step = 0; step < kBatch; ++step) {
        const Mask odd = maskOf(g & 1);
        const Mask positive = isNegative(0 - delta);
        const Mask swap = odd & positive;
        const auto advance = [=](Limb& first, Limb& second) {
            second += negateIf(positive, first) & odd;
            first += second & swap;
        };
        advance(f, g);
        advance(m.f.ofF, m.g.ofF);
        advance(m.f.ofG, m.g.ofG);
        delta = negateIf(swap, delta) + 1;
        g >>= 1;
        m.f = {m.f.ofF << 1, m.f.ofG << 1};
    }
    return m;
}

template <size_t N>
Number<N> apply(const Row& row, const Number<N>& f, const Number<N>& g) {
    Number<N> sum;
    Column column;
    QV_CRYPT_UNROLL
    for (size_t i = 0; i < N; ++i) {
        column.addProduct(f[i], row.ofF);
        column.addProduct(g[i], row.ofG);
        sum[i] = column.shiftOut();
    }
    // Read as unsigned, a negative factor was too large by the size of a limb.
    for (const auto& [factor, number] : {std::pair{row.ofF, &f}, std::pair{row.ofG, &g}}) {
        const Mask negative = isNegative(factor);
        Number<N> excess{};
        for (size_t i = 1; i < N; ++i) excess[i] = (*number)[i - 1] & negative;
        subtract(sum, sum, excess);
    }
    const Mask sign = isNegative(sum.back());
    for (size_t i = 0; i < N; ++i)
        sum[i] = sum[i] >> kBatch | (i + 1 < N ? sum[i + 1] : sign) << (kLimbBits - kBatch);
    return sum;
}

template <class R>
R timesSigned(const R& x, Limb factor) {
    const Mask negative = isNegative(factor);
    R product = x * R::of({negateIf(negative, factor)});
    product.assignIf(negative, -product);
    return product;
}

// With a limb to spare for the sign and a batch's growth.
template <size_t N>
Number<N + 1> widened(const Number<N>& x) {
    Number<N + 1> wide{};
    std::ranges::copy(x, wide.begin());
    return wide;
}

}  // namespace divsteps

// For a Residue. Takes zero to zero.
template <class R>
R inverse(const R& x) {
    using namespace divsteps;
    constexpr size_t kBatches = batchesFor(R::kModulus.size() * kLimbBits);
    // The cofactors skip each batch's division, and start smaller by as much instead.
    static constexpr R kStart = [] {
        R perBatch = R::of({1});
        for (size_t step = 0; step < kBatch; ++step) perBatch = perBatch.halved();
        R total = perBatch;
        for (size_t batch = 1; batch < kBatches; ++batch) total = total * perBatch;
        return total;
    }();

    auto f = widened(R::kModulus);
    auto g = widened(x.toNumber());
    R cofactorF;  // in the end f = cofactorF * x
    R cofactorG = kStart;
    Limb delta = 1;
    for (size_t batch = 0; batch < kBatches; ++batch) {
        const Matrix m = runBatch(delta, f[0], g[0]);
        const auto nextF = apply(m.f, f, g);
        g = apply(m.g, f, g);
        f = nextF;
        const R nextCofactorF = timesSigned(cofactorF, m.f.ofF) + timesSigned(cofactorG, m.f.ofG);
        cofactorG = timesSigned(cofactorF, m.g.ofF) + timesSigned(cofactorG, m.g.ofG);
        cofactorF = nextCofactorF;
    }
    cofactorF.assignIf(isNegative(f.back()), -cofactorF);
    return cofactorF;
}

}  // namespace qv_crypt::ec
