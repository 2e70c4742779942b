// Connection agreement, allocator negotiation and the pins' state rules, pin to pin.
#include <gtest/gtest.h>

#include "tests/platform/dshow/base/test_filters.h"

using namespace dshow_test;

namespace {

// Results are compared by name, so a failed check prints a readable code instead of a number.
std::string Name(HRESULT hr) { return HResultName(hr); }

// The pin returns a type whose format block the caller must free, so the subtype is copied out
// first.
GUID ConnectedSubtype(IPin* pin) {
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(pin->ConnectionMediaType(&mt), S_OK);
  GUID subtype = mt.subtype;
  FreeMediaType(mt);
  return subtype;
}

// The lists set up both pins for one attempt. An empty accept list refuses nothing, while an empty
// propose list offers nothing.
struct AgreementCase {
  const char* name;
  std::vector<GUID> sourceProposes, sourceAccepts, sinkProposes, sinkAccepts;
  const CMediaType* given;  // the type passed to Connect, or null
  HRESULT expected;
  GUID agreed;
};

}  // namespace

TEST(ConnectionAgreement, TriesReceiverTypesThenOwnAndHonoursGivenTypes) {
  CMediaType uyvy = VideoType(MEDIASUBTYPE_UYVY);
  CMediaType rgb = VideoType(MEDIASUBTYPE_RGB24);
  // This type and the next carry no format, so they are partial: they narrow the search instead of
  // being offered as they stand.
  CMediaType majorOnly(&MEDIATYPE_Video);
  CMediaType i420Partial(&MEDIATYPE_Video);
  i420Partial.SetSubtype(&MEDIASUBTYPE_I420);

  // In the first case the receiver proposes RGB24, YUY2, UYVY but takes only the last two, so YUY2
  // is agreed although the connector proposes UYVY. With no given type, a failed search ends in
  // VFW_E_NO_ACCEPTABLE_TYPES; a refused full type ends in VFW_E_TYPE_NOT_ACCEPTED, as no other
  // type is tried.
  const AgreementCase cases[] = {
      {"receiver's first acceptable type wins",
       {MEDIASUBTYPE_UYVY}, {}, {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY},
       {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY}, nullptr, S_OK, MEDIASUBTYPE_YUY2},
      {"connector's types when the receiver proposes nothing it takes",
       {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_I420}, {}, {}, {MEDIASUBTYPE_I420}, nullptr, S_OK, MEDIASUBTYPE_I420},
      {"nothing acceptable", {MEDIASUBTYPE_RGB24}, {}, {MEDIASUBTYPE_RGB32}, {MEDIASUBTYPE_UYVY}, nullptr,
       VFW_E_NO_ACCEPTABLE_TYPES, GUID_NULL},
      {"a full type is the only one tried", {MEDIASUBTYPE_YUY2}, {}, {MEDIASUBTYPE_YUY2}, {}, &uyvy, S_OK,
       MEDIASUBTYPE_UYVY},
      {"a full type the receiver refuses", {MEDIASUBTYPE_UYVY}, {}, {MEDIASUBTYPE_UYVY}, {MEDIASUBTYPE_UYVY},
       &rgb, VFW_E_TYPE_NOT_ACCEPTED, GUID_NULL},
      {"a full type the connector refuses", {}, {MEDIASUBTYPE_UYVY}, {}, {}, &rgb, VFW_E_TYPE_NOT_ACCEPTED,
       GUID_NULL},
      {"a partial type filters the proposals", {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_I420}, {}, {}, {}, &i420Partial,
       S_OK, MEDIASUBTYPE_I420},
      {"a major type alone takes the first proposal", {MEDIASUBTYPE_YUY2}, {}, {}, {}, &majorOnly, S_OK,
       MEDIASUBTYPE_YUY2},
  };
  for (const AgreementCase& c : cases) {
    SCOPED_TRACE(c.name);
    // New filters for each case, so no connection or type carries over.
    auto source = Make<SourceFilter>();
    auto sink = Make<SinkFilter>();
    // The rules take the accepted types first and the proposed ones second, the reverse of the
    // order in AgreementCase.
    source->pin->rules = {c.sourceAccepts, c.sourceProposes};
    sink->pin->rules = {c.sinkAccepts, c.sinkProposes};
    HRESULT hr = source->pin->Connect(sink->pin, c.given);
    EXPECT_EQ(Name(hr), Name(c.expected));
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(GuidToString(ConnectedSubtype(source->pin)), GuidToString(c.agreed));
      EXPECT_EQ(GuidToString(ConnectedSubtype(sink->pin)), GuidToString(c.agreed));
      EXPECT_EQ(source->pin->GetConnected(), static_cast<IPin*>(sink->pin));
      EXPECT_EQ(sink->pin->GetConnected(), static_cast<IPin*>(source->pin));
      // Each pin drops only its own side. S_OK from the second call shows that the first had not
      // disconnected both.
      EXPECT_EQ(source->pin->Disconnect(), S_OK);
      EXPECT_EQ(sink->pin->Disconnect(), S_OK);
    } else {
      // A failed attempt must leave neither pin believing that it is connected.
      EXPECT_FALSE(source->pin->IsConnected());
      EXPECT_FALSE(sink->pin->IsConnected());
    }
  }
}

