// Micro-benchmarks of the XML reader (whole, and in pieces on several
// threads), the XML writer (whole, in pieces, and in parts on several
// threads), the binary writer (the same three ways) and the readable
// printer, so a change's effect shows without a whole process.
// The document is a media library built in memory (like bench/
// make_library_plist.py makes), or the file named by PLISTED_BENCH_FILE.
// Throughput is reported in bytes of the XML document per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/state.h"
#include "output/printer.h"
#include "platform/binary_writer.h"
#include "platform/property_list.h"
#include "platform/value.h"
#include "platform/value_arena.h"
#include "platform/xml_reader.h"
#include "platform/xml_writer.h"
#include "platform/xml_writer_parts.h"

namespace plisted {

namespace {

void SetKey(QvDictionaryRef dict, const char* key, QvTypeRef value) {
  Holder k(QvStringCreateWithCString(key, kQvStringEncodingUTF8));
  QvDictionaryAddValue(dict, k.get(), value);
  QvRelease(value);
}

QvTypeRef Text(std::mt19937_64& rng, int words) {
  static const char* kWords[] = {"alpha",  "bravo", "charlie", "delta", "café",       "naïve",
                                 "Straße", "東京",  "&",       "<tag>", "\"quoted\"", "zulu"};
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += kWords[rng() % std::size(kWords)];
  }
  return QvStringCreateWithCString(s.c_str(), kQvStringEncodingUTF8);
}

QvTypeRef Integer(int64_t v) { return QvNumberCreate(kQvNumberLongLongType, &v); }

const char* const kFieldKeys[] = {"Track ID", "Size",       "Total Time",
                                  "Year",     "Play Count", "Bit Rate"};

// A library of the given number of tracks: a dictionary of track
// dictionaries of strings, integers, reals, booleans, dates and data.
QvTypeRef MakeLibrary(int tracks) {
  std::mt19937_64 rng(1);
  QvTypeRef root = QvDictionaryCreateMutable(0);
  SetKey(root, "Major Version", Integer(1));
  SetKey(root, "Application Version", QvStringCreateWithCString("12.9.5", kQvStringEncodingUTF8));
  SetKey(root, "Date", QvDateCreate(735998400.0));
  SetKey(root, "Show Content Ratings", QvRetain(kQvBooleanTrue));
  QvTypeRef all = QvDictionaryCreateMutable(0);
  for (int i = 1; i <= tracks; ++i) {
    QvTypeRef t = QvDictionaryCreateMutable(0);
    SetKey(t, "Track ID", Integer(i));
    SetKey(t, "Name", Text(rng, 1 + rng() % 5));
    SetKey(t, "Artist", Text(rng, 1 + rng() % 3));
    SetKey(t, "Album", Text(rng, 1 + rng() % 4));
    SetKey(t, "Kind", QvStringCreateWithCString("MPEG audio file", kQvStringEncodingUTF8));
    SetKey(t, "Size", Integer(1000000 + rng() % 19000000));
    SetKey(t, "Total Time", Integer(60000 + rng() % 540000));
    SetKey(t, "Year", Integer(1950 + rng() % 75));
    SetKey(t, "Date Added", QvDateCreate(double(rng() % 700000000)));
    SetKey(t, "Play Count", Integer(rng() % 500));
    double volume = double(rng() % 2000) / 1000.0 - 1.0;
    SetKey(t, "Volume Adjustment", QvNumberCreate(kQvNumberFloat64Type, &volume));
    SetKey(t, "Persistent ID", Text(rng, 1));
    if (rng() % 10 < 3) SetKey(t, "Compilation", QvRetain(kQvBooleanTrue));
    if (rng() % 20 == 0) {
      std::string bytes(16 + rng() % 600, '\0');
      for (char& c : bytes) c = char(rng());
      SetKey(t, "Artwork", DataFromBuffer(std::move(bytes)));
    }
    SetKey(all, std::to_string(i).c_str(), t);
  }
  SetKey(root, "Tracks", all);
  return root;
}

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The document for a size, made once: its tree and its XML text.
struct Sample {
  QvTypeRef root = nullptr;
  std::string xml;
};

const Sample& GetSample(int tracks) {
  static std::map<int, Sample> samples;
  Sample& d = samples[tracks];
  if (d.root) return d;
  if (const char* file = std::getenv("PLISTED_BENCH_FILE")) {
    std::string bytes = ReadFile(file);
    d.root = PropertyListFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                   nullptr);
  } else {
    // Made in the arena, as a loaded document's values are.
    const ValueArenaScope arena;
    d.root = MakeLibrary(tracks);
  }
  if (!d.root || !WriteXmlPropertyList(d.root, &d.xml)) {
    std::fprintf(stderr, "cannot make the benchmark document\n");
    std::exit(1);
  }
  return d;
}

