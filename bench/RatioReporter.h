#pragma once

// Console output as usual, keeping each benchmark's real time per iteration, so that a
// benchmark program can print ratios between benchmarks of the same run once all have run.
//
// With --benchmark_repetitions the ratios use each benchmark's median aggregate, so that one
// slow phase of a shared machine does not decide a ratio, and each ratio also shows its range:
// the lowest and the highest of the ratios of repetition 1 of both sides, repetition 2 of both
// sides, ... (with --benchmark_enable_random_interleaving the repetitions of all benchmarks run
// in random order, so that both sides of a pair meet the same phases of the machine). The
// console then shows the aggregates only; the repetitions are kept for the ranges.
//
// When the environment names a file in KOS_BENCH_RATIOS, every ratio printed is also appended
// there as one tab-separated row (work, first time in ns, second time in ns, ratio, aim,
// lowest ratio, highest ratio, repetitions), from which .ci/bench prints one table of all
// programs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.error_occurred) {
                shown.push_back(run);
                continue;
            }
            if (run.run_type == Run::RT_Iteration) {
                const std::string name = run.benchmark_name();
                if (run.repetitions > 1) {
                    // Repetition k of a benchmark is element k, whatever order they ran in.
                    std::vector<double>& times = repetitions_[name];
                    const auto k = static_cast<std::size_t>(std::max<std::int64_t>(run.repetition_index, 0));
                    if (times.size() <= k) times.resize(k + 1, 0.0);
                    times[k] = nanosecondsOf(run);
                    continue;
                }
                // A median of the same benchmark, once reported, is not overwritten by the
                // repetitions of a later family instance of the same name.
                if (medians_.count(name) == 0) nanoseconds_[name] = nanosecondsOf(run);
            } else if (run.aggregate_name == "median") {
                const std::string name = run.run_name.str();
                medians_[name] = true;
                nanoseconds_[name] = nanosecondsOf(run);
            }
            shown.push_back(run);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    // Prints "label  N.NNx" with N = scale * time(ours) / time(base), and with repetitions
    // "(L.LL-H.HHx over R)", the range of the ratios repetition by repetition; nothing when
    // either benchmark did not run (filtered out, or its peer was not configured). An aim
    // written in the label as "(aim <= X)" or "(aim >= X)" (an "x" after X allowed) goes into
    // the table row.
    void printRatio(const char* label, const std::string& ours, const std::string& base,
                    double scale = 1.0) const {
        const auto a = nanoseconds_.find(ours);
        const auto b = nanoseconds_.find(base);
        if (a == nanoseconds_.end() || b == nanoseconds_.end() || b->second <= 0) return;
        const double ratio = scale * a->second / b->second;
        double lowest = ratio;
        double highest = ratio;
        std::size_t pairs = 0;
        const auto ra = repetitions_.find(ours);
        const auto rb = repetitions_.find(base);
        if (ra != repetitions_.end() && rb != repetitions_.end()) {
            const std::size_t n = std::min(ra->second.size(), rb->second.size());
            for (std::size_t k = 0; k < n; ++k) {
                if (ra->second[k] <= 0 || rb->second[k] <= 0) continue;
                const double r = scale * ra->second[k] / rb->second[k];
                if (pairs == 0 || r < lowest) lowest = r;
                if (pairs == 0 || r > highest) highest = r;
                ++pairs;
            }
        }
        if (pairs > 1) {
            std::printf("%-60s %6.2fx  (%.2f-%.2fx over %zu)\n", label, ratio, lowest, highest, pairs);
        } else {
            std::printf("%-60s %6.2fx\n", label, ratio);
        }
        appendTableRow(label, scale * a->second, b->second, ratio, lowest, highest, pairs);
    }

private:
    static double nanosecondsOf(const Run& run) {
        return run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
               benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    static void appendTableRow(const std::string& label, double first, double second, double ratio,
                               double lowest, double highest, std::size_t pairs) {
        const char* path = std::getenv("KOS_BENCH_RATIOS");
        if (path == nullptr || *path == '\0') return;
        static const std::regex aimPattern(R"(\s*\(aim\s*(<=|>=)\s*([0-9.]+)x?\))");
        std::smatch match;
        std::string work = label;
        std::string aim = "-";
        if (std::regex_search(label, match, aimPattern)) {
            aim = match[1].str() + " " + match[2].str();
            work = match.prefix().str() + match.suffix().str();
        }
        if (FILE* table = std::fopen(path, "a")) {
            std::fprintf(table, "%s\t%.1f\t%.1f\t%.3f\t%s\t%.3f\t%.3f\t%zu\n", work.c_str(), first, second,
                         ratio, aim.c_str(), lowest, highest, pairs);
            std::fclose(table);
        }
    }

    std::map<std::string, double> nanoseconds_;
    std::map<std::string, bool> medians_;
    std::map<std::string, std::vector<double>> repetitions_;
};