TEST(ConnectionAgreement, RefusesWhatThePinRulesForbid) {
  auto source = Make<SourceFilter>();
  auto sink = Make<SinkFilter>();
  auto other = Make<SinkFilter>();
  source->pin->rules.proposes = {MEDIASUBTYPE_UYVY};

  // Two outputs, or two inputs, never connect.
  auto secondSource = Make<SourceFilter>();
  EXPECT_EQ(Name(source->pin->Connect(secondSource->pin, nullptr)), Name(VFW_E_INVALID_DIRECTION));
  EXPECT_FALSE(source->pin->IsConnected());

  ASSERT_EQ(source->pin->Connect(sink->pin, nullptr), S_OK);
  EXPECT_EQ(Name(source->pin->Connect(other->pin, nullptr)), Name(VFW_E_ALREADY_CONNECTED));
  CMediaType uyvy = VideoType(MEDIASUBTYPE_UYVY);
  // Calls the receiving side directly, with the type it is already connected with, so the existing
  // connection is the reason for the refusal.
  EXPECT_EQ(Name(sink->pin->ReceiveConnection(secondSource->pin, &uyvy)), Name(VFW_E_ALREADY_CONNECTED));

  // Connection changes wait for the filter to stop.
  ASSERT_EQ(sink->Pause(), S_OK);
  // The sink alone is paused, and its own state is enough to block the change.
  EXPECT_EQ(Name(sink->pin->Disconnect()), Name(VFW_E_NOT_STOPPED));
  ASSERT_EQ(sink->Stop(), S_OK);
  EXPECT_EQ(sink->pin->Disconnect(), S_OK);
  // Disconnecting an unconnected pin is not an error; S_FALSE tells the caller that there was
  // nothing to do.
  EXPECT_EQ(sink->pin->Disconnect(), S_FALSE);

  // A non-null start value shows that the failed call clears the result.
  IPin* connected = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(Name(sink->pin->ConnectedTo(&connected)), Name(VFW_E_NOT_CONNECTED));
  EXPECT_EQ(connected, nullptr);
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(Name(sink->pin->ConnectionMediaType(&mt)), Name(VFW_E_NOT_CONNECTED));
  EXPECT_EQ(mt.pbFormat, nullptr);
  // The sink's disconnect left this side connected, so it has to be undone separately.
  EXPECT_EQ(source->pin->Disconnect(), S_OK);
}