// The reader on one thread as a load uses it, its values carved from the
// arena.
void BM_ReadXml(benchmark::State& state) {
  const Sample& d = GetSample(int(state.range(0)));
  for (auto _ : state) {
    std::string error;
    const ValueArenaScope arena;
    QvTypeRef root =
        ReadXmlPropertyList(reinterpret_cast<const uint8_t*>(d.xml.data()), d.xml.size(), &error);
    if (!root) state.SkipWithError(error.c_str());
    QvRelease(root);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.xml.size()));
}

void BM_WriteXml(benchmark::State& state) {
  const Sample& d = GetSample(int(state.range(0)));
  for (auto _ : state) {
    std::string out;
    if (!WriteXmlPropertyList(d.root, &out)) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.xml.size()));
}

// The writer as a save on one or two threads uses it: pieces of about a
// megabyte handed to a sink (here one that only counts them).
void BM_WriteXmlInPieces(benchmark::State& state) {
  const Sample& d = GetSample(int(state.range(0)));
  for (auto _ : state) {
    size_t written = 0;
    if (!WriteXmlPropertyListInPieces(d.root, [&](std::string_view piece) {
          written += piece.size();
          return true;
        }))
      state.SkipWithError("write failed");
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.xml.size()));
}

// The binary writer into one string, and handing pieces to a sink as a save
// would (here one that only counts them), on the threads the second argument
// gives. Throughput is in bytes of the XML document, to compare with the XML
// writer; the binary file's size is a counter.
void BM_WriteBinary(benchmark::State& state) {
  const Sample& d = GetSample(int(state.range(0)));
  size_t size = 0;
  for (auto _ : state) {
    std::string out, error;
    if (!WriteBinaryPropertyList(d.root, &out, &error, static_cast<unsigned>(state.range(1))))
      state.SkipWithError(error.c_str());
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.xml.size()));
  state.counters["binary_bytes"] = double(size);
}

void BM_WriteBinaryStreamed(benchmark::State& state) {
  const Sample& d = GetSample(int(state.range(0)));
  for (auto _ : state) {
    size_t written = 0;
    std::string error;
    if (!WriteBinaryPropertyList(
            d.root,
            [&](std::string_view piece) {
              written += piece.size();
              return true;
            },
            &error, static_cast<unsigned>(state.range(1))))
      state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.xml.size()));
}

// The binary writer as a save on several threads would use it (the second
// argument): parts put at their offsets, here into one buffer, as the XML
// writer's in BM_WriteXmlInParts.
void BM_WriteBinaryInParts(benchmark::State& state) {
  const Sample& d = GetSample(int(state.range(0)));
  std::string out(d.xml.size(), '\0');
  for (auto _ : state) {
    std::string error;
    if (!WriteBinaryPropertyListInParts(
            d.root, static_cast<unsigned>(state.range(1)),
            [&](uint64_t offset, std::string_view piece) {
              if (offset + piece.size() > out.size()) return false;
              std::memcpy(out.data() + offset, piece.data(), piece.size());
              return true;
            },
            &error))
      state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.xml.size()));
}

