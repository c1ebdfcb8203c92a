// The one reporter of the benchmark programs: it shows the usual table and keeps every run's
// figures, so that main() can print ours against the peer's, both measured in the same run.
// With repetitions, a benchmark's figures are the median of its repetitions.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

enum class Figure
{
    RealTime,         // seconds per iteration
    ItemsPerSecond,   // state.SetItemsProcessed
    BytesPerSecond,   // state.SetBytesProcessed
};

// How a figure is shown: its value in seconds (or per second) times factor.
struct Unit
{
    char const *name;
    double factor;
};

constexpr Unit kNanoseconds{"ns", 1e9};
constexpr Unit kMicroseconds{"us", 1e6};
constexpr Unit kMilliseconds{"ms", 1e3};
constexpr Unit kSeconds{"s", 1};
constexpr Unit kItemsPerSecond{"items/s", 1};
constexpr Unit kMBPerSecond{"MB/s", 1e-6};
constexpr Unit kMiBPerSecond{"MiB/s", 1.0 / 1048576};

inline Unit DefaultUnit(Figure figure)
{
    switch (figure) {
    case Figure::RealTime:
        return kMilliseconds;
    case Figure::ItemsPerSecond:
        return kItemsPerSecond;
    case Figure::BytesPerSecond:
        break;
    }
    return kMiBPerSecond;
}

struct RunFigures
{
    double realSeconds = 0;
    double itemsPerSecond = 0;   // 0 when the run set no such counter
    double bytesPerSecond = 0;
    std::map<std::string, double> counters;   // the run's own counters, by name

    double Get(Figure figure) const
    {
        switch (figure) {
        case Figure::RealTime:
            return realSeconds;
        case Figure::ItemsPerSecond:
            return itemsPerSecond;
        case Figure::BytesPerSecond:
            break;
        }
        return bytesPerSecond;
    }
};

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Colour only on a terminal, so that a log or a pipe gets plain text.
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(std::vector<Run> const &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (Run const &r : runs) {
            if (r.error_occurred || r.iterations <= 0)
                continue;
            // Of the aggregates (mean, median ...) of repetitions only the median is kept.
            bool const median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type != Run::RT_Iteration && !median)
                continue;
            RunFigures &f = median ? m_medians[r.run_name.str()] : m_runs[r.benchmark_name()];
            f.realSeconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            f.itemsPerSecond = Counter(r, "items_per_second");
            f.bytesPerSecond = Counter(r, "bytes_per_second");
            for (auto const &c : r.counters)
                f.counters[c.first] = c.second.value;
        }
    }

    // A counter of the run (the median of its repetitions), or 0.
    double GetCounter(std::string const &name, std::string const &counter) const
    {
        for (auto const *runs : {&m_medians, &m_runs}) {
            auto it = runs->find(name);
            if (it == runs->end())
                continue;
            auto c = it->second.counters.find(counter);
            return c == it->second.counters.end() ? 0 : c->second;
        }
        return 0;
    }

    // name as the table shows it, e.g. "BM_Queue/4/real_time"; 0 when the run is missing.
    double Get(std::string const &name, Figure figure) const
    {
        auto m = m_medians.find(name);
        if (m != m_medians.end())
            return m->second.Get(figure);
        auto it = m_runs.find(name);
        return it == m_runs.end() ? 0 : it->second.Get(figure);
    }

    // Prints "<label>: ours X, peer Y, ratio Z" with Z = ours / peer of the chosen figure, so a time
    // ratio above 1 means ours is slower and a rate ratio above 1 means ours is faster.
    // Prints nothing and returns false when either run did not run (filtered out, failed).
    bool PrintRatio(std::string const &label, std::string const &ours, std::string const &peer, Figure figure) const
    {
        return PrintRatio(label, ours, peer, figure, DefaultUnit(figure));
    }
    bool PrintRatio(std::string const &label, std::string const &ours, std::string const &peer, Figure figure,
                    Unit unit) const
    {
        double const a = Get(ours, figure), b = Get(peer, figure);
        if (a <= 0 || b <= 0)
            return false;
        std::printf("%s: ours %s %s, peer %s %s, ratio %s\n", label.c_str(), Number(a * unit.factor).c_str(),
                    unit.name, Number(b * unit.factor).c_str(), unit.name, Number(a / b).c_str());
        std::fflush(stdout);
        return true;
    }

private:
    static double Counter(Run const &r, char const *name)
    {
        auto it = r.counters.find(name);
        return it == r.counters.end() ? 0 : it->second.value;
    }

    // Whole numbers for large values, more decimals the smaller the value.
    static std::string Number(double v)
    {
        int const decimals = v >= 100 ? 0 : v >= 10 ? 1 : v >= 1 ? 2 : 3;
        char text[32];
        std::snprintf(text, sizeof text, "%.*f", decimals, v);
        return text;
    }

    std::map<std::string, RunFigures> m_runs;
    std::map<std::string, RunFigures> m_medians;
};

// The command line with `repetitions` repetitions in random order and only their aggregates
// shown, unless it asks for repetitions itself: for runs that the other work of a shared machine
// swings by 10% and more. Pass the result's size and data to benchmark::Initialize; the strings
// live as long as the program.
inline std::vector<char *> WithRepetitions(int argc, char **argv, int repetitions)
{
    auto const given = [&](char const *flag) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
                return true;
        return false;
    };
    std::vector<char *> args(argv, argv + argc);
    static std::string count;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    if (!given("--benchmark_repetitions")) {
        count = "--benchmark_repetitions=" + std::to_string(repetitions);
        args.push_back(&count[0]);
        if (!given("--benchmark_enable_random_interleaving"))
            args.push_back(interleave);
        if (!given("--benchmark_report_aggregates_only"))
            args.push_back(aggregates);
    }
    return args;
}

} // namespace bench
