// tablebridge benchmarks, in a JVM that loaded the binding itself:
// - the watcher's raw-form delivery to Java against the C++ iterator over the same table
//   (aim: at least half the iterator's speed) and against a Java loop over the iterator
//   natives (aim: at least twice as fast);
// - the native watcher alone against the C++ iterator (what the watcher adds without JNI);
// - a watcher's start in the middle of the table (mt_seekUniformId) against the walk back
//   record by record that the seek replaced;
// - the JNI text-form write against a direct mt_writeMessage (aim: at most 1.5 times the time);
// - the cost of one watch and of one readMessages call over a table of a few records (what a
//   call costs besides its records) and of readMessages over the large table.
#include <benchmark/benchmark.h>
#include <jni.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/BenchScratch.h"
#include "bench/RatioReporter.h"
#include "filedb/messageTable.h"
#include "filedb/messageWatcher.h"
#include "filedb/mtIterator.h"
#include "filedb/tableConfig.h"
#include "filedb/tests/seekByRecords.h"
#include "jvmkit/JVMOptions.h"
#include "jvmkit/Java.h"

namespace {

constexpr int kRecords = 20000;
constexpr int kWritesPerIteration = 1000;
constexpr int kFewRecords = 10;
constexpr const char* kDriver = "com/tavmoor/testing/FdbBenchDriver";
const std::string kWire = std::string("8=FIX.4.4\x01" "9=178\x01" "35=D\x01" "49=SENDER\x01" "56=TARGET\x01") +
                          std::string(150, 'x') + "\x01" "10=000\x01";

struct Fixture {
  std::unique_ptr<Java> java;
  std::string dir;
  messageTable* reader = nullptr;  // the pre-written table, for the C++ iterator
  messageTable* directWriter = nullptr;
  jlong javaReader = 0;
  jlong javaFew = 0;  // a table of kFewRecords records
  jlong javaWriter = 0;
  jclass driver = nullptr;
  int nextId = 1;
};

Fixture* g = nullptr;

JNIEnv* env() {
  JNIEnv* e = nullptr;
  JavaVM* vm = nullptr;
  jsize n = 0;
  JNI_GetCreatedJavaVMs(&vm, 1, &n);
  vm->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_1_4);
  return e;
}

messageTable* nativeTable(const std::string& name, int mode) {
  KOSFdbTableConfig* config = tableConfig_create(name.c_str(), 1);
  tableConfig_setRoot(config, 0, g->dir.c_str());
  messageTable* table = mt_create(config);
  if (mt_open(table, mode) != 0) std::abort();
  return table;
}

fdbErrorCode writeOne(messageTable* table, int id) {
  mtRecordHeader h{};
  h.uniformId = static_cast<std::uint32_t>(id);
  h.msgSeqNum = id;
  h.connectionMsgId = id;
  h.timestamp = 1700000000000000000LL + id;
  h.msgType[0] = 'D';
  const std::string clOrdId = "CL" + std::to_string(id);
  const mtStringField strings[4] = {{clOrdId.c_str(), static_cast<std::uint32_t>(clOrdId.size() + 1)},
                                    {nullptr, 0},
                                    {kWire.c_str(), static_cast<std::uint32_t>(kWire.size() + 1)},
                                    {"58=text", 8}};
  return mt_writeMessage(table, &h, strings, 4, nullptr, 0);
}

jlong javaTable(const std::string& name, int mode) {
  JNIEnv* e = env();
  jclass c = e->FindClass("com/tavmoor/kosmarin/engine/filedb/jni/JNIFdbTableConfig");
  jstring n = e->NewStringUTF(name.c_str());
  jstring r = e->NewStringUTF(g->dir.c_str());
  jobject config = e->NewObject(c, e->GetMethodID(c, "<init>", "(Ljava/lang/String;Ljava/lang/String;)V"), n, r);
  jclass table = e->FindClass("com/tavmoor/kosmarin/engine/filedb/jni/JNIFdbMessageTable");
  const jlong h = e->CallStaticLongMethod(table, e->GetStaticMethodID(table, "initializeNative", "(Ljava/lang/Object;I)J"),
                                          config, mode);
  if (e->ExceptionCheck() || h == 0) {
    e->ExceptionDescribe();
    std::abort();
  }
  return h;
}

