// Decoding and drawing the program's pictures: decoding happens once per control, drawing at
// every paint, so the frame composition is the figure that matters.
#include "ui/ZEBBitmapDC.h"
#include "ui/ZEBPng.h"

#include <benchmark/benchmark.h>

#ifdef KITE_BENCH_WITH_QT
#include <QImage>
#include <QPainter>
#endif

namespace
{

void Decode(benchmark::State& state)
{
    const int nId = int(state.range(0));
    for (auto _ : state)
    {
        CZEBPng png;
        benchmark::DoNotOptimize(png.LoadFromResource(nId));
    }
}
BENCHMARK(Decode)->Arg(140)->Arg(176)->Arg(158)->Arg(153)->Unit(benchmark::kMicrosecond);

CZEBPng Loaded(int nId)
{
    CZEBPng png;
    png.LoadFromResource(nId);
    return png;
}

// One picture drawn into a main-window-sized frame: opaque (140), blended (176, 145), a
// palette picture with palette alpha (153), and a button scaled by one pixel (158).
void Draw(benchmark::State& state)
{
    const CZEBPng png = Loaded(int(state.range(0)));
    const int nScale = int(state.range(1));
    CZEBBitmapDC dc(779, 800);
    for (auto _ : state)
        benchmark::DoNotOptimize(png.Draw(&dc, 0, 0, png.GetWidth() - nScale, png.GetHeight()));
    state.SetItemsProcessed(state.iterations() * (png.GetWidth() - nScale) * png.GetHeight());
}
BENCHMARK(Draw)
    ->Args({140, 0})
    ->Args({176, 0})
    ->Args({145, 0})
    ->Args({153, 0})
    ->Args({158, 1})
    ->Unit(benchmark::kMicrosecond);

// The pictures of one main window paint: background, transponder, gauge with its empty part
// covered, four dots, the status sign and four buttons (text is drawn by Qt on top).
void ComposeMainFrame(benchmark::State& state)
{
    const CZEBPng background = Loaded(140), transponder = Loaded(174), gauge = Loaded(145),
                  dot = Loaded(133), sign = Loaded(159), activate = Loaded(158), help = Loaded(157),
                  notify = Loaded(172), link = Loaded(164);
    for (auto _ : state)
    {
        CZEBBitmapDC dc(779, 800);
        background.Draw(&dc, 0, 0);
        transponder.Draw(&dc, 420, 206);
        gauge.Draw(&dc, 601, 212);
        dc.BitBlt(601, 211, 40, 80, dc, 651, 211);
        for (const int nY : {174, 265, 356, 447})
            dot.Draw(&dc, 345, nY);
        sign.Draw(&dc, 51, 81);
        activate.Draw(&dc, 421, 443, 157, 24);
        help.Draw(&dc, 727, 8, 25, 26);
        notify.Draw(&dc, 700, 8, 25, 26);
        link.Draw(&dc, 625, 83, 91, 24);
        benchmark::DoNotOptimize(dc.GetBitmap()->GetBits());
    }
}
BENCHMARK(ComposeMainFrame)->Unit(benchmark::kMicrosecond);

#ifdef KITE_BENCH_WITH_QT
// Peer: Qt's raster painter copying a 779 x 560 32-bit frame (what the window's paint costs
// on top of the composition).
void QtCopyFrame(benchmark::State& state)
{
    QImage source(779, 560, QImage::Format_RGB32);
    source.fill(Qt::white);
    QImage target(779, 560, QImage::Format_RGB32);
    for (auto _ : state)
    {
        QPainter painter(&target);
        painter.drawImage(0, 0, source);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(QtCopyFrame)->Unit(benchmark::kMicrosecond);
#endif

} // namespace

BENCHMARK_MAIN();
