#pragma once

// The console report of a benchmark program, followed by the ratios between its runs that
// the program names. Shared machines are noisy, so what a benchmark claims is a ratio of
// two runs measured in the same program run, never an absolute time.

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace pelora::bench {

// `numerator` / `denominator`, each a run's name as the report prints it without its
// options: the function, then its arguments ("BM_Frame/1000").
struct Ratio {
    std::string label;
    std::string numerator;
    std::string denominator;
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(std::vector<Ratio> ratios)
        : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular), ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the median stands for the benchmark; noise on a shared
            // machine skews the mean.
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty())
                    name += "/" + run.run_name.args;
                times_[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const Ratio& ratio : ratios_) {
            const double a = timeOf(ratio.numerator), b = timeOf(ratio.denominator);
            if (a > 0 && b > 0)
                std::printf("%s: %.3f\n", ratio.label.c_str(), a / b);
        }
    }

    // The real time of a run, in the unit it reported; 0 when it did not run.
    double timeOf(const std::string& name) const {
        const auto found = times_.find(name);
        return found == times_.end() ? 0 : found->second;
    }

  private:
    std::vector<Ratio> ratios_;
    std::map<std::string, double> times_;
};

// main() for a benchmark program that reports `ratios` after its runs.
inline int runWithRatios(int argc, char** argv, std::vector<Ratio> ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace pelora::bench
