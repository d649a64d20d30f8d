// Slot lookups are linear scans of the 213 rows with no index beside them;
// these figures show what a lookup by name and a wire parse cost.
#include <benchmark/benchmark.h>

#include "kivel/wire/host_slot.hpp"
#include "kivel/wire/slot_wire.hpp"

using kivel::wire::HostSlot;
using kivel::wire::SlotWire;

static void BM_FromNameFirst(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(HostSlot::from_name("bypass"));
}
BENCHMARK(BM_FromNameFirst);

static void BM_FromNameLast(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(HostSlot::from_name(" depth_64 "));
}
BENCHMARK(BM_FromNameLast);

static void BM_FromNameMiss(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(HostSlot::from_name("Macro 1"));
}
BENCHMARK(BM_FromNameMiss);

static void BM_ParseWire(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(SlotWire::parse("macro_100__t12"));
}
BENCHMARK(BM_ParseWire);

static void BM_FormatWire(benchmark::State& state) {
    const SlotWire wire{*HostSlot::from_exact_name("macro_100"), 12};
    for (auto _ : state) benchmark::DoNotOptimize(wire.to_wire_string());
}
BENCHMARK(BM_FormatWire);
