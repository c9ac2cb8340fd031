#pragma once

// Console output as usual, keeping each benchmark's real time per iteration, so that a
// benchmark program can print ratios between benchmarks of the same run once all have run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                nanoseconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "label  N.NNx" with N = scale * time(ours) / time(base); nothing when either
    // benchmark did not run (filtered out, or its peer was not configured).
    void printRatio(const char* label, const std::string& ours, const std::string& base,
                    double scale = 1.0) const {
        const auto a = nanoseconds_.find(ours);
        const auto b = nanoseconds_.find(base);
        if (a != nanoseconds_.end() && b != nanoseconds_.end() && b->second > 0) {
            std::printf("%-60s %6.2fx\n", label, scale * a->second / b->second);
        }
    }

private:
    std::map<std::string, double> nanoseconds_;
};
