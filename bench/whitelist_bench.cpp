// Loading Whitelst.txt at start, as the user waits for it: the real list box
// and the real event loop (Qt's offscreen platform). Start-up loads the list
// before the window first shows; the same load into a list already on screen
// is measured too.
//
//   whitelist_bench [RUNS] [shipped]
//
// Besides the program as it is, two variants from the same run show where the
// time would go: every entry read through item() for each look-up, and every
// yield running a full round of the event loop.
#include <QApplication>
#include <QListWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diagnostics/activity_log.h"
#include "platform/posix/posix_files.h"
#include "platform/qt/qt_controls.h"
#include "platform/qt/qt_runtime.h"
#include "settings/whitelist_file.h"
#include "support/temp_folder.h"

namespace {

using namespace veltrax;

// Searches by reading every entry, as a list box without an index would.
class EntryByEntry final : public platform::ListBox {
public:
    explicit EntryByEntry(platform::ListBox& inner) : m_inner(inner) {}
    int count() const override { return m_inner.count(); }
    std::string item(int index) const override { return m_inner.item(index); }
    void addItem(const std::string& text) override { m_inner.addItem(text); }
    void removeItem(int index) override { m_inner.removeItem(index); }
    int listIndex() const override { return m_inner.listIndex(); }
    void setVisible(bool visible) override { m_inner.setVisible(visible); }

private:
    platform::ListBox& m_inner;
};

// Runs the event loop at every yield.
class EveryYield final : public platform::Runtime {
public:
    explicit EveryYield(platform::Runtime& inner) : m_inner(inner) {}
    void yield() override { QCoreApplication::processEvents(); }
    std::string programFolder() override { return m_inner.programFolder(); }
    platform::LocalTime now() override { return m_inner.now(); }
    platform::MessageAnswer messageBox(const platform::MessageBoxRequest& r) override {
        return m_inner.messageBox(r);
    }
    void endMessageBoxes() override { m_inner.endMessageBoxes(); }
    void playSound(const std::string&, unsigned) override {}
    std::string commandLine() override { return {}; }
    std::int64_t monotonicMs() override { return m_inner.monotonicMs(); }
    void sleepMs(int ms) override { m_inner.sleepMs(ms); }
    void openWebPage(const std::string&) override {}

private:
    platform::Runtime& m_inner;
};

enum class Variant { AsShipped, Shown, EntryByEntry, EveryYield };

double loadOnce(const std::string& path, Variant variant) {
    QListWidget widget;
    widget.resize(300, 400);
    if (variant == Variant::Shown) {
        widget.show();
    }
    platform::qt::QtListBox list(widget);
    EntryByEntry slowList(list);
    platform::qt::QtRuntime qtRuntime(nullptr);
    EveryYield everyYield(qtRuntime);
    platform::Runtime& runtime =
        variant == Variant::EveryYield ? static_cast<platform::Runtime&>(everyYield) : qtRuntime;
    LogSwitches switches;
    platform::posix::PosixFiles files;
    ActivityLog log(switches, runtime, files, [] { return std::string("/dev/null"); });
    Lifecycle lifecycle = Lifecycle::Loading;
    WhitelistFile file{log, runtime, files, path, lifecycle};
    QCoreApplication::processEvents();
    const auto start = std::chrono::steady_clock::now();
    if (variant == Variant::EntryByEntry) {
        LoadWhiteList(file, slowList);
    } else {
        LoadWhiteList(file, list);
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (list.count() == 0) {
        std::abort();
    }
    return took.count();
}

struct Figures {
    double p50;
    double p99;
};

Figures measure(const std::string& path, Variant variant, int runs) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        times.push_back(loadOnce(path, variant));
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
    };
    return {at(0.5), at(0.99)};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const bool variants = !(argc > 2 && std::string(argv[2]) == "shipped");
    test::TempFolder folder;
    std::printf("%-8s %-26s %10s %10s %6s\n", "entries", "variant", "p50 ms", "p99 ms", "runs");
    for (const int entries : {1000, 3000, 10000}) {
        std::string content;
        for (int i = 0; i < entries; ++i) {
            content += "http://www.site" + std::to_string(i) + ".example.test/path/page.html\r\n";
        }
        const std::string path = folder.file("Whitelst" + std::to_string(entries) + ".txt");
        test::writeFile(path, content);
        const auto shipped = measure(path, Variant::AsShipped, runs);
        std::printf("%-8d %-26s %10.1f %10.1f %6d\n", entries, "at start-up", shipped.p50,
                    shipped.p99, runs);
        const auto shown = measure(path, Variant::Shown, runs);
        std::printf("%-8d %-26s %10.1f %10.1f %6d\n", entries, "into a list on screen", shown.p50,
                    shown.p99, runs);
        // The variants take seconds at 10,000 entries; a few runs show the ratio.
        const int fewer = entries > 3000 ? 1 : std::max(1, runs / 10);
        for (const auto& [variant, name] :
             {std::pair{Variant::EntryByEntry, "entries read one by one"},
              std::pair{Variant::EveryYield, "event loop at every yield"}}) {
            if (!variants) {
                break;
            }
            const auto other = measure(path, variant, fewer);
            std::printf("%-8d %-26s %10.1f %10.1f %6d  (x%.0f)\n", entries, name, other.p50,
                        other.p99, fewer, other.p50 / shipped.p50);
        }
    }
    return 0;
}
