// The capture graph builder over a real graph: finding pins and interfaces, rendering streams to a
// sink, through an intermediate filter, to a new renderer, and into a new AVI file.
#include <gtest/gtest.h>


#include "platform/com/com.h"
#include "tests/platform/dshow/runtime/capture_graph.h"
#include "tests/platform/dshow/runtime/graph_filters.h"
#include "tests/platform/dshow/runtime/ffprobe.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace graphtest;
using skyvane::test::TempDir;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string PinName(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return "";
  if (info.pFilter) info.pFilter->Release();
  std::string name;
  for (const WCHAR* c = info.achName; *c; ++c) name += static_cast<char>(*c);
  return name;
}

IPin* Peer(IPin* pin) {
  IPin* other = nullptr;
  if (pin->ConnectedTo(&other) != S_OK) return nullptr;
  other->Release();  // the connection keeps it
  return other;
}

bool Connects(IPin* out, CBasePin* in) {
  IPin* peer = Peer(out);
  return peer && PinName(peer) == PinName(in) && static_cast<TestInputPin*>(in)->GetConnected() == out;
}

class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_NO_FATAL_FAILURE(CreateCaptureGraph(&graph, &builder));
  }
  void TearDown() override {
    builder = nullptr;
    graph = nullptr;
    CoUninitialize();
  }
  void Add(const ComPtr<TestFilter>& f) { ASSERT_EQ(graph->AddFilter(f.Get(), Wide(f->tag()).c_str()), S_OK); }

  // A filter shaped like the motion filter: one input and two outputs that propose YUY2.
  ComPtr<TestFilter> TwoOutputs() {
    auto f = MakeFilter("mid", trace);
    f->AddInput(L"Input");
    f->AddOutput(L"Output1")->proposes = {VideoType(MEDIASUBTYPE_YUY2)};
    f->AddOutput(L"Output2")->proposes = {VideoType(MEDIASUBTYPE_YUY2)};
    return f;
  }

  std::shared_ptr<Trace> trace = std::make_shared<Trace>();
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
};

TEST_F(BuilderTest, RenderStreamTakesTheFirstUnconnectedOutputEachTime) {
  auto mid = TwoOutputs();
  auto first = MakeSink("first", trace);
  auto second = MakeSink("second", trace);
  auto third = MakeSink("third", trace);
  Add(mid);
  Add(first);
  Add(second);
  Add(third);

  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, static_cast<IBaseFilter*>(mid.Get()), nullptr,
                                  first.Get()),
            S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, static_cast<IBaseFilter*>(mid.Get()), nullptr,
                                  second.Get()),
            S_OK);
  EXPECT_TRUE(Connects(Out(mid.Get(), 0), In(first.Get())));
  EXPECT_TRUE(Connects(Out(mid.Get(), 1), In(second.Get())));
  EXPECT_TRUE(FAILED(builder->RenderStream(nullptr, &MEDIATYPE_Video, static_cast<IBaseFilter*>(mid.Get()), nullptr,
                                           third.Get())))
      << "no output is left";
  EXPECT_FALSE(In(third.Get())->IsConnected());
}

TEST_F(BuilderTest, RenderStreamGoesThroughTheIntermediateToANewRenderer) {
  auto source = MakeSource("src", trace, {MEDIASUBTYPE_YUY2});
  Add(source);
  ComPtr<IBaseFilter> decompressor;
  ASSERT_EQ(CoCreateInstance(CLSID_AVIDec, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decompressor.PutVoid()),
            S_OK);
  ASSERT_EQ(graph->AddFilter(decompressor.Get(), L"AVI Decorder"), S_OK);

  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source.Get()),
                                  decompressor.Get(), nullptr),
            S_OK);

  // Source -> decompressor -> a video renderer the builder added.
  IPin* decompressorIn = Peer(Out(source.Get()));
  ASSERT_NE(decompressorIn, nullptr);
  PIN_INFO info{};
  ASSERT_EQ(decompressorIn->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, decompressor.Get());
  info.pFilter->Release();

  ComPtr<IEnumFilters> list;
  ASSERT_EQ(graph->EnumFilters(list.Put()), S_OK);
  ComPtr<IBaseFilter> renderer;
  for (IBaseFilter* f = nullptr; list->Next(1, &f, nullptr) == S_OK;) {
    ComPtr<IBaseFilter> held = ComPtr<IBaseFilter>::Adopt(f);
    CLSID clsid{};
    if (SUCCEEDED(f->GetClassID(&clsid)) && clsid == CLSID_VideoRenderer) renderer = held;
  }
  ASSERT_TRUE(renderer) << "a default video renderer was added";
  ComPtr<IPin> rendererIn;
  ASSERT_EQ(renderer->FindPin(L"Input", rendererIn.Put()), S_OK);
  IPin* decompressorOut = Peer(rendererIn.Get());
  ASSERT_NE(decompressorOut, nullptr);
  ASSERT_EQ(decompressorOut->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, decompressor.Get());
  info.pFilter->Release();
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(rendererIn->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2) << "the decompressor passes the YUV type on";
  FreeMediaType(mt);
}

