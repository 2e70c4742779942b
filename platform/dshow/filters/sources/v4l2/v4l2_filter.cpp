#include "platform/dshow/filters/sources/v4l2/v4l2_filter.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "platform/dshow/filters/sources/media_sources.h"
#include "platform/dshow/filters/sources/stream/letterbox.h"

namespace sources {

namespace {

// NTSC's sound carrier sits this far above the picture carrier.
constexpr std::int64_t kAudioCarrierOffsetHz = 4'500'000;
constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 240;

bool Contains(std::string text, std::string_view word) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(word) != std::string::npos;
}

LONG VideoPinType(const V4l2Input& input) {
  if (input.isTuner) return PhysConn_Video_Tuner;
  if (Contains(input.name, "s-video") || Contains(input.name, "svideo")) return PhysConn_Video_SVideo;
  if (Contains(input.name, "usb")) return PhysConn_Video_USB;
  return PhysConn_Video_Composite;
}

LONG AudioPinType(const std::string& name) {
  if (Contains(name, "tuner") || Contains(name, "tv")) return PhysConn_Audio_Tuner;
  if (Contains(name, "mic")) return PhysConn_Audio_Mic;
  return PhysConn_Audio_Line;
}

}  // namespace

HRESULT V4l2CaptureFilter::Create(std::shared_ptr<V4l2Io> io, const std::string& path, IBaseFilter** out,
                                  std::string* error) {
  CheckPointer(out, E_POINTER);
  *out = nullptr;
  auto camera = std::make_shared<V4l2Camera>(std::move(io));
  if (!camera->Open(path, error)) return kNoCaptureHardware;
  const std::vector<VideoSubtype> subtypes = camera->Subtypes();
  if (subtypes.empty()) {
    // A camera of MJPEG only is of use once its frames are converted.
    const std::vector<V4l2Mode> modes = camera->Modes();
    if (std::none_of(modes.begin(), modes.end(), [](const V4l2Mode& m) { return CameraConverter::Converts(m.pixelFormat); })) {
      if (error) *error = path + ": offers none of YUYV, UYVY, YUV420, YVU420 and MJPEG";
      return kNoCaptureHardware;
    }
  } else if (!camera->CurrentFormat() &&
             camera->SetFormat(subtypes.front(), kDefaultWidth, kDefaultHeight, nullptr) == FormatOutcome::Refused) {
    // A device left in a layout of no use to us starts in the first one it has.
    if (error) *error = path + ": cannot set a YUV format";
    return kNoCaptureHardware;
  }
  HRESULT hr = S_OK;
  auto* filter = new (std::nothrow) V4l2CaptureFilter(std::move(camera), &hr);
  return CompleteAndHandOut(filter, hr, out);
}

V4l2CaptureFilter::V4l2CaptureFilter(std::shared_ptr<V4l2Camera> camera, HRESULT* phr)
    : CaptureSourceFilter("V4L2 capture", CLSID_SkyvaneV4l2Capture, std::make_unique<V4l2FrameSource>(camera), phr),
      camera_(std::move(camera)) {
  const std::vector<std::string> audio = camera_->AudioInputs();
  const std::vector<V4l2Input> video = camera_->Inputs();
  audioInputs_ = static_cast<int>(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i)
    inputs_.push_back({false, static_cast<int>(i), AudioPinType(audio[i]), -1});
  for (const V4l2Input& in : video) inputs_.push_back({true, in.index, VideoPinType(in), -1});
  // A tuner's picture and sound belong together.
  for (std::size_t v = audio.size(); v < inputs_.size(); ++v) {
    if (inputs_[v].physicalType != PhysConn_Video_Tuner) continue;
    for (std::size_t a = 0; a < audio.size(); ++a) {
      if (inputs_[a].physicalType != PhysConn_Audio_Tuner) continue;
      inputs_[v].related = static_cast<LONG>(a);
      inputs_[a].related = static_cast<LONG>(v);
      break;
    }
  }
  hasTuner_ = camera_->HasTuner();
}

HRESULT V4l2CaptureFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAMCrossbar && !inputs_.empty()) return GetInterface(static_cast<IAMCrossbar*>(this), ppv);
  if (riid == IID_ISkyvaneCameraConversion) return GetInterface(static_cast<ISkyvaneCameraConversion*>(this), ppv);
  if (hasTuner_ && riid == IID_IAMTVTuner) return GetInterface(static_cast<IAMTVTuner*>(this), ppv);
  if (hasTuner_ && riid == IID_IAMTuner) return GetInterface(static_cast<IAMTuner*>(this), ppv);
  return CaptureSourceFilter::NonDelegatingQueryInterface(riid, ppv);
}

// ---- ISkyvaneCameraConversion -----------------------------------------------------------------------