void setUp() {
  g = new Fixture;
  // Made before the JVM, so that the removal on abort is in place before the JVM's handlers.
  g->dir = benchscratch::makeFolder("tablebridge-bench");
  JVMOptions options;
  options.add(std::string("-Djava.class.path=") + KOS_JAVAENGINE_JAR);
  options.add("-Djava.library.path=" KOS_LIBRARY_DIR);
  options.add("-Dkosmarin.tablebridge.library=" KOS_TABLEBRIDGE_NAME);
  options.add("-Xrs");
  // The heap is committed and touched at start, as in a long-running engine: otherwise the
  // first passes over fresh heap pages time the kernel's page faults, not the delivery. It is
  // also kept at that size: grown while a benchmark runs, the collector touches fresh pages in
  // its pauses (seconds on a virtual machine), which the benchmark that allocates most pays.
  options.add("-Xms256m");
  options.add("-Xmx256m");
  options.add("-XX:+AlwaysPreTouch");
  g->java = std::make_unique<Java>(options);
  {
    messageTable* writer = nativeTable("read", 2);
    for (int i = 1; i <= kRecords; ++i) writeOne(writer, i);
    mt_destroy(writer);
  }
  {
    messageTable* writer = nativeTable("few", 2);
    for (int i = 1; i <= kFewRecords; ++i) writeOne(writer, i);
    mt_destroy(writer);
  }
  g->reader = nativeTable("read", 0);
  g->directWriter = nativeTable("direct", 2);
  g->javaReader = javaTable("read", 0);
  g->javaFew = javaTable("few", 0);
  g->javaWriter = javaTable("jni", 2);
  JNIEnv* e = env();
  g->driver = static_cast<jclass>(e->NewGlobalRef(e->FindClass(kDriver)));
}

void tearDown() {
  mt_destroy(g->reader);
  mt_destroy(g->directWriter);
  benchscratch::removeFolder(g->dir);
}