TEST(ConnectionAgreement, QueryAcceptAndEnumerationFollowThePinsRules) {
  auto sink = Make<SinkFilter>();
  // Accepts only YUY2 but proposes UYVY too, which shows below that the enumerator lists the
  // proposals without testing them against the accepted types.
  sink->pin->rules = {{MEDIASUBTYPE_YUY2}, {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY}};
  CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2), rgb = VideoType(MEDIASUBTYPE_RGB24);
  EXPECT_EQ(sink->pin->QueryAccept(&yuy2), S_OK);
  // A refusal is S_FALSE, which SUCCEEDED would count as success, so callers must compare with
  // S_OK.
  EXPECT_EQ(sink->pin->QueryAccept(&rgb), S_FALSE);

  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(sink->pin->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* got[3] = {};
  ULONG fetched = 0;
  // Asking for more than is left returns S_FALSE with the entries that exist, so fetched tells how
  // many must be deleted.
  EXPECT_EQ(types->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_TRUE(got[0]->subtype == MEDIASUBTYPE_YUY2);
  EXPECT_TRUE(got[1]->subtype == MEDIASUBTYPE_UYVY);
  EXPECT_EQ(got[1]->cbFormat, sizeof(VIDEOINFOHEADER));
  DeleteMediaType(got[0]);
  DeleteMediaType(got[1]);

  // A change of the pin's types puts the enumerator out of step until it is reset.
  sink->pin->IncrementTypeVersion();
  EXPECT_EQ(Name(types->Next(1, got, &fetched)), Name(VFW_E_ENUM_OUT_OF_SYNC));
  ASSERT_EQ(types->Reset(), S_OK);
  // After the reset the position is 0; skipping one leaves UYVY as the next type.
  EXPECT_EQ(types->Skip(1), S_OK);
  // The count may be null when a single type is requested.
  ASSERT_EQ(types->Next(1, got, nullptr), S_OK);
  EXPECT_TRUE(got[0]->subtype == MEDIASUBTYPE_UYVY);
  DeleteMediaType(got[0]);
}

TEST(AllocatorNegotiation, TheReceiversAllocatorIsSizedNotifiedAndCommittedWhileActive) {
  auto source = Make<SourceFilter>();
  auto sink = Make<SinkFilter>();
  source->pin->rules.proposes = {MEDIASUBTYPE_UYVY};
  // Three buffers of 100 bytes, aligned to 16, with no prefix. The receiver's allocator is
  // expected to turn 100 into 112, which is 7 times 16.
  source->pin->wanted = {3, 100, 16, 0};
  ASSERT_EQ(source->pin->Connect(sink->pin, nullptr), S_OK);

  ComPtr<IMemAllocator> sinkAllocator;
  ASSERT_EQ(sink->pin->GetAllocator(sinkAllocator.Put()), S_OK);
  // Both pins must use one and the same allocator, since its samples pass from one to the other.
  EXPECT_EQ(source->pin->Allocator(), sinkAllocator.Get());
  EXPECT_FALSE(sink->pin->IsReadOnly());
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(sinkAllocator->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cBuffers, 3);
  EXPECT_EQ(props.cbBuffer, 112);  // rounded up to the alignment
  EXPECT_EQ(props.cbAlign, 16);

  // Stopped: not committed, no buffers.
  IMediaSample* sample = nullptr;
  EXPECT_EQ(Name(source->pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)), Name(VFW_E_NOT_COMMITTED));

  // Pausing activates the connected output, and that commits the allocator; before this no buffer
  // can be had.
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_EQ(sink->Pause(), S_OK);
  ASSERT_EQ(source->pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 16, 0u);
  EXPECT_EQ(sample->GetSize(), 112);
  // Goes back to the allocator before the filters stop, as an outstanding sample would keep its
  // buffer in use.
  sample->Release();
  EXPECT_EQ(source->pin->Push(40), S_OK);
  EXPECT_EQ(sink->pin->log.Events(), std::vector<std::string>{"S40"});

  ASSERT_EQ(source->Stop(), S_OK);
  ASSERT_EQ(sink->Stop(), S_OK);
  // Stopping decommits the allocator, so the same call fails as it did before the first pause.
  EXPECT_EQ(Name(source->pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)), Name(VFW_E_NOT_COMMITTED));
  // Connected pins hold each other's filters: a graph disconnects before it lets go.
  sinkAllocator = nullptr;
  source->pin->Disconnect();
  sink->pin->Disconnect();
}