STDMETHODIMP V4l2CaptureFilter::EnableConversion() {
  CAutoLock lock(&m_cStateLock);
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  Camera().EnableConversion();
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::ConversionMode(LONG width, LONG height, char* mode, ULONG size) {
  CheckPointer(mode, E_POINTER);
  if (size == 0) return E_INVALIDARG;
  mode[0] = '\0';
  CAutoLock lock(&m_cStateLock);
  if (!ScaledSizeAllowed(VideoFormat{VideoSubtype::YUY2, static_cast<int>(width), static_cast<int>(height), 0}))
    return S_FALSE;
  const std::optional<V4l2Mode> chosen = Camera().ConversionMode(static_cast<int>(width), static_cast<int>(height));
  if (!chosen) return S_FALSE;
  const std::string text = ModeText(*chosen);
  const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(mode, text.data(), n);
  mode[n] = '\0';
  return S_OK;
}

// ---- IAMCrossbar ---------------------------------------------------------------------------------

STDMETHODIMP V4l2CaptureFilter::get_PinCounts(LONG* OutputPinCount, LONG* InputPinCount) {
  CheckPointer(OutputPinCount, E_POINTER);
  CheckPointer(InputPinCount, E_POINTER);
  *OutputPinCount = OutputCount();
  *InputPinCount = static_cast<LONG>(inputs_.size());
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::CanRoute(LONG OutputPinIndex, LONG InputPinIndex) {
  if (OutputPinIndex < 0 || OutputPinIndex >= OutputCount() || InputPinIndex < 0 ||
      InputPinIndex >= static_cast<LONG>(inputs_.size()))
    return E_INVALIDARG;
  return inputs_[static_cast<std::size_t>(InputPinIndex)].video == IsVideoOutput(OutputPinIndex) ? S_OK : S_FALSE;
}

STDMETHODIMP V4l2CaptureFilter::Route(LONG OutputPinIndex, LONG InputPinIndex) {
  const HRESULT can = CanRoute(OutputPinIndex, InputPinIndex);
  if (can != S_OK) return FAILED(can) ? can : VFW_E_CANNOT_CONNECT;
  const CrossbarPin& pin = inputs_[static_cast<std::size_t>(InputPinIndex)];
  const bool ok = pin.video ? camera_->SelectInput(pin.deviceIndex) : camera_->SelectAudioInput(pin.deviceIndex);
  return ok ? S_OK : E_FAIL;
}

STDMETHODIMP V4l2CaptureFilter::get_IsRoutedTo(LONG OutputPinIndex, LONG* InputPinIndex) {
  CheckPointer(InputPinIndex, E_POINTER);
  *InputPinIndex = -1;
  if (OutputPinIndex < 0 || OutputPinIndex >= OutputCount()) return E_INVALIDARG;
  const bool video = IsVideoOutput(OutputPinIndex);
  const int current = video ? camera_->CurrentInput() : camera_->CurrentAudioInput();
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    if (inputs_[i].video == video && inputs_[i].deviceIndex == current) {
      *InputPinIndex = static_cast<LONG>(i);
      return S_OK;
    }
  }
  return S_FALSE;
}

STDMETHODIMP V4l2CaptureFilter::get_CrossbarPinInfo(BOOL IsInputPin, LONG PinIndex, LONG* PinIndexRelated,
                                                    LONG* PhysicalType) {
  CheckPointer(PinIndexRelated, E_POINTER);
  CheckPointer(PhysicalType, E_POINTER);
  if (IsInputPin) {
    if (PinIndex < 0 || PinIndex >= static_cast<LONG>(inputs_.size())) return E_INVALIDARG;
    const CrossbarPin& pin = inputs_[static_cast<std::size_t>(PinIndex)];
    *PinIndexRelated = pin.related;
    *PhysicalType = pin.physicalType;
    return S_OK;
  }
  if (PinIndex < 0 || PinIndex >= OutputCount()) return E_INVALIDARG;
  *PhysicalType = IsVideoOutput(PinIndex) ? PhysConn_Video_VideoDecoder : PhysConn_Audio_AudioDecoder;
  *PinIndexRelated = OutputCount() == 2 ? 1 - PinIndex : -1;
  return S_OK;
}

// ---- IAMTVTuner ----------------------------------------------------------------------------------

STDMETHODIMP V4l2CaptureFilter::put_Channel(LONG lChannel, LONG, LONG) {
  std::int64_t hz = 0;
  if (!camera_->TuneChannel(static_cast<int>(lChannel), &hz)) return E_INVALIDARG;
  videoFrequencyHz_ = hz;
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::get_Channel(LONG* plChannel, LONG* plVideoSubChannel, LONG* plAudioSubChannel) {
  CheckPointer(plChannel, E_POINTER);
  *plChannel = camera_->CurrentChannel();
  if (plVideoSubChannel) *plVideoSubChannel = AMTUNER_SUBCHAN_DEFAULT;
  if (plAudioSubChannel) *plAudioSubChannel = AMTUNER_SUBCHAN_DEFAULT;
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::ChannelMinMax(LONG* lChannelMin, LONG* lChannelMax) {
  CheckPointer(lChannelMin, E_POINTER);
  CheckPointer(lChannelMax, E_POINTER);
  *lChannelMin = MinChannel(camera_->CurrentTuningSpace());
  *lChannelMax = MaxChannel(camera_->CurrentTuningSpace());
  return S_OK;
}

// Only the North American channel plan is built in; the code is kept for whoever reads it back.
STDMETHODIMP V4l2CaptureFilter::put_CountryCode(LONG lCountryCode) {
  countryCode_ = lCountryCode;
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::get_CountryCode(LONG* plCountryCode) {
  CheckPointer(plCountryCode, E_POINTER);
  *plCountryCode = countryCode_;
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::put_TuningSpace(LONG lTuningSpace) {
  tuningSpace_ = lTuningSpace;
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::get_TuningSpace(LONG* plTuningSpace) {
  CheckPointer(plTuningSpace, E_POINTER);
  *plTuningSpace = tuningSpace_;
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::Logon(void*) { return S_OK; }
STDMETHODIMP V4l2CaptureFilter::Logout() { return S_OK; }

STDMETHODIMP V4l2CaptureFilter::SignalPresent(LONG* plSignalStrength) {
  CheckPointer(plSignalStrength, E_POINTER);
  const int signal = camera_->TunerSignal();
  *plSignalStrength = signal < 0 ? AMTUNER_HASNOSIGNALSTRENGTH : (signal > 0 ? AMTUNER_SIGNALPRESENT : AMTUNER_NOSIGNAL);
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::put_Mode(AMTunerModeType lMode) {
  return lMode == AMTUNER_MODE_TV || lMode == AMTUNER_MODE_DEFAULT ? S_OK : E_INVALIDARG;
}

STDMETHODIMP V4l2CaptureFilter::get_Mode(AMTunerModeType* plMode) {
  CheckPointer(plMode, E_POINTER);
  *plMode = AMTUNER_MODE_TV;
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::GetAvailableModes(LONG* plModes) {
  CheckPointer(plModes, E_POINTER);
  *plModes = AMTUNER_MODE_TV;
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::RegisterNotificationCallBack(IAMTunerNotification*, LONG) { return E_NOTIMPL; }
STDMETHODIMP V4l2CaptureFilter::UnRegisterNotificationCallBack(IAMTunerNotification*) { return E_NOTIMPL; }

STDMETHODIMP V4l2CaptureFilter::get_AvailableTVFormats(LONG* lAnalogVideoStandard) {
  CheckPointer(lAnalogVideoStandard, E_POINTER);
  *lAnalogVideoStandard = AnalogVideo_NTSC_M;
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::get_TVFormat(LONG* plAnalogVideoStandard) {
  CheckPointer(plAnalogVideoStandard, E_POINTER);
  *plAnalogVideoStandard = AnalogVideo_NTSC_M;
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::AutoTune(LONG lChannel, LONG* plFoundSignal) {
  CheckPointer(plFoundSignal, E_POINTER);
  *plFoundSignal = 0;
  const HRESULT hr = put_Channel(lChannel, AMTUNER_SUBCHAN_DEFAULT, AMTUNER_SUBCHAN_DEFAULT);
  if (FAILED(hr)) return hr;
  LONG signal = 0;
  SignalPresent(&signal);
  *plFoundSignal = signal == AMTUNER_SIGNALPRESENT ? 1 : 0;
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::StoreAutoTune() { return S_OK; }

STDMETHODIMP V4l2CaptureFilter::get_NumInputConnections(LONG* plNumInputConnections) {
  CheckPointer(plNumInputConnections, E_POINTER);
  *plNumInputConnections = 1;
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::put_InputType(LONG lIndex, TunerInputType InputType) {
  if (lIndex != 0 || (InputType != TunerInputCable && InputType != TunerInputAntenna)) return E_INVALIDARG;
  if (!camera_->SetTuningSpace(InputType == TunerInputCable ? TuningSpace::Cable : TuningSpace::Antenna)) return E_FAIL;
  inputType_ = InputType;
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::get_InputType(LONG lIndex, TunerInputType* pInputType) {
  CheckPointer(pInputType, E_POINTER);
  if (lIndex != 0) return E_INVALIDARG;
  *pInputType = inputType_;
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::put_ConnectInput(LONG lIndex) { return lIndex == 0 ? S_OK : E_INVALIDARG; }

STDMETHODIMP V4l2CaptureFilter::get_ConnectInput(LONG* plIndex) {
  CheckPointer(plIndex, E_POINTER);
  *plIndex = 0;
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::get_VideoFrequency(LONG* lFreq) {
  CheckPointer(lFreq, E_POINTER);
  *lFreq = static_cast<LONG>(videoFrequencyHz_);
  return S_OK;
}

STDMETHODIMP V4l2CaptureFilter::get_AudioFrequency(LONG* lFreq) {
  CheckPointer(lFreq, E_POINTER);
  *lFreq = videoFrequencyHz_ ? static_cast<LONG>(videoFrequencyHz_ + kAudioCarrierOffsetHz) : 0;
  return S_OK;
}

}  // namespace sources
