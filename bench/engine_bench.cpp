// One scan pass over N open windows, the text clean-up on typed texts, and one
// line of the activity log.
#include <benchmark/benchmark.h>

#include "engine/ascii_clean_up.h"
#include "engine/task_list_check.h"
#include "engine/text_utils.h"
#include "support/engine_world.h"

namespace veltrax {
namespace {

// N pop-ups whose handles are all in the snapshot: every window goes through
// every test and all 257 comparisons, and none is closed, so each iteration
// does the same work.
void BM_TaskListCheck(benchmark::State& bench) {
    test::EngineWorld world;
    const auto count = static_cast<int>(bench.range(0));
    for (int i = 0; i < count; ++i) {
        const auto hwnd = static_cast<platform::WindowHandle>(1000 + i);
        world.popup(hwnd, "http://ads" + std::to_string(i) + ".test/pop?id=" + std::to_string(i));
        world.state.GoodhWnds[static_cast<std::size_t>(i % kGoodWindowSlots)] = hwnd;
    }
    world.Text2.setText("signin.test;checkout.test;accounts.test\r\n");
    world.lstWhiteList.addItem("http://white.test/");
    for (auto _ : bench) {
        TaskListCheck(world.ctx);
    }
    bench.counters["windows"] = count;
}
BENCHMARK(BM_TaskListCheck)->Arg(1)->Arg(10)->Arg(100)->Arg(257)->Unit(benchmark::kMicrosecond);

void BM_AsciiCleanUp(benchmark::State& bench) {
    test::EngineWorld world;
    std::string text;
    const std::string sample = "http://exämple.test/påth?q=Café;";
    while (text::characterCount(text) + text::characterCount(sample) <=
           static_cast<std::size_t>(bench.range(0))) {
        text += sample;
    }
    while (text::characterCount(text) < static_cast<std::size_t>(bench.range(0))) {
        text += 'x';
    }
    for (auto _ : bench) {
        benchmark::DoNotOptimize(AsciiCleanUp(world.log, text));
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_AsciiCleanUp)->Arg(1024)->Arg(32766)->Unit(benchmark::kMicrosecond);

// One level-5 line: the file is opened, checked (its folder, the folders above
// it, the file itself must be the user's own) and closed for every line.
void BM_LogLine(benchmark::State& bench) {
    test::EngineWorld world;
    world.logAt(5);
    for (auto _ : bench) {
        world.log.WriteLog("Veltrax - Timer1_Timer: timer hit", 5);
    }
}
BENCHMARK(BM_LogLine)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veltrax

BENCHMARK_MAIN();