// The reader as a load of a big file uses it: in pieces through a window,
// with parts read ahead on threads (the second argument; 1 reads alone).
void BM_ReadXmlShared(benchmark::State& state) {
  const Sample& d = GetSample(int(state.range(0)));
  const std::string_view text(d.xml);
  const std::string_view head = text.substr(0, 64 << 10);
  const XmlByteRereader reread = [&](uint64_t offset, char* buffer, size_t capacity) -> ssize_t {
    if (offset >= text.size()) return 0;
    const size_t n = std::min<size_t>(capacity, text.size() - offset);
    std::memcpy(buffer, text.data() + offset, n);
    return static_cast<ssize_t>(n);
  };
  XmlSharing sharing;
  sharing.documentBytes = text.size();
  sharing.threads = static_cast<unsigned>(state.range(1));
  sharing.leastPerThread = 1 << 20;
  for (auto _ : state) {
    size_t at = head.size();
    const XmlByteSource source = [&](char* buffer, size_t capacity) -> ssize_t {
      const ssize_t n = reread(at, buffer, capacity);
      if (n > 0) at += static_cast<size_t>(n);
      return n;
    };
    std::string error;
    const ValueArenaScope arena;
    QvTypeRef root =
        ReadXmlPropertyListInPieces(head, source, reread, &error, nullptr, 1 << 20, sharing);
    if (!root) state.SkipWithError(error.c_str());
    QvRelease(root);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.xml.size()));
}

// The writer as a save on several threads uses it (the second argument): parts
// put at their offsets, here into one buffer.
void BM_WriteXmlInParts(benchmark::State& state) {
  const Sample& d = GetSample(int(state.range(0)));
  std::string out(d.xml.size(), '\0');
  for (auto _ : state) {
    if (!WriteXmlPropertyListInParts(d.root, static_cast<unsigned>(state.range(1)),
                                     [&](uint64_t offset, std::string_view piece) {
                                       if (offset + piece.size() > out.size()) return false;
                                       std::memcpy(out.data() + offset, piece.data(), piece.size());
                                       return true;
                                     }))
      state.SkipWithError("write failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.xml.size()));
}

// Making and releasing the leaves a reader makes most of (numbers, dates,
// short strings) and small dictionaries of them: in the arena as a reader
// does (argument 1), or from the general allocator as commands do (0).
void BM_MakeValues(benchmark::State& state) {
  constexpr int kTracks = 20000;
  std::vector<QvTypeRef> made;
  made.reserve(kTracks);
  size_t values = 0;
  for (auto _ : state) {
    {
      std::optional<ValueArenaScope> arena;
      if (state.range(0) != 0) arena.emplace();
      for (int i = 0; i < kTracks; ++i) {
        QvTypeRef t = QvDictionaryCreateMutable(0);
        for (int k = 0; k < 6; ++k) SetKey(t, kFieldKeys[k], Integer(i * 7 + k));
        SetKey(t, "Date Added", QvDateCreate(double(i)));
        SetKey(t, "Modified", QvDateCreate(double(i) + 0.5));
        double gain = i * 0.001;
        SetKey(t, "Gain", QvNumberCreate(kQvNumberFloat64Type, &gain));
        SetKey(t, "Name", QvStringCreateWithCString("track name", kQvStringEncodingUTF8));
        made.push_back(t);
      }
    }
    for (QvTypeRef t : made) QvRelease(t);
    values += made.size() * 21;  // each dictionary, its ten keys and ten values
    made.clear();
  }
  state.SetItemsProcessed(int64_t(values));
}

// The readable printer writes to standard output, sent to /dev/null while
// the loop runs (the benchmark's own report also goes to standard output).
void BM_PrintReadable(benchmark::State& state) {
  const Sample& d = GetSample(int(state.range(0)));
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  State s{};
  s.root = d.root;
  s.workingContainer = d.root;
  for (auto _ : state) {
    PrintEntry(&s, d.root);
    std::fflush(stdout);
  }
  dup2(saved, STDOUT_FILENO);
  close(saved);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.xml.size()));
}

// The big document on 1, 2, 4 and 6 threads, timed by the clock (a small
// one given first goes on one thread).
void OnThreads(benchmark::internal::Benchmark* b) {
  for (const int64_t threads : {1, 2, 4, 6}) b->Args({10000, threads});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_ReadXml)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteXml)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteXmlInPieces)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeValues)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintReadable)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXmlShared)
    ->Args({10000, 1})
    ->Args({10000, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WriteBinary)->Args({1000, 1})->Apply(OnThreads);
BENCHMARK(BM_WriteBinaryStreamed)->Args({1000, 1})->Apply(OnThreads);
BENCHMARK(BM_WriteBinaryInParts)->Apply(OnThreads);
BENCHMARK(BM_WriteXmlInParts)->Apply(OnThreads);

}  // namespace plisted

BENCHMARK_MAIN();
