#pragma once

// Console output as usual, keeping each benchmark's real time per iteration, so that a
// benchmark program can print ratios between benchmarks of the same run once all have run.
//
// With --benchmark_repetitions the ratios use each benchmark's median aggregate, so that one
// slow phase of a shared machine does not decide a ratio. When the environment names a file
// in KOS_BENCH_RATIOS, every ratio printed is also appended there as one tab-separated row
// (work, first time in ns, second time in ns, ratio, aim), from which .ci/bench prints one
// table of all programs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration) {
                // A median of the same benchmark, once reported, is not overwritten by the
                // repetitions of a later family instance of the same name.
                const std::string name = run.benchmark_name();
                if (medians_.count(name) == 0) nanoseconds_[name] = nanosecondsOf(run);
            } else if (run.aggregate_name == "median") {
                const std::string name = run.run_name.str();
                medians_[name] = true;
                nanoseconds_[name] = nanosecondsOf(run);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "label  N.NNx" with N = scale * time(ours) / time(base); nothing when either
    // benchmark did not run (filtered out, or its peer was not configured). An aim written in
    // the label as "(aim <= X)" or "(aim >= X)" (an "x" after X allowed) goes into the table row.
    void printRatio(const char* label, const std::string& ours, const std::string& base,
                    double scale = 1.0) const {
        const auto a = nanoseconds_.find(ours);
        const auto b = nanoseconds_.find(base);
        if (a != nanoseconds_.end() && b != nanoseconds_.end() && b->second > 0) {
            const double ratio = scale * a->second / b->second;
            std::printf("%-60s %6.2fx\n", label, ratio);
            appendTableRow(label, scale * a->second, b->second, ratio);
        }
    }

private:
    static double nanosecondsOf(const Run& run) {
        return run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
               benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    static void appendTableRow(const std::string& label, double first, double second,
                               double ratio) {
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
            std::fprintf(table, "%s\t%.1f\t%.1f\t%.3f\t%s\n", work.c_str(), first, second, ratio,
                         aim.c_str());
            std::fclose(table);
        }
    }

    std::map<std::string, double> nanoseconds_;
    std::map<std::string, bool> medians_;
};