TEST_F(BuilderTest, RenderStreamGoesThroughTheIntermediateToTheSink) {
  auto source = MakeSource("src", trace, {MEDIASUBTYPE_YUY2});
  auto pass = MakePass("pass", trace);
  auto sink = MakeSink("sink", trace);
  Out(pass.Get())->proposes = {VideoType(MEDIASUBTYPE_YUY2)};
  Add(source);
  Add(pass);
  Add(sink);
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source.Get()), pass.Get(),
                                  sink.Get()),
            S_OK);
  EXPECT_TRUE(Connects(Out(source.Get()), In(pass.Get())));
  EXPECT_TRUE(Connects(Out(pass.Get()), In(sink.Get())));

  // A sink whose first free input refuses the stream gets it on the next that takes it.
  auto source2 = MakeSource("src2", trace, {MEDIASUBTYPE_UYVY});
  auto picky = MakeFilter("picky", trace);
  picky->AddInput(L"Audio")->accepts = {MEDIASUBTYPE_I420};
  picky->AddInput(L"Video")->accepts = {MEDIASUBTYPE_UYVY};
  Add(source2);
  Add(picky);
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source2.Get()), nullptr,
                                  picky.Get()),
            S_OK);
  EXPECT_TRUE(Connects(Out(source2.Get()), In(picky.Get(), 1)));

  // The builder serves the one graph it was given.
  ComPtr<IGraphBuilder> other;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, other.PutVoid()),
            S_OK);
  EXPECT_EQ(builder->SetFiltergraph(other.Get()), E_UNEXPECTED);
  ComPtr<IGraphBuilder> given;
  ASSERT_EQ(builder->GetFiltergraph(given.Put()), S_OK);
  EXPECT_EQ(given.Get(), graph.Get());
}

TEST_F(BuilderTest, RenderStreamWithACategoryTakesThatPin) {
  auto source = MakeFilter("cam", trace);
  source->AddOutput(L"Preview", PIN_CATEGORY_PREVIEW)->proposes = {VideoType(MEDIASUBTYPE_YUY2)};
  source->AddOutput(L"Capture", PIN_CATEGORY_CAPTURE)->proposes = {VideoType(MEDIASUBTYPE_YUY2)};
  auto sink = MakeSink("sink", trace);
  Add(source);
  Add(sink);
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source.Get()),
                                  nullptr, sink.Get()),
            S_OK);
  EXPECT_TRUE(Connects(Out(source.Get(), 1), In(sink.Get())));
  EXPECT_FALSE(Out(source.Get(), 0)->IsConnected());
}

struct FindPinCase {
  const char* name;
  PIN_DIRECTION direction;
  const GUID* category;
  const GUID* type;
  BOOL unconnected;
  int index;
  const char* expected;  // null: not found
};

