// FileDB building blocks side by side:
// - a Bloom filter test of a frame footer against comparing every value of the frame's 1000
//   records (what the filter saves when it rules a frame out);
// - small sequential reads through tableFile's read buffer against one pread per read (the
//   cost of prefix, footer and record reads);
// - typed byte-stream encoding of a record-sized structure against raw memcpy.
// The ratios at the end compare each pair.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchScratch.h"
#include "bench/RatioReporter.h"
#include "filedb/bloomFilter.h"
#include "filedb/byteStream.h"
#include "filedb/tableFile.h"

namespace {

// The 1000 values run from ORD-1000000 to ORD-8911081 (1000000 + 999 * 7919), all distinct and all
// 11 characters long.
std::vector<std::string> frameValues() {
  std::vector<std::string> values;
  for (int i = 0; i < 1000; ++i) values.push_back("ORD-" + std::to_string(1000000 + i * 7919));
  return values;
}

// The filter is filled before the loop, so the timing covers the lookup alone. The value looked up
// was never added, which is the case where a filter can rule a frame out.
void BM_BloomFilterRulesOutFrame(benchmark::State& state) {
  bloomFilter* filter = bloomFilter_create();
  for (const std::string& v : frameValues()) bloomFilter_add(filter, v.c_str());
  const char* wanted = "ORD-missing-42";
  for (auto _ : state) benchmark::DoNotOptimize(bloomFilter_contains(filter, wanted));
  bloomFilter_destroy(filter);
}
BENCHMARK(BM_BloomFilterRulesOutFrame);

void BM_CompareEveryRecordOfFrame(benchmark::State& state) {
  std::vector<std::string> values = frameValues();
  const char* wanted = "ORD-missing-42";
  for (auto _ : state) {
    int found = 0;
    // |= does not short-circuit, so each pass makes all 1000 comparisons. Each is brief: strcmp
    // stops at the fifth character, a digit against the 'm' of "missing".
    for (const std::string& v : values) found |= std::strcmp(v.c_str(), wanted) == 0;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_CompareEveryRecordOfFrame);

// A file of 1 MiB in a scratch folder. folder must stay declared before path, because members are
// initialised in that order and path is built from folder.
struct ScratchFile {
  benchscratch::Folder folder{"filedb-bench"};
  std::string path = folder.file("data");
  ScratchFile() {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> bytes(1 << 20, 'x');
    if (write(fd, bytes.data(), bytes.size()) < 0) std::perror("write");
    close(fd);
  }
};

// Divides the 1 MiB file evenly: 16384 reads make one pass with no short read at the end.
constexpr std::size_t kSmallRead = 64;

void BM_SmallReadsThroughTableFile(benchmark::State& state) {
  ScratchFile scratch;
  tableFile* file = nullptr;
  tableFileOpen(&file, scratch.path.c_str(), TABLE_FILE_READ, nullptr);
  char buffer[kSmallRead];
  std::int64_t pos = 0;
  for (auto _ : state) {
    // The last read of a pass starts at 1048512; at 1048576 the next would cross the end, so pos
    // goes back to 0. The limit must match the size ScratchFile writes.
    if (pos + static_cast<std::int64_t>(kSmallRead) > (1 << 20)) pos = 0;
    tableFileSeekSet(file, pos);
    benchmark::DoNotOptimize(tableFileReadExact(file, buffer, kSmallRead));
    pos += kSmallRead;
  }
  tableFileClose(file);
}
BENCHMARK(BM_SmallReadsThroughTableFile);

void BM_SmallReadsWithPread(benchmark::State& state) {
  ScratchFile scratch;
  int fd = open(scratch.path.c_str(), O_RDONLY);
  char buffer[kSmallRead];
  off_t pos = 0;
  for (auto _ : state) {
    if (pos + static_cast<off_t>(kSmallRead) > (1 << 20)) pos = 0;
    // pread takes its offset as an argument, so this side needs no seek, while the tableFile side
    // counts one in each iteration.
    benchmark::DoNotOptimize(pread(fd, buffer, kSmallRead, pos));
    pos += kSmallRead;
  }
  close(fd);
}
BENCHMARK(BM_SmallReadsWithPread);

// The fields hold 31 bytes: 16 + 8 + 5 + 1 + 1. Both encoders write them piece by piece, which
// keeps the struct's padding out of the output.
struct Fixed {
  std::uint32_t a, b, c, d;
  std::int64_t t;
  char type[5];
  std::uint8_t x, y;
};

void BM_TypedStreamEncoding(benchmark::State& state) {
  KOSByteStream* stream = byteStream_create(4096);
  Fixed f{1, 2, 3, 4, 5, {'D', 0, 0, 0, 0}, 0, 1};
  for (auto _ : state) {
    // Each iteration encodes a fresh batch of 64 records, 64 * 31 = 1984 bytes of fields, within
    // the 4096 asked for at creation.
    byteStream_clear(stream);
    for (int i = 0; i < 64; ++i) {
      byteStream_writeU32(stream, f.a);
      byteStream_writeU32(stream, f.b);
      byteStream_writeU32(stream, f.c);
      byteStream_writeU32(stream, f.d);
      byteStream_writeI64(stream, f.t);
      byteStream_write(stream, f.type, 5);
      byteStream_writeU8(stream, f.x);
      byteStream_writeU8(stream, f.y);
    }
    benchmark::DoNotOptimize(byteStream_getBuffer(stream));
  }
  byteStream_destroy(stream);
}
BENCHMARK(BM_TypedStreamEncoding);

void BM_RawMemcpyEncoding(benchmark::State& state) {
  std::vector<unsigned char> buffer(4096);
  Fixed f{1, 2, 3, 4, 5, {'D', 0, 0, 0, 0}, 0, 1};
  for (auto _ : state) {
    unsigned char* out = buffer.data();
    for (int i = 0; i < 64; ++i) {
      // One copy takes a, b, c and d together, so these four must stay adjacent and in this order
      // in Fixed.
      std::memcpy(out, &f.a, 16);
      std::memcpy(out + 16, &f.t, 8);
      std::memcpy(out + 24, f.type, 5);
      out[29] = f.x;
      out[30] = f.y;
      out += 31;
    }
    benchmark::DoNotOptimize(buffer.data());
    // Makes the compiler treat the buffer's contents as observed; without it the stores could be
    // dropped as dead.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RawMemcpyEncoding);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (time of the first over the second; below 1 is faster):\n");
  // Names must match the registered benchmarks exactly, and the ratios can be printed only after
  // the run has given the reporter its times. 10 ns against 5000 ns would give 0.002.
  reporter.printRatio("bloom test / compare 1000 values", "BM_BloomFilterRulesOutFrame", "BM_CompareEveryRecordOfFrame");
  reporter.printRatio("tableFile small read / pread", "BM_SmallReadsThroughTableFile", "BM_SmallReadsWithPread");
  reporter.printRatio("typed stream encoding / memcpy", "BM_TypedStreamEncoding", "BM_RawMemcpyEncoding");
  benchmark::Shutdown();
  return 0;
}