void BM_WatcherRawJni(benchmark::State& state) {
  JNIEnv* e = env();
  jmethodID watch = e->GetStaticMethodID(g->driver, "watchRaw", "(JI)I");
  for (auto _ : state) {
    const jint seen = e->CallStaticIntMethod(g->driver, watch, g->javaReader, kRecords);
    if (e->ExceptionCheck() || seen != kRecords) {
      e->ExceptionDescribe();
      state.SkipWithError("watcher did not deliver every record");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// One watch over a table of a few records: what a startWatching costs besides its records.
void BM_WatcherRawJniFewRecords(benchmark::State& state) {
  JNIEnv* e = env();
  jmethodID watch = e->GetStaticMethodID(g->driver, "watchRaw", "(JI)I");
  for (auto _ : state) {
    const jint seen = e->CallStaticIntMethod(g->driver, watch, g->javaFew, kFewRecords);
    if (e->ExceptionCheck() || seen != kFewRecords) {
      e->ExceptionDescribe();
      state.SkipWithError("watcher did not deliver every record");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kFewRecords);
}

// readMessages of every record of the small table (Arg 10: what a call costs besides its
// records) or of every 200th of the large one (Arg 100).
void BM_ReadMessagesJni(benchmark::State& state) {
  JNIEnv* e = env();
  jmethodID read = e->GetStaticMethodID(g->driver, "readMessages", "(J[I)I");
  const auto n = static_cast<jsize>(state.range(0));
  const jlong table = n == kFewRecords ? g->javaFew : g->javaReader;
  const jint step = n == kFewRecords ? 1 : kRecords / n;
  jintArray ids = e->NewIntArray(n);
  for (jint i = 0; i < n; ++i) {
    const jint id = 1 + i * step;
    e->SetIntArrayRegion(ids, i, 1, &id);
  }
  for (auto _ : state) {
    const jint seen = e->CallStaticIntMethod(g->driver, read, table, ids);
    if (e->ExceptionCheck() || seen != n) {
      e->ExceptionDescribe();
      state.SkipWithError("readMessages did not deliver every record asked for");
      break;
    }
  }
  e->DeleteLocalRef(ids);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_CppIterator(benchmark::State& state) {
  for (auto _ : state) {
    mtIterator* it = nullptr;
    if (mt_getMessages(g->reader, nullptr, &it) != 0) std::abort();
    int eof = 0;
    int seen = 0;
    std::uint64_t bytes = 0;
    while (mtIterator_next(it, &eof) == 0 && !eof) {
      ++seen;
      bytes += mtIterator_getHeader(it)->uniformId + mtIterator_getWireMessage(it)->length;
    }
    mtIterator_destroy(it);
    benchmark::DoNotOptimize(bytes);
    if (seen != kRecords) state.SkipWithError("iterator did not see every record");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The native watcher alone over the same table, with a consumer that only counts: the part of
// the JNI delivery that is not JNI.
fdbErrorCode countRecords(std::int32_t* newCommand, void* context, const mtRecordHeader* header,
                          const mtStringField*, const mtStringField*, const void*, std::uint32_t rawLen,
                          std::int32_t) {
  auto* seen = static_cast<std::uint64_t*>(context);
  *newCommand = header == nullptr ? 1 : 0;
  if (header != nullptr) seen[0] += 1, seen[1] += rawLen;
  return FDB_OK;
}

void BM_CppWatcher(benchmark::State& state) {
  messageWatcher* watcher = messageWatcher_create(&g->reader, 1);
  const std::int32_t start = -1;
  for (auto _ : state) {
    std::uint64_t seen[2] = {};
    if (messageWatcher_startWatching(watcher, 1, &start, seen, countRecords) != 0 || seen[0] != kRecords) {
      state.SkipWithError("watcher did not deliver every record");
    }
    benchmark::DoNotOptimize(seen);
  }
  messageWatcher_destroy(watcher);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The JNI calls the raw delivery cannot do without, alone: per record a byte[] of the record's
// size made, filled and stored in a reused byte[][], its local reference dropped.
void BM_JniByteArraysOnly(benchmark::State& state) {
  JNIEnv* e = env();
  mtIterator* it = nullptr;
  if (mt_getMessages(g->reader, nullptr, &it) != 0) std::abort();
  int eof = 0;
  if (mtIterator_next(it, &eof) != 0 || eof) std::abort();
  const std::string record(mtIterator_getWireMessage(it)->length + 100, 'r');
  mtIterator_destroy(it);
  constexpr jsize kBatch = 2000;
  jclass bytes = e->FindClass("[B");
  jobjectArray batch = e->NewObjectArray(kBatch, bytes, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      jbyteArray a = e->NewByteArray(static_cast<jsize>(record.size()));
      e->SetByteArrayRegion(a, 0, static_cast<jsize>(record.size()),
                            reinterpret_cast<const jbyte*>(record.data()));
      e->SetObjectArrayElement(batch, i % kBatch, a);
      e->DeleteLocalRef(a);
    }
  }
  e->DeleteLocalRef(batch);
  e->DeleteLocalRef(bytes);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// A watcher's start in the middle of the table: the search back from the end for the record
// with the wanted uniform id, by the frames' footers (as the library seeks) or record by record.
void seekMiddle(benchmark::State& state, fdbtest::SeekFunction seek) {
  for (auto _ : state) {
    std::uint32_t id = kRecords / 2;
    std::int32_t number = 0;
    if (seek(g->reader, &id, &number) != 0 || number != kRecords / 2) {
      state.SkipWithError("the seek did not find the record");
    }
  }
}

void BM_SeekUniformIdMiddle(benchmark::State& state) { seekMiddle(state, mt_seekUniformId); }
void BM_SeekByRecordsMiddle(benchmark::State& state) { seekMiddle(state, fdbtest::seekUniformIdByRecords); }

void BM_JavaIteratorLoop(benchmark::State& state) {
  JNIEnv* e = env();
  jmethodID iterate = e->GetStaticMethodID(g->driver, "iterate", "(J)I");
  for (auto _ : state) {
    const jint seen = e->CallStaticIntMethod(g->driver, iterate, g->javaReader);
    if (e->ExceptionCheck() || seen != kRecords) {
      e->ExceptionDescribe();
      state.SkipWithError("Java loop did not see every record");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_JniTextWrite(benchmark::State& state) {
  JNIEnv* e = env();
  jmethodID write = e->GetStaticMethodID(g->driver, "writeText", "(JIILjava/lang/String;)V");
  jstring wire = e->NewStringUTF(kWire.c_str());
  for (auto _ : state) {
    e->CallStaticVoidMethod(g->driver, write, g->javaWriter, g->nextId, kWritesPerIteration, wire);
    g->nextId += kWritesPerIteration;
    if (e->ExceptionCheck()) {
      e->ExceptionDescribe();
      state.SkipWithError("write failed");
      break;
    }
  }
  e->DeleteLocalRef(wire);
  state.SetItemsProcessed(state.iterations() * kWritesPerIteration);
}

void BM_DirectWrite(benchmark::State& state) {
  int id = 1;
  for (auto _ : state) {
    for (int i = 0; i < kWritesPerIteration; ++i, ++id) {
      if (writeOne(g->directWriter, id) != 0) std::abort();
    }
  }
  state.SetItemsProcessed(state.iterations() * kWritesPerIteration);
}

BENCHMARK(BM_WatcherRawJni)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatcherRawJniFewRecords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadMessagesJni)->Arg(kFewRecords)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CppIterator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CppWatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JniByteArraysOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekUniformIdMiddle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekByRecordsMiddle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JavaIteratorLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JniTextWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectWrite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setUp();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  reporter.printRatio("watcher raw JNI speed / C++ iterator speed (aim >= 0.5)", "BM_CppIterator",
                      "BM_WatcherRawJni");
  reporter.printRatio("watcher raw JNI speed / Java loop over iterator natives (aim >= 2)",
                      "BM_JavaIteratorLoop", "BM_WatcherRawJni");
  reporter.printRatio("native watcher time / C++ iterator time", "BM_CppWatcher", "BM_CppIterator");
  reporter.printRatio("seek to the middle of 20,000 records: footers / record walk", "BM_SeekByRecordsMiddle",
                      "BM_SeekUniformIdMiddle");
  reporter.printRatio("JNI text write time / direct mt_writeMessage time (aim <= 1.5)",
                      "BM_JniTextWrite", "BM_DirectWrite");
  tearDown();
  return 0;
}
