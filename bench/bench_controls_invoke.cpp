// Automation calls and posted notifications of the display engine control against Qt's own
// ways of making the same calls: Invoke by DISPID against QMetaObject::invokeMethod by name, and
// a posted WM_DISPLAY_NEW_FRAME reaching the event sink against a queued invokeMethod whose slot
// fires the same event.
#include "bench/BenchRatio.h"
#include "controls/engine/SkyglassCtrl.h"
#include "controls/engine/SkyglassIds.h"
#include "display/render/headless/HeadlessDisplayRenderer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>

#include <boost/make_shared.hpp>

#include <cstdlib>

namespace {

// Two pairs of benchmarks drive one control, each pair making the same call by the control's own
// route and by Qt's. Fixture builds the control in a host window, connects the sink to its event
// connection point and wraps the control in a QtPeer; F() hands that one fixture to every
// benchmark. The posted and queued pair send a batch and pump Qt's event queue until the sink's
// counter has grown by the batch size. main prints the ratios and then takes the fixture apart in
// a fixed order.
class Sink : public IDispatch
{
public:
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = static_cast<IDispatch *>(this);
        return S_OK;
    }
    // The counts are constants because the sink is a plain member of Fixture: no Release may
    // delete it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override
    {
        ++events;
        return S_OK;
    }
    long events = 0;
};

}  // namespace

// The peer: the same control calls behind Qt's meta-object dispatch.
class QtPeer : public QObject
{
    Q_OBJECT
public:
    // The control is borrowed, so the peer has to go before the control is released, as main does.
    explicit QtPeer(CSkyglassCtrl *control) : m_control(control) {}
    Q_INVOKABLE void setViewFOVGoal(double value) { m_control->SetViewFOVGoal(value); }
    Q_INVOKABLE void newFrame(int frame) { m_control->OnNewFrameMessage(static_cast<WPARAM>(frame), 0); }

private:
    CSkyglassCtrl *m_control;
};

namespace {

struct Fixture
{
    Fixture()
    {
        // Qt reads the platform name when the GUI application is created, so it has to be in the
        // environment before anything creates one.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QELTA_AUDIO_SINK", "null", 1);
        AfxWinInit();
        CSkyglassCtrl::SetRendererFactory([](HWND) { return boost::make_shared<local::HeadlessDisplayRenderer>(); });
        control = static_cast<CSkyglassCtrl *>(CSkyglassCtrl::CreateObject());
        host.Create(nullptr, "host", WS_VISIBLE, RECT{0, 0, 64, 64}, nullptr, 1);
        control->CreateControlWindow(&host, RECT{0, 0, 64, 64}, 204);
        IConnectionPointContainer *container = nullptr;
        control->GetIUnknown()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&container));
        // The container is needed only for this lookup, while the connection point is kept with
        // its reference until main unadvises and releases it.
        container->FindConnectionPoint(DIID__DSkyglassEvents, &point);
        container->Release();
        point->Advise(&sink, &cookie);
        peer.reset(new QtPeer(control));
    }
    CWnd host;
    CSkyglassCtrl *control = nullptr;
    IConnectionPoint *point = nullptr;
    DWORD cookie = 0;
    Sink sink;
    std::unique_ptr<QtPeer> peer;
};

// Built on the first call, which comes before the timed loop in each benchmark, so the set-up is
// not measured.
Fixture &F()
{
    static Fixture f;
    return f;
}

void BM_InvokeByDispid(benchmark::State &state)
{
    IDispatch *d = F().control->GetIDispatch();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    // Automation passes the new value of a property put as a named argument with this DISPID.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS p{&v, &named, 1, 1};
    double x = 0;
    for (auto _ : state) {
        // p points at v, so changing v is enough; the values run 0.5, 1.0, 1.5, and no two calls
        // in a row pass the same one.
        v.dblVal = x += 0.5;
        benchmark::DoNotOptimize(d->Invoke(dispidViewFOVGoal, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr,
                                           nullptr, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_QtInvokeMethodByName(benchmark::State &state)
{
    QtPeer *peer = F().peer.get();
    double x = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            QMetaObject::invokeMethod(peer, "setViewFOVGoal", Qt::DirectConnection, Q_ARG(double, x += 0.5)));
    state.SetItemsProcessed(state.iterations());
}

constexpr int kBatch = 1000;

void BM_PostedNewFrameToSink(benchmark::State &state)
{
    Fixture &f = F();
    for (auto _ : state) {
        // The counter is never reset, so the target is relative: with 3000 events so far the loop
        // pumps until 4000. It ends only when the sink has counted them all, so each message must
        // lead to an event.
        long target = f.sink.events + kBatch;
        for (int i = 0; i < kBatch; ++i)
            f.control->PostMessage(WM_DISPLAY_NEW_FRAME, static_cast<WPARAM>(i), 0);
        while (f.sink.events < target)
            QCoreApplication::sendPostedEvents();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_QtQueuedInvokeToSink(benchmark::State &state)
{
    Fixture &f = F();
    for (auto _ : state) {
        long target = f.sink.events + kBatch;
        for (int i = 0; i < kBatch; ++i)
            QMetaObject::invokeMethod(f.peer.get(), "newFrame", Qt::QueuedConnection, Q_ARG(int, i));
        while (f.sink.events < target)
            QCoreApplication::sendPostedEvents();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_InvokeByDispid);
BENCHMARK(BM_QtInvokeMethodByName);
BENCHMARK(BM_PostedNewFrameToSink)->UseRealTime();
BENCHMARK(BM_QtQueuedInvokeToSink)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args = bench::WithRepetitions(argc, argv, 5);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("Invoke by DISPID vs QMetaObject::invokeMethod by name", "BM_InvokeByDispid",
                        "BM_QtInvokeMethodByName", bench::Figure::RealTime, bench::kNanoseconds);
    // One iteration covers 1000 events, hence the divided factor: a batch of 0.002 s reads as 2000
    // ns per event.
    reporter.PrintRatio("posted 1025 to the sink vs queued invokeMethod", "BM_PostedNewFrameToSink/real_time",
                        "BM_QtQueuedInvokeToSink/real_time", bench::Figure::RealTime, {"ns per event", 1e9 / kBatch});
    // The sink is disconnected with its cookie first, then the point is released, then the peer,
    // the control and last the control's parent window. If a filter left out every benchmark, this
    // call builds the fixture.
    Fixture &f = F();
    f.point->Unadvise(f.cookie);
    f.point->Release();
    f.peer.reset();
    f.control->GetIUnknown()->Release();
    f.host.DestroyWindow();
    benchmark::Shutdown();
    return 0;
}

#include "bench_controls_invoke.moc"
