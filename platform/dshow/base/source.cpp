#include "platform/dshow/base/source.h"

#include <algorithm>

// ---- CAMThread ----------------------------------------------------------------------------------

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create() {
  if (m_thread.joinable()) return FALSE;
  try {
    m_thread = std::thread([this] { ThreadProc(); });
  } catch (...) {
    return FALSE;
  }
  return TRUE;
}

void CAMThread::Close() {
  if (m_thread.joinable()) m_thread.join();
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
  if (!ThreadExists()) return static_cast<DWORD>(E_FAIL);
  std::lock_guard access(m_AccessLock);
  std::unique_lock lock(m_mutex);
  m_dwParam = dwParam;
  m_hasRequest = true;
  m_hasReply = false;
  m_changed.notify_all();
  m_changed.wait(lock, [&] { return m_hasReply; });
  m_hasReply = false;
  return m_dwReturnVal;
}

DWORD CAMThread::GetRequest() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_hasRequest; });
  m_hasRequest = false;
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
  std::lock_guard lock(m_mutex);
  if (!m_hasRequest) return FALSE;
  m_hasRequest = false;
  if (pParam) *pParam = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD dw) {
  std::lock_guard lock(m_mutex);
  m_dwReturnVal = dw;
  m_hasReply = true;
  m_changed.notify_all();
}

// ---- CSource ------------------------------------------------------------------------------------

CSource::CSource(const char* name, IUnknown* outer, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(name, outer, &m_cStateLock, clsid, phr) {}

CSource::~CSource() {
  // Each stream takes itself out of the list as it goes.
  while (!m_paStreams.empty()) delete m_paStreams.back();
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (n < 0 || n >= static_cast<int>(m_paStreams.size())) return nullptr;
  return m_paStreams[static_cast<std::size_t>(n)];
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  try {
    m_paStreams.push_back(pStream);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  IncrementPinVersion();
  return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pStream);
  if (it == m_paStreams.end()) return S_FALSE;
  m_paStreams.erase(it);
  IncrementPinVersion();
  return S_OK;
}

int CSource::FindPinNumber(IPin* iPin) {
  CAutoLock lock(&m_cStateLock);
  for (std::size_t i = 0; i < m_paStreams.size(); ++i)
    if (static_cast<IPin*>(m_paStreams[i]) == iPin) return static_cast<int>(i);
  return -1;
}

// ---- CSourceStream ------------------------------------------------------------------------------

CSourceStream::CSourceStream(const char* objectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CBaseOutputPin(objectName, pms, pms->pStateLock(), phr, pName), m_pFilter(pms) {
  HRESULT hr = m_pFilter->AddPin(this);
  if (FAILED(hr) && phr) *phr = hr;
}

CSourceStream::~CSourceStream() {
  // A stream deleted while active must not leave its thread behind.
  if (ThreadExists()) {
    CallWorker(CMD_STOP);
    CallWorker(CMD_EXIT);
    Close();
  }
  m_pFilter->RemovePin(this);
}

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_pFilter->IsActive()) return S_FALSE;  // already active, nothing to start
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (!Create()) return E_FAIL;
  hr = static_cast<HRESULT>(CallWorker(CMD_INIT));
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  return static_cast<HRESULT>(CallWorker(CMD_PAUSE));
}

HRESULT CSourceStream::Inactive() {
  if (!IsConnected()) return S_OK;
  // First the allocator, so that a thread waiting in GetBuffer comes back.
  HRESULT hr = CBaseOutputPin::Inactive();
  if (ThreadExists()) {
    CallWorker(CMD_STOP);
    CallWorker(CMD_EXIT);
    Close();
  }
  return hr;
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  for (int i = 0;; ++i) {
    CMediaType proposed;
    if (GetMediaType(i, &proposed) != S_OK) return E_FAIL;
    if (proposed == *pMediaType) return S_OK;
  }
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
  return CBaseOutputPin::GetMediaType(iPosition, pMediaType);
}

STDMETHODIMP CSourceStream::QueryId(LPWSTR* Id) { return AMGetWideString(Name().c_str(), Id); }

DWORD CSourceStream::ThreadProc() {
  DWORD command;
  do {
    command = GetRequest();
    if (command != CMD_INIT) Reply(static_cast<DWORD>(E_UNEXPECTED));
  } while (command != CMD_INIT);

  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    OnThreadDestroy();
    Reply(static_cast<DWORD>(hr));
    return 1;
  }
  Reply(S_OK);

  do {
    command = GetRequest();
    switch (command) {
      case CMD_EXIT:
      case CMD_STOP:
        Reply(S_OK);
        break;
      case CMD_RUN:
      case CMD_PAUSE:
        Reply(S_OK);
        DoBufferProcessingLoop();
        break;
      default:
        Reply(static_cast<DWORD>(E_NOTIMPL));
        break;
    }
  } while (command != CMD_EXIT);

  OnThreadDestroy();
  return 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  DWORD command;
  do {
    while (!CheckRequest(&command)) {
      IMediaSample* sample = nullptr;
      HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr) || !sample) {
        // Decommitted: wait for the command that follows.
        command = GetRequest();
        goto handle;
      }
      hr = FillBuffer(sample);
      if (hr == S_OK) {
        hr = Deliver(sample);
        sample->Release();
        // Downstream wants no more: stop pushing until told again.
        if (hr != S_OK) return S_OK;
      } else if (hr == S_FALSE) {
        sample->Release();
        DeliverEndOfStream();
        return S_OK;
      } else {
        sample->Release();
        DeliverEndOfStream();
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
  handle:
    if (command == CMD_RUN || command == CMD_PAUSE) {
      Reply(S_OK);
    } else if (command != CMD_STOP) {
      Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
  } while (command != CMD_STOP);
  Reply(S_OK);
  return S_FALSE;
}