TEST(BaseFilter, StateChangesActivateConnectedPinsAndReportThemselves) {
  auto source = Make<SourceFilter>();
  auto sink = Make<SinkFilter>();
  source->pin->rules.proposes = {MEDIASUBTYPE_UYVY};

  // An unconnected output has no allocator, but it is not activated, so pausing works.
  EXPECT_EQ(source->Pause(), S_OK);
  EXPECT_EQ(source->Stop(), S_OK);

  ASSERT_EQ(source->pin->Connect(sink->pin, nullptr), S_OK);
  FILTER_STATE state;
  // One state change, the state it must lead to, and whether the allocator is committed
  // afterwards.
  struct Step {
    HRESULT (*change)(CBaseFilter*);
    FILTER_STATE expected;
    bool committed;
  };
  const Step steps[] = {
      {[](CBaseFilter* f) { return f->Pause(); }, State_Paused, true},
      {[](CBaseFilter* f) { return f->Run(1000); }, State_Running, true},
      {[](CBaseFilter* f) { return f->Pause(); }, State_Paused, true},
      {[](CBaseFilter* f) { return f->Stop(); }, State_Stopped, false},
      {[](CBaseFilter* f) { return f->Run(5000); }, State_Running, true},  // through paused
      {[](CBaseFilter* f) { return f->Stop(); }, State_Stopped, false},
  };
  // The cast holds because the allocator agreed on here is a CBaseAllocator; IMemAllocator itself
  // has no way to ask whether it is committed.
  auto* allocator = static_cast<CBaseAllocator*>(source->pin->Allocator());
  for (const Step& step : steps) {
    EXPECT_EQ(step.change(source.Get()), S_OK);
    ASSERT_EQ(source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, step.expected);
    // Buffers are committed on leaving the stopped state and stay so between paused and running;
    // only Stop gives them up.
    EXPECT_EQ(allocator->IsCommitted() != FALSE, step.committed);
  }

  // Deactivation of an input pin reports a missing allocator, but every pin is still stopped.
  source->pin->DisconnectInternal();
  sink->pin->DisconnectInternal();
  CMediaType uyvy = VideoType(MEDIASUBTYPE_UYVY);
  // Connects the sink alone. The source's Connect never runs, so no allocator is negotiated and
  // the sink has none when it stops.
  ASSERT_EQ(sink->pin->ReceiveConnection(source->pin, &uyvy), S_OK);
  ASSERT_EQ(sink->Pause(), S_OK);
  // The error is passed on, yet the filter still ends in the stopped state.
  EXPECT_EQ(Name(sink->Stop()), Name(VFW_E_NO_ALLOCATOR));
  EXPECT_TRUE(sink->IsStopped());
  sink->pin->DisconnectInternal();
}

namespace {

// Records what a filter tells its graph.
struct FakeGraph : IFilterGraph, IMediaEventSink {
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // Both bases derive from IUnknown, so each cast picks one of the two interface pointers.
    // IUnknown is always answered through IFilterGraph, to keep one identity.
    if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    if (riid == IID_IFilterGraph || riid == IID_IUnknown) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Only counts, as the graph lives on the test's stack; it starts at 1, so any reference a filter
  // keeps shows up.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin* pin) override {
    reconnected = pin;
    return S_OK;
  }
  STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
  STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override {
    events.push_back({code, p1, p2});
    return S_OK;
  }
  ULONG refs = 1;
  IPin* reconnected = nullptr;
  struct Event {
    LONG code;
    LONG_PTR p1, p2;
  };
  std::vector<Event> events;
};

}  // namespace

