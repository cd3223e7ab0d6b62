// Tagged stream throughput: many double atoms written and read back.
#include <benchmark/benchmark.h>

#include "DataStorage/DataStorage.h"

namespace {

// Writes the doubles 0 to m_n-1, each under tag 1, and adds every double read back into sum.
class Doubles : public tgio_cTaggedStreamObject {
public:
    explicit Doubles(int n) : m_n(n) {}
    type_cBoolean Write(tgio_cBinary_ostream& os) const override {
        bool ok = true;
        // Writing stops at the first failed write, and that failure is what Write returns.
        for (int i = 0; i < m_n && ok; ++i) ok = os.Write(static_cast<double>(i), 1);
        return ok;
    }
    type_cBoolean ReadAtom(tgio_cBinary_istream& is) override {
        double v = 0;
        if (!is.Read(v)) return false;
        sum += v;
        return true;
    }
    double sum = 0;

private:
    int m_n;
};

void BM_BinaryRoundTrip(benchmark::State& state) {
    Doubles const source(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        bstr_cMemory_ostream bytes;
        tgio_cBinary_ostream os(bytes);
        os.Write(source);
        bstr_cMemory_istream in(bytes.Bytes());
        tgio_cBinary_istream is(in);
        // The count only matters for writing, since reading goes through ReadAtom, so 0 works
        // here.
        Doubles target(0);
        is.Read(target);
        benchmark::DoNotOptimize(target.sum);
    }
    // Each iteration moves range(0) doubles, here 1 << 12 = 4096, so the item rate counts doubles.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BinaryRoundTrip)->Arg(1 << 12);

}  // namespace