TEST_F(BuilderTest, FindPinByDirectionCategoryTypeAndIndex) {
  auto cam = MakeFilter("cam", trace);
  cam->AddInput(L"Crossbar In");
  cam->AddOutput(L"Preview", PIN_CATEGORY_PREVIEW)->proposes = {VideoType(MEDIASUBTYPE_YUY2)};
  cam->AddOutput(L"Capture A", PIN_CATEGORY_CAPTURE)->proposes = {VideoType(MEDIASUBTYPE_YUY2)};
  cam->AddOutput(L"Capture B", PIN_CATEGORY_CAPTURE)->proposes = {VideoType(MEDIASUBTYPE_UYVY)};
  cam->AddOutput(L"Plain")->proposes = {VideoType(MEDIASUBTYPE_YUY2)};
  auto sink = MakeSink("sink", trace);
  Add(cam);
  Add(sink);
  ASSERT_EQ(graph->Connect(Out(cam.Get(), 1), In(sink.Get())), S_OK);  // Capture A is taken

  const FindPinCase cases[] = {
      {"first output", PINDIR_OUTPUT, nullptr, nullptr, FALSE, 0, "Preview"},
      {"the only input", PINDIR_INPUT, nullptr, nullptr, FALSE, 0, "Crossbar In"},
      {"capture category", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, FALSE, 0, "Capture A"},
      {"second of the category", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 1, "Capture B"},
      {"unconnected of the category", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, TRUE, 0, "Capture B"},
      {"preview category", PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, FALSE, 0, "Preview"},
      {"past the last of the category", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 2, nullptr},
      {"no pin of the type", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, FALSE, 0, nullptr},
      {"no input of the category", PINDIR_INPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IPin> pin;
    HRESULT hr = builder->FindPin(static_cast<IBaseFilter*>(cam.Get()), c.direction, c.category, c.type,
                                  c.unconnected, c.index, pin.Put());
    if (c.expected) {
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(PinName(pin.Get()), c.expected);
    } else {
      EXPECT_NE(hr, S_OK);
      EXPECT_EQ(pin.Get(), nullptr);
    }
  }
}

TEST_F(BuilderTest, FindInterfaceLooksAtTheFilterItsPinsThenUpstreamAndDownstream) {
  auto cam = MakeSource("cam", trace, {MEDIASUBTYPE_YUY2}, PIN_CATEGORY_CAPTURE);
  auto pass = MakePass("pass", trace);
  auto sink = MakeSink("sink", trace);
  Out(pass.Get())->proposes = {VideoType(MEDIASUBTYPE_YUY2)};
  Add(cam);
  Add(pass);
  Add(sink);
  ASSERT_EQ(graph->Connect(Out(cam.Get()), In(pass.Get())), S_OK);
  ASSERT_EQ(graph->Connect(Out(pass.Get()), In(sink.Get())), S_OK);

  auto find = [&](const GUID* category, TestFilter* from) -> std::string {
    ComPtr<ITestMarker> marker;
    if (builder->FindInterface(category, nullptr, from, IID_ITestMarker, marker.PutVoid()) != S_OK) return "none";
    return marker->Tag();
  };
  EXPECT_EQ(find(nullptr, pass.Get()), "pass");
  EXPECT_EQ(find(&LOOK_UPSTREAM_ONLY, sink.Get()), "pass");
  EXPECT_EQ(find(&LOOK_UPSTREAM_ONLY, cam.Get()), "none");
  EXPECT_EQ(find(&LOOK_DOWNSTREAM_ONLY, cam.Get()), "pass");

  // An interface of a pin, found from two filters downstream.
  ComPtr<IKsPropertySet> properties;
  ASSERT_EQ(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, sink.Get(), IID_IKsPropertySet,
                                   properties.PutVoid()),
            S_OK);
  GUID category{};
  DWORD returned = 0;
  ASSERT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category,
                            &returned),
            S_OK);
  EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);

  ComPtr<IAMTVTuner> tuner;
  void* none = &tuner;
  EXPECT_EQ(builder->FindInterface(nullptr, nullptr, sink.Get(), IID_IAMTVTuner, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

// SetOutputFileName adds the multiplexer and the file writer; after the run the file is a complete
// AVI, whether the graph was stopped before its release or released while running.
TEST_F(BuilderTest, SetOutputFileNameGivesAnAviThatFfprobeAccepts) {
  if (FindProgram("ffprobe").empty()) GTEST_SKIP() << "ffprobe is not installed";
  TempDir dir;
  for (bool stopFirst : {true, false}) {
    SCOPED_TRACE(stopFirst ? "stopped, then released" : "released while running");
    if (!graph) SetUp();
    const std::string path = dir.File(stopFirst ? "M20040709_080503.avi" : "M20040709_080504.avi");
    auto source = MakeSource("SkyvaneFilter", trace, {MEDIASUBTYPE_YUY2});
    Add(source);
    ComPtr<IBaseFilter> mux;
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, Wide(path).c_str(), mux.Put(), sink.Put()), S_OK);
    ASSERT_TRUE(mux && sink);
    CLSID clsid{};
    mux->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_AviDest);
    ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source.Get()), nullptr,
                                    mux.Get()),
              S_OK);
    mux = nullptr;
    sink = nullptr;

    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.As(&control), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Out(source.Get())->Push(16 * 8 * 2, 0x10 * (i + 1)), S_OK);
    if (stopFirst) {
      ASSERT_EQ(control->Stop(), S_OK);
    }
    control = nullptr;
    TearDown();

    EXPECT_EQ(ProbeVideo(path, "codec_tag_string,width,height,nb_read_frames"), "YUY2,16,8,5");
  }
  SetUp();
}

TEST_F(BuilderTest, SetOutputFileNameRefusesOtherFormats) {
  ComPtr<IBaseFilter> mux;
  EXPECT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_YUY2, L"/tmp/x.avi", mux.Put(), nullptr), E_INVALIDARG);
  EXPECT_EQ(mux.Get(), nullptr);
  EXPECT_EQ(builder->SetOutputFileName(nullptr, L"/tmp/x.avi", mux.Put(), nullptr), E_POINTER);
}

}  // namespace