TEST(BaseFilter, JoinsAGraphWithoutHoldingItAndTellsItEvents) {
  auto sink = Make<SinkFilter>();
  FakeGraph graph;
  // Outside a graph there is no one to tell, and the filter says so with E_NOTIMPL.
  EXPECT_EQ(Name(sink->NotifyEvent(EC_COMPLETE, 0, 0)), Name(E_NOTIMPL));
  ASSERT_EQ(sink->JoinFilterGraph(&graph, L"Sink"), S_OK);
  // The filter keeps the graph's pointer without a reference. A graph normally holds its filters,
  // so a counted pointer back would keep both alive for good.
  EXPECT_EQ(graph.refs, 1u);

  FILTER_INFO info{};
  ASSERT_EQ(sink->QueryFilterInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"Sink");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
  // QueryFilterInfo adds a reference to the graph, and the caller has to release it.
  info.pGraph->Release();

  EXPECT_EQ(sink->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
  EXPECT_EQ(sink->NotifyEvent(EC_ERRORABORT, E_FAIL, 0), S_OK);
  ASSERT_EQ(graph.events.size(), 2u);
  // For EC_COMPLETE the filter puts its own IBaseFilter in the second parameter, in place of the 0
  // passed in. EC_ERRORABORT goes through with its 0 unchanged.
  EXPECT_EQ(graph.events[0].p2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(sink.Get())));
  EXPECT_EQ(graph.events[1].code, EC_ERRORABORT);
  EXPECT_EQ(graph.events[1].p2, 0);

  // Without IFilterGraph2 the plain reconnect is asked for.
  EXPECT_EQ(sink->ReconnectPin(sink->pin, nullptr), S_OK);
  EXPECT_EQ(graph.reconnected, static_cast<IPin*>(sink->pin));

  // The sink must leave before the graph goes: the graph was declared later and is destroyed
  // first, and the sink's pointer does not keep it alive.
  ASSERT_EQ(sink->JoinFilterGraph(nullptr, nullptr), S_OK);
  EXPECT_EQ(Name(sink->NotifyEvent(EC_COMPLETE, 0, 0)), Name(E_NOTIMPL));
  EXPECT_EQ(Name(sink->ReconnectPin(sink->pin, nullptr)), Name(E_NOINTERFACE));
}

TEST(BaseFilter, PinsAreEnumeratedFoundAndShareTheFiltersReferences) {
  auto pass = Make<PassFilter>();
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(pass->EnumPins(pins.Put()), S_OK);
  IPin* got[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  PIN_DIRECTION dir;
  got[0]->QueryDirection(&dir);
  EXPECT_EQ(dir, PINDIR_INPUT);
  got[1]->QueryDirection(&dir);
  EXPECT_EQ(dir, PINDIR_OUTPUT);
  got[0]->Release();
  got[1]->Release();

  // Pins changing under an open enumerator make it refuse to go on until it is reset.
  pass->IncrementPinVersion();
  EXPECT_EQ(Name(pins->Next(1, got, &fetched)), Name(VFW_E_ENUM_OUT_OF_SYNC));
  pins->Reset();
  // Skipping both pins is still S_OK; only the Next after them finds nothing and returns S_FALSE.
  EXPECT_EQ(pins->Skip(2), S_OK);
  EXPECT_EQ(pins->Next(1, got, &fetched), S_FALSE);

  ComPtr<IPin> out;
  ASSERT_EQ(pass->FindPin(L"Out", out.Put()), S_OK);
  EXPECT_EQ(out.Get(), static_cast<IPin*>(pass->output));
  EXPECT_EQ(Name(pass->FindPin(L"Nope", out.Put())), Name(VFW_E_NOT_FOUND));

  // A pin's references are the filter's: the filter outlives its last direct reference.
  ComPtr<IPin> in(static_cast<IPin*>(pass->input));
  PIN_INFO info{};
  ASSERT_EQ(in->QueryPinInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"In");
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(pass.Get()));
  // The filter in PIN_INFO comes with a reference that the caller must release, or the filter
  // would never be destroyed below.
  info.pFilter->Release();
  LPWSTR id = nullptr;
  ASSERT_EQ(in->QueryId(&id), S_OK);
  EXPECT_STREQ(id, L"In");
  // The identifier is a copy allocated for the caller.
  CoTaskMemFree(id);
  // The enumerator and the second pin pointer go before the count is taken, so that only two holds
  // are left: the filter pointer and the input pin.
  pins = nullptr;
  out = nullptr;
  LONG live = CBaseObject::ObjectsActive();
  pass = nullptr;
  // The input pin's reference keeps the whole filter alive, so dropping the filter pointer
  // destroys nothing.
  EXPECT_EQ(CBaseObject::ObjectsActive(), live);
  in = nullptr;
  EXPECT_EQ(CBaseObject::ObjectsActive(), live - 3);  // the filter and its two pins
}
