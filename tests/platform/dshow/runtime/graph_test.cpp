// The filter graph as the program meets it: made by CoCreateInstance, filled with small filters
// built on the base classes, connected, run and released.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/com/com.h"
#include "platform/dshow/runtime/frame_counter.h"
#include "platform/win/backend.h"
#include "platform/win/video_surface.h"
#include "tests/platform/dshow/runtime/graph_filters.h"

namespace {

using namespace graphtest;

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2, graph.PutVoid()),
              S_OK);
    ASSERT_EQ(graph.As(&control), S_OK);
    ASSERT_EQ(graph.As(&events), S_OK);
  }
  void TearDown() override {
    control = nullptr;
    events = nullptr;
    graph = nullptr;
    CoUninitialize();
  }

  void Add(const ComPtr<TestFilter>& f) { ASSERT_EQ(graph->AddFilter(f.Get(), Wide(f->tag()).c_str()), S_OK); }
  static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

  static GUID ConnectionSubtype(IPin* pin) {
    AM_MEDIA_TYPE mt{};
    if (pin->ConnectionMediaType(&mt) != S_OK) return GUID_NULL;
    GUID subtype = mt.subtype;
    FreeMediaType(mt);
    return subtype;
  }
  static REFERENCE_TIME ConnectionFrameTime(IPin* pin) {
    AM_MEDIA_TYPE mt{};
    if (pin->ConnectionMediaType(&mt) != S_OK) return -1;
    REFERENCE_TIME t = FrameTimeOf(mt);
    FreeMediaType(mt);
    return t;
  }

  std::shared_ptr<Trace> trace = std::make_shared<Trace>();
  ComPtr<IFilterGraph2> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
};

