// bench_machine — the machine itself, with none of Rillora's code: the CPU
// time of one fixed piece of vector arithmetic (twelve independent chains of
// multiply-adds in the widest vectors the processor runs, about as long as
// a 1920 x 1080 frame on one core), run back to back, paced as a
// screensaver's frames are (a sleep of one frame period at 30 frames a
// second before each), and on several threads at once.
//
// Read beside the frame figures of bench_gl_devices and tools/measure-cpu.sh
// (which prints the first two rows too): where the piece costs more paced
// or on many threads than back to back on one, the processor runs the same
// instructions slower then (on a virtual machine the host decides: another
// guest on the core's other hardware thread, say, or power limits), and a
// frame drawn the same way pays the same factor, whatever the drawing code
// does.
//
// Machine/stream_8MiB is the memory's side: 8 MiB written with streaming
// stores (a 1920 x 1080 frame's colour) on 1 to all threads at once; where
// the threads share the memory's bandwidth, each thread's stores take
// longer, and that is CPU time too.
//
//   bench_machine [--benchmark_filter=...]
// Counter cpu_ms: CPU time of one piece on the thread that ran it (the mean
// over the threads for the rows with several).

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

#include "soft/isa.h"

namespace {

constexpr int kChains = 12;
constexpr int kSteps = 1600000;

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// The sum of every lane of the chains (bytes of them), which each piece
// returns so that none of its work can be left out.
float SumOfLanes(const void* chains, size_t bytes) {
  float lanes[16 * kChains];
  std::memcpy(lanes, chains, bytes);
  float sum = 0.0f;
  for (size_t i = 0; i < bytes / sizeof(float); ++i) sum += lanes[i];
  return sum;
}

__attribute__((target("avx512f"))) float PieceAvx512() {
  __m512 chain[kChains];
  for (int k = 0; k < kChains; ++k) chain[k] = _mm512_set1_ps(1.0f + static_cast<float>(k) * 1e-3f);
  const __m512 scale = _mm512_set1_ps(0.999999f), add = _mm512_set1_ps(1e-7f);
  for (int i = 0; i < kSteps; ++i) {
    for (int k = 0; k < kChains; ++k) chain[k] = _mm512_fmadd_ps(chain[k], scale, add);
  }
  return SumOfLanes(chain, sizeof chain);
}

__attribute__((target("avx2,fma"))) float PieceAvx2() {
  __m256 chain[kChains];
  for (int k = 0; k < kChains; ++k) chain[k] = _mm256_set1_ps(1.0f + static_cast<float>(k) * 1e-3f);
  const __m256 scale = _mm256_set1_ps(0.999999f), add = _mm256_set1_ps(1e-7f);
  // Twice the steps: the same number of multiply-adds as sixteen lanes do.
  for (int i = 0; i < 2 * kSteps; ++i) {
    for (int k = 0; k < kChains; ++k) chain[k] = _mm256_fmadd_ps(chain[k], scale, add);
  }
  return SumOfLanes(chain, sizeof chain);
}

float PieceSse2() {
  __m128 chain[kChains];
  for (int k = 0; k < kChains; ++k) chain[k] = _mm_set1_ps(1.0f + static_cast<float>(k) * 1e-3f);
  const __m128 scale = _mm_set1_ps(0.999999f), add = _mm_set1_ps(1e-7f);
  for (int i = 0; i < 4 * kSteps; ++i) {
    for (int k = 0; k < kChains; ++k) chain[k] = _mm_add_ps(_mm_mul_ps(chain[k], scale), add);
  }
  return SumOfLanes(chain, sizeof chain);
}

float Piece() {
  static const auto piece = soft::ProcessorHasAvx512() ? &PieceAvx512 : soft::ProcessorHasAvx2() ? &PieceAvx2 : &PieceSse2;
  return piece();
}

const char* Width() {
  return soft::ProcessorHasAvx512() ? "avx512" : soft::ProcessorHasAvx2() ? "avx2" : "sse2";
}

// The other kind of work a frame does: 8 MiB (a 1920 x 1080 frame's
// colour) written with streaming stores, whole cache lines straight to
// memory, from a buffer of the calling thread's own.
void StreamEightMiB() {
  constexpr size_t kBytes = size_t{8} << 20;
  struct Buffer {
    __m128i* lines = static_cast<__m128i*>(::operator new(kBytes, std::align_val_t{64}));
    ~Buffer() { ::operator delete(lines, std::align_val_t{64}); }
  };
  static thread_local Buffer buffer;
  static thread_local int fill = 0;
  const __m128i value = _mm_set1_epi32(++fill);
  for (size_t i = 0; i < kBytes / sizeof(__m128i); ++i) _mm_stream_si128(buffer.lines + i, value);
  _mm_sfence();
}

// One piece of work an iteration; with a pause, the thread first sleeps
// that long (not timed: the iteration's time is the piece's CPU time).
template <class Work>
void RunPieces(benchmark::State& state, std::chrono::microseconds pause, Work work) {
  double cpu = 0.0;
  for (auto _ : state) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    const double start = ThreadCpuMs();
    work();
    const double spent = ThreadCpuMs() - start;
    cpu += spent;
    state.SetIterationTime(spent * 1e-3);
  }
  state.counters["cpu_ms"] =
      benchmark::Counter(cpu / static_cast<double>(state.iterations()), benchmark::Counter::kAvgThreads);
}

void VectorPieces(benchmark::State& state, std::chrono::microseconds pause) {
  RunPieces(state, pause, [] { benchmark::DoNotOptimize(Piece()); });
  state.SetLabel(Width());
}

void BackToBack(benchmark::State& state) { VectorPieces(state, std::chrono::microseconds(0)); }
void Paced30(benchmark::State& state) { VectorPieces(state, std::chrono::microseconds(33333)); }
void StreamPieces(benchmark::State& state) { RunPieces(state, std::chrono::microseconds(0), &StreamEightMiB); }

}  // namespace

BENCHMARK(BackToBack)->Name("Machine/vector/back_to_back")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(Paced30)->Name("Machine/vector/paced_30")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(45);
BENCHMARK(BackToBack)->Name("Machine/vector/threads")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)->Threads(2)->Threads(4)->Threads(8)->ThreadPerCpu();

BENCHMARK(StreamPieces)->Name("Machine/stream_8MiB")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->ThreadPerCpu();

BENCHMARK_MAIN();