TEST_F(GraphTest, FiltersAreAddedFoundByNameAndRemoved) {
  auto a = MakeSink("a", trace);
  auto b = MakeSink("b", trace);
  ASSERT_EQ(graph->AddFilter(a.Get(), L"Cap"), S_OK);
  EXPECT_EQ(a->Graph(), static_cast<IFilterGraph*>(graph.Get()));

  // A taken name is made unique and the caller hears of it; the same filter is not added twice.
  EXPECT_EQ(graph->AddFilter(b.Get(), L"Cap"), VFW_S_DUPLICATE_NAME);
  EXPECT_NE(b->Name(), L"Cap");
  EXPECT_FALSE(b->Name().empty());
  EXPECT_TRUE(FAILED(graph->AddFilter(a.Get(), L"Other")));

  ComPtr<IBaseFilter> found;
  ASSERT_EQ(graph->FindFilterByName(L"Cap", found.Put()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(a.Get()));
  ASSERT_EQ(graph->FindFilterByName(b->Name().c_str(), found.Put()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(b.Get()));
  EXPECT_EQ(graph->FindFilterByName(L"Nothing", found.Put()), VFW_E_NOT_FOUND);
  EXPECT_EQ(found.Get(), nullptr);

  ComPtr<IEnumFilters> list;
  ASSERT_EQ(graph->EnumFilters(list.Put()), S_OK);
  IBaseFilter* got[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(list->Next(3, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();

  ASSERT_EQ(graph->RemoveFilter(a.Get()), S_OK);
  EXPECT_EQ(a->Graph(), nullptr);
  EXPECT_EQ(graph->FindFilterByName(L"Cap", found.Put()), VFW_E_NOT_FOUND);
  EXPECT_EQ(graph->RemoveFilter(a.Get()), VFW_E_NOT_FOUND);
  // The name is free again.
  EXPECT_EQ(graph->AddFilter(a.Get(), L"Cap"), S_OK);
}

// A filter that refuses to pause or to run leaves the whole graph stopped, every filter told so.
TEST_F(GraphTest, ARefusedStepStopsEveryFilter) {
  struct Case {
    const char* refuses;
    std::vector<std::string> steps;
  } cases[] = {
      {"Pause", {"sink:Pause", "sink:Stop", "src:Stop"}},
      {"Run", {"sink:Pause", "src:Pause", "sink:Run", "sink:Stop", "src:Stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuses);
    auto source = MakeSource("src", trace, {MEDIASUBTYPE_YUY2});
    auto sink = MakeSink("sink", trace);
    sink->refuses = c.refuses;
    Add(source);
    Add(sink);
    ASSERT_EQ(graph->Connect(Out(source.Get()), In(sink.Get())), S_OK);
    trace->lines.clear();

    EXPECT_EQ(control->Run(), E_FAIL);
    std::vector<std::string> steps;
    for (auto& line : trace->Lines())
      if (line.find(':') != std::string::npos) steps.push_back(line);
    EXPECT_EQ(steps, c.steps);
    OAFilterState state = -1;
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);

    ASSERT_EQ(graph->RemoveFilter(source.Get()), S_OK);
    ASSERT_EQ(graph->RemoveFilter(sink.Get()), S_OK);
    trace->lines.clear();
  }
}

// The list is the graph as it was when asked for; a clone goes on from where the original stands.
TEST_F(GraphTest, FilterListIsASnapshotThatClonesSkipsAndResets) {
  auto a = MakeSink("a", trace);
  auto b = MakeSink("b", trace);
  Add(a);
  Add(b);
  ComPtr<IEnumFilters> list;
  ASSERT_EQ(graph->EnumFilters(list.Put()), S_OK);
  ASSERT_EQ(graph->RemoveFilter(b.Get()), S_OK);

  ComPtr<IUnknown> unknown;
  EXPECT_EQ(list->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
  ComPtr<IEnumPins> wrong;
  EXPECT_EQ(list->QueryInterface(IID_IEnumPins, wrong.PutVoid()), E_NOINTERFACE);
  EXPECT_EQ(wrong.Get(), nullptr);

  ComPtr<IBaseFilter> first;
  ASSERT_EQ(list->Next(1, first.Put(), nullptr), S_OK);
  ComPtr<IEnumFilters> clone;
  ASSERT_EQ(list->Clone(clone.Put()), S_OK);
  IBaseFilter* rest[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(clone->Next(2, rest, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_NE(rest[0], first.Get());
  rest[0]->Release();

  EXPECT_EQ(list->Skip(5), S_FALSE);
  EXPECT_EQ(list->Next(1, rest, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  ASSERT_EQ(list->Reset(), S_OK);
  EXPECT_EQ(list->Skip(1), S_OK);
  EXPECT_EQ(list->Next(1, rest, &fetched), S_OK);
  EXPECT_EQ(fetched, 1u);
  rest[0]->Release();
}

struct ConnectCase {
  const char* name;
  std::vector<GUID> proposed;
  std::vector<GUID> accepted;
  const GUID* asked;  // ConnectDirect with this subtype, or Connect by agreement when null
  bool connects;
  GUID agreed;
};

TEST_F(GraphTest, ConnectsDirectAndByAgreement) {
  const ConnectCase cases[] = {
      {"agreement takes the first type both accept", {MEDIASUBTYPE_UYVY, MEDIASUBTYPE_YUY2},
       {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY}, nullptr, true, MEDIASUBTYPE_UYVY},
      {"agreement skips a refused type", {MEDIASUBTYPE_UYVY, MEDIASUBTYPE_YUY2}, {MEDIASUBTYPE_YUY2}, nullptr, true,
       MEDIASUBTYPE_YUY2},
      {"nothing in common", {MEDIASUBTYPE_UYVY}, {MEDIASUBTYPE_I420}, nullptr, false, GUID_NULL},
      {"direct with a type both accept", {MEDIASUBTYPE_UYVY, MEDIASUBTYPE_YUY2}, {}, &MEDIASUBTYPE_YUY2, true,
       MEDIASUBTYPE_YUY2},
      {"direct with a type the sink refuses", {MEDIASUBTYPE_YUY2}, {MEDIASUBTYPE_I420}, &MEDIASUBTYPE_YUY2, false,
       GUID_NULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = MakeSource("src", trace, c.proposed);
    auto sink = MakeSink("sink", trace, c.accepted);
    Add(source);
    Add(sink);
    HRESULT hr;
    if (c.asked) {
      CMediaType mt = VideoType(*c.asked);
      hr = graph->ConnectDirect(Out(source.Get()), In(sink.Get()), &mt);
    } else {
      hr = graph->Connect(Out(source.Get()), In(sink.Get()));
    }
    EXPECT_EQ(SUCCEEDED(hr), c.connects) << std::hex << hr;
    EXPECT_EQ(In(sink.Get())->IsConnected(), c.connects);
    EXPECT_EQ(Out(source.Get())->IsConnected(), c.connects);
    if (c.connects) {
      EXPECT_EQ(ConnectionSubtype(Out(source.Get())), c.agreed);
      EXPECT_EQ(ConnectionSubtype(In(sink.Get())), c.agreed);
    }
    graph->RemoveFilter(source.Get());
    graph->RemoveFilter(sink.Get());
    EXPECT_FALSE(In(sink.Get())->IsConnected()) << "removing a filter breaks its connections";
  }
}

TEST_F(GraphTest, DisconnectsOnlyWhenStopped) {
  auto source = MakeSource("src", trace, {MEDIASUBTYPE_YUY2});
  auto sink = MakeSink("sink", trace);
  auto other = MakeSink("other", trace);
  Add(source);
  Add(sink);
  Add(other);
  ASSERT_EQ(graph->Connect(Out(source.Get()), In(sink.Get())), S_OK);

  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(graph->Disconnect(Out(source.Get())), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph->Connect(Out(source.Get()), In(other.Get())), VFW_E_NOT_STOPPED);
  ASSERT_EQ(control->Stop(), S_OK);

  // Each side is disconnected on its own, as the published interface has it.
  EXPECT_EQ(graph->Disconnect(Out(source.Get())), S_OK);
  EXPECT_FALSE(Out(source.Get())->IsConnected());
  EXPECT_TRUE(In(sink.Get())->IsConnected());
  EXPECT_EQ(graph->Disconnect(In(sink.Get())), S_OK);
  EXPECT_FALSE(In(sink.Get())->IsConnected());
  EXPECT_EQ(graph->Disconnect(In(sink.Get())), S_FALSE);
  EXPECT_EQ(graph->Connect(Out(source.Get()), In(other.Get())), S_OK);
}

// Like the motion filter, the pass-through proposes a type of its own downstream and, once that
// connection stands, asks for its upstream to be connected again with that type.
TEST_F(GraphTest, ReconnectionAskedInsideAConnectionRunsOnceItHasCompleted) {
  auto source = MakeSource("src", trace, {MEDIASUBTYPE_YUY2});
  auto pass = MakePass("pass", trace);
  auto sink = MakeSink("sink", trace);
  Out(pass.Get())->proposes = {VideoType(MEDIASUBTYPE_YUY2, 16, 8, 666667)};
  Out(pass.Get())->reconnectUpstream = true;
  Add(source);
  Add(pass);
  Add(sink);

  ASSERT_EQ(graph->Connect(Out(source.Get()), In(pass.Get())), S_OK);
  ASSERT_EQ(graph->Connect(Out(pass.Get()), In(sink.Get())), S_OK);

  EXPECT_EQ(trace->Matching("pass."),
            (std::vector<std::string>{"pass.In type 333667", "pass.Out connected", "pass.In type 666667"}));
  EXPECT_EQ(ConnectionFrameTime(Out(source.Get())), 666667);
  EXPECT_EQ(ConnectionFrameTime(In(sink.Get())), 666667);
  EXPECT_TRUE(Out(pass.Get())->IsConnected());

  // Outside a connection a reconnection runs at once, from either end of the connection.
  CMediaType original = VideoType(MEDIASUBTYPE_YUY2);
  ASSERT_EQ(graph->ReconnectEx(In(pass.Get()), &original), S_OK);
  EXPECT_EQ(ConnectionFrameTime(Out(source.Get())), 333667);
  ASSERT_EQ(graph->Reconnect(Out(source.Get())), S_OK);
  EXPECT_TRUE(In(pass.Get())->IsConnected());

  // Not while running: the connection stays as it was.
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(graph->ReconnectEx(Out(source.Get()), &original), VFW_E_NOT_STOPPED);
  EXPECT_TRUE(In(pass.Get())->IsConnected());
  ASSERT_EQ(control->Stop(), S_OK);

  // A type the other side refuses fails; a pin without a connection has nothing to reconnect.
  // The pins are then left connected as they were.
  CMediaType refused = VideoType(MEDIASUBTYPE_I420);
  EXPECT_TRUE(FAILED(graph->ReconnectEx(Out(source.Get()), &refused)));
  EXPECT_TRUE(In(pass.Get())->IsConnected());
  EXPECT_EQ(ConnectionSubtype(Out(source.Get())), MEDIASUBTYPE_YUY2);
  ASSERT_EQ(graph->Disconnect(Out(source.Get())), S_OK);
  ASSERT_EQ(graph->Disconnect(In(pass.Get())), S_OK);
  EXPECT_EQ(graph->Reconnect(Out(source.Get())), VFW_E_NOT_CONNECTED);
}

TEST_F(GraphTest, StateChangesReachFiltersDownstreamFirstOnOneClock) {
  // Added upstream first, so the order of addition would be the wrong one.
  auto source = MakeSource("src", trace, {MEDIASUBTYPE_YUY2});
  auto pass = MakePass("pass", trace);
  auto sink = MakeSink("sink", trace);
  Out(pass.Get())->proposes = {VideoType(MEDIASUBTYPE_YUY2)};
  Add(source);
  Add(pass);
  Add(sink);
  ASSERT_EQ(graph->Connect(Out(source.Get()), In(pass.Get())), S_OK);
  ASSERT_EQ(graph->Connect(Out(pass.Get()), In(sink.Get())), S_OK);

  auto states = [&] {
    std::vector<std::string> out;
    for (auto& line : trace->Lines())
      if (line.find(':') != std::string::npos) out.push_back(line);
    trace->lines.clear();
    return out;
  };

  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(states(), (std::vector<std::string>{"sink:Pause", "pass:Pause", "src:Pause", "sink:Run", "pass:Run",
                                                 "src:Run"}));
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);

  // One clock and one start time for every filter, a little after the call.
  ASSERT_NE(source->Clock(), nullptr);
  EXPECT_EQ(pass->Clock(), source->Clock());
  EXPECT_EQ(sink->Clock(), source->Clock());
  REFERENCE_TIME now = 0;
  source->Clock()->GetTime(&now);
  const REFERENCE_TIME start = source->RunStart();
  EXPECT_EQ(pass->RunStart(), start);
  EXPECT_EQ(sink->RunStart(), start);
  EXPECT_LE(start, now + 10000000) << "the start is moments away, not seconds";
  EXPECT_GT(start, now - 10000000);

  // Pausing and running again carries the stream time on: the new start lies later by the pause.
  ASSERT_EQ(control->Pause(), S_OK);
  EXPECT_EQ(states(), (std::vector<std::string>{"sink:Pause", "pass:Pause", "src:Pause"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(states(), (std::vector<std::string>{"sink:Run", "pass:Run", "src:Run"}));
  EXPECT_GE(source->RunStart() - start, 500000);

  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(states(), (std::vector<std::string>{"sink:Stop", "pass:Stop", "src:Stop"}));
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(control->Stop(), S_OK);
  EXPECT_TRUE(states().empty()) << "a graph already stopped tells its filters nothing";
}

struct SinkAnswer {
  const char* name;
  HRESULT canBlock;
  HRESULT answer;
};

TEST_F(GraphTest, SamplesFlowThroughAndAnswersComeBackUpstream) {
  const SinkAnswer cases[] = {
      {"blocking sink that takes the sample", S_OK, S_OK},
      {"sink that never blocks and wants no more", S_FALSE, S_FALSE},
      {"sink whose receive fails", S_FALSE, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = MakeSource("src", trace, {MEDIASUBTYPE_YUY2});
    auto pass = MakePass("pass", trace);
    auto sink = MakeSink("sink", trace);
    Out(pass.Get())->proposes = {VideoType(MEDIASUBTYPE_YUY2)};
    In(sink.Get())->canBlock = c.canBlock;
    In(sink.Get())->answer = c.answer;
    Add(source);
    Add(pass);
    Add(sink);
    ASSERT_EQ(graph->Connect(Out(source.Get()), In(pass.Get())), S_OK);
    ASSERT_EQ(graph->Connect(Out(pass.Get()), In(sink.Get())), S_OK);
    EXPECT_EQ(In(pass.Get())->ReceiveCanBlock(), c.canBlock) << "the pass-through asks downstream";

    EXPECT_TRUE(FAILED(Out(source.Get())->Push(10))) << "nothing flows while stopped";
    EXPECT_EQ(In(sink.Get())->received.load(), 0);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(Out(source.Get())->Push(10), c.answer);
    EXPECT_EQ(In(sink.Get())->received.load(), 1);
    ASSERT_EQ(control->Stop(), S_OK);
    for (auto* f : {source.Get(), pass.Get(), sink.Get()}) graph->RemoveFilter(f);
  }
}

TEST_F(GraphTest, CountsTheFramesItsSourcesDeliver) {
  ComPtr<IGraphFrameCounter> counter;
  ASSERT_EQ(graph.As(&counter), S_OK);
  ULONGLONG frames = 99;
  ASSERT_EQ(counter->GetFrameCount(&frames), S_OK);
  EXPECT_EQ(frames, 0u);
  EXPECT_EQ(counter->GetFrameCount(nullptr), E_POINTER);

  auto source = MakeSource("src", trace, {MEDIASUBTYPE_YUY2});
  auto pass = MakePass("pass", trace);
  auto sink = MakeSink("sink", trace);
  auto loose = MakeSource("loose", trace, {MEDIASUBTYPE_YUY2});
  auto looseSink = MakeSink("looseSink", trace);
  Out(pass.Get())->proposes = {VideoType(MEDIASUBTYPE_YUY2)};
  Add(source);
  Add(pass);
  Add(sink);
  Add(loose);
  Add(looseSink);
  ASSERT_EQ(graph->Connect(Out(source.Get()), In(pass.Get())), S_OK);
  ASSERT_EQ(graph->Connect(Out(pass.Get()), In(sink.Get())), S_OK);
  // A connection made behind the graph's back is not the graph's.
  ASSERT_EQ(Out(loose.Get())->Connect(In(looseSink.Get()), nullptr), S_OK);

  // The source's output still names the real pin, so walking the graph sees the real filters.
  IPin* connected = nullptr;
  ASSERT_EQ(Out(source.Get())->ConnectedTo(&connected), S_OK);
  PIN_INFO info{};
  ASSERT_EQ(connected->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(pass.Get()));
  info.pFilter->Release();
  ComPtr<IUnknown> a, b;
  connected->QueryInterface(IID_IUnknown, a.PutVoid());
  static_cast<IPin*>(In(pass.Get()))->QueryInterface(IID_IUnknown, b.PutVoid());
  EXPECT_EQ(a.Get(), b.Get()) << "the same object by COM's rule of identity";
  connected->Release();

  ASSERT_EQ(control->Run(), S_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Out(source.Get())->Push(10), S_OK);
  ASSERT_EQ(Out(loose.Get())->Push(10), S_OK);
  ASSERT_EQ(counter->GetFrameCount(&frames), S_OK);
  EXPECT_EQ(frames, 3u) << "the pass-through's deliveries are the same frames; the loose pair is not counted";
  EXPECT_EQ(In(sink.Get())->received.load(), 3);
  ASSERT_EQ(control->Stop(), S_OK);

  // A reconnection keeps counting.
  ASSERT_EQ(graph->Reconnect(Out(source.Get())), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(Out(source.Get())->Push(10), S_OK);
  ASSERT_EQ(counter->GetFrameCount(&frames), S_OK);
  EXPECT_EQ(frames, 4u);
  ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphTest, EventsQueueInOrderAndHoldTheLostDevice) {
  auto sink = MakeSink("sink", trace);
  Add(sink);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  OAEVENT handle = 0;
  ASSERT_EQ(events->GetEventHandle(&handle), S_OK);
  EXPECT_NE(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_OBJECT_0);

  ASSERT_EQ(sink->NotifyEvent(EC_ERRORABORT, E_FAIL, 0), S_OK);
  IUnknown* device = static_cast<IBaseFilter*>(sink.Get());
  ASSERT_EQ(sink->NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(device), 0), S_OK);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_OBJECT_0);

  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(p1, E_FAIL);
  EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);

  // The queue keeps the lost device alive until the program is done with the event.
  const ULONG before = device->AddRef() - 1;
  device->Release();
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_DEVICE_LOST);
  EXPECT_EQ(p1, reinterpret_cast<LONG_PTR>(device));
  EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
  EXPECT_EQ(device->AddRef() - 1, before - 1);
  device->Release();
  EXPECT_NE(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_OBJECT_0) << "reset once empty";

  // An event from another thread wakes a waiting reader.
  std::thread streaming([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
  });
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 5000), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  streaming.join();

  // A notify window hears of every event queued.
  HWND window = CreateWindowEx(0, "#32770", "Events", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  constexpr UINT kGraphNotify = WM_USER + 13;
  ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), kGraphNotify, 77), S_OK);
  sink->NotifyEvent(EC_STREAM_ERROR_STOPPED, E_FAIL, 0);
  MSG msg{};
  ASSERT_TRUE(PeekMessage(&msg, window, kGraphNotify, kGraphNotify, PM_REMOVE));
  EXPECT_EQ(msg.lParam, 77);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_STREAM_ERROR_STOPPED);
  ASSERT_EQ(events->SetNotifyWindow(0, 0, 0), S_OK);
  DestroyWindow(window);

  // With notification off nothing is queued.
  ASSERT_EQ(events->SetNotifyFlags(1), S_OK);
  sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
}

TEST_F(GraphTest, ReleaseStopsAndDisconnectsEverythingAndLetsQueuedDevicesGo) {
  auto source = MakeSource("src", trace, {MEDIASUBTYPE_YUY2});
  auto sink = MakeSink("sink", trace);
  Add(source);
  Add(sink);
  ASSERT_EQ(graph->Connect(Out(source.Get()), In(sink.Get())), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  IUnknown* device = static_cast<IBaseFilter*>(source.Get());
  source->NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(device), 0);
  trace->lines.clear();

  control = nullptr;
  events = nullptr;
  graph = nullptr;

  EXPECT_EQ(trace->Matching("sink:"), std::vector<std::string>{"sink:Stop"});
  EXPECT_EQ(trace->Matching("src:"), std::vector<std::string>{"src:Stop"});
  EXPECT_FALSE(Out(source.Get())->IsConnected());
  EXPECT_FALSE(In(sink.Get())->IsConnected());
  EXPECT_EQ(source->Graph(), nullptr);
  EXPECT_EQ(source->Clock(), nullptr);
  // Only the test's own reference is left.
  EXPECT_EQ(device->AddRef(), 2u);
  device->Release();
}

// The video renderer in the graph: the graph's IVideoWindow reaches it, and the frames it renders
// appear in a child window of the owner.
TEST_F(GraphTest, VideoWindowIsForwardedToTheRenderer) {
  ComPtr<IVideoWindow> window;
  ASSERT_EQ(graph.As(&window), S_OK);
  EXPECT_EQ(window->put_Visible(OATRUE), E_NOINTERFACE) << "no renderer in the graph yet";

  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid()),
            S_OK);
  auto source = MakeSource("src", trace, {MEDIASUBTYPE_YUY2});
  Add(source);
  ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Video Renderer"), S_OK);
  ComPtr<IPin> input;
  ASSERT_EQ(renderer->FindPin(L"Input", input.Put()), S_OK);
  ASSERT_EQ(graph->Connect(Out(source.Get()), input.Get()), S_OK);

  HWND owner = CreateWindowEx(0, "#32770", "Owner", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  ASSERT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(owner)), S_OK);
  ASSERT_EQ(window->put_WindowStyle(static_cast<LONG>(WS_CHILD | WS_CLIPSIBLINGS)), S_OK);
  ASSERT_EQ(window->SetWindowPosition(0, 0, 320, 240), S_OK);
  ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
  OAHWND gotOwner = 0;
  EXPECT_EQ(window->get_Owner(&gotOwner), S_OK);
  EXPECT_EQ(gotOwner, reinterpret_cast<OAHWND>(owner));
  LONG left = -1, top = -1, width = 0, height = 0;
  EXPECT_EQ(window->GetWindowPosition(&left, &top, &width, &height), S_OK);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);

  const win::Window* state = win::FindWindowState(owner);
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(state->children.size(), 1u);
  HWND surface = state->children[0];
  EXPECT_EQ(GetWindowStyle(surface) & (WS_CHILD | WS_CLIPSIBLINGS), WS_CHILD | WS_CLIPSIBLINGS);
  EXPECT_TRUE(win::FindWindowState(surface)->visible);
  RECT rect{};
  GetWindowRect(surface, &rect);
  EXPECT_EQ(rect.right - rect.left, 320);
  EXPECT_EQ(rect.bottom - rect.top, 240);

  // Mid grey in YUY2 (every byte 0x80) is shown as grey.
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(Out(source.Get())->Push(16 * 8 * 2, 0x80), S_OK);
  std::vector<std::uint32_t> pixels;
  int w = 0, h = 0;
  std::uint64_t sequence = 0;
  ASSERT_TRUE(GetVideoFrame(surface, &pixels, &w, &h, &sequence));
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  EXPECT_EQ(pixels, std::vector<std::uint32_t>(16 * 8, 0x828282u));

  // The end of the stream comes back as EC_COMPLETE.
  ASSERT_EQ(Out(source.Get())->DeliverEndOfStream(), S_OK);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 1000), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(control->Stop(), S_OK);

  // Detached from its owner the surface goes.
  ASSERT_EQ(window->put_Visible(OAFALSE), S_OK);
  ASSERT_EQ(window->put_Owner(0), S_OK);
  EXPECT_FALSE(IsWindow(surface));
  DestroyWindow(owner);
}

}  // namespace
