#include "platform/dshow/base/outputqueue.h"

#include "platform/kernel/kernel.h"

COutputQueue::COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG lBatchSize,
                           BOOL bBatchExact, LONG lListSize, DWORD dwPriority, bool bFlushingOpt)
    : m_lBatchSize(lBatchSize < 1 ? 1 : lBatchSize), m_bBatchExact(bBatchExact), m_bFlushingOpt(bFlushingOpt) {
  if (!pInputPin) {
    if (phr) *phr = E_POINTER;
    return;
  }
  m_pPin = pInputPin;
  m_pPin->AddRef();
  HRESULT hr = pInputPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  if (FAILED(hr) || !m_pInputPin) {
    m_pInputPin = nullptr;
    if (phr) *phr = FAILED(hr) ? hr : E_NOINTERFACE;
    return;
  }
  if (bAuto) {
    hr = m_pInputPin->ReceiveCanBlock();
    if (SUCCEEDED(hr)) bQueue = hr == S_OK;
  }
  m_bQueue = bQueue;
  m_batch.reserve(static_cast<std::size_t>(m_lBatchSize));
  if (!m_bQueue) return;

  m_ring.resize(static_cast<std::size_t>(lListSize < 1 ? 1 : lListSize));
  m_sending.reserve(static_cast<std::size_t>(m_lBatchSize));
  try {
    m_thread = std::thread(&COutputQueue::ThreadProc, this, dwPriority);
  } catch (...) {
    m_bQueue = FALSE;
    if (phr) *phr = E_OUTOFMEMORY;
  }
}

COutputQueue::~COutputQueue() {
  if (m_thread.joinable()) {
    {
      std::lock_guard lock(m_mutex);
      m_bTerminate = true;
    }
    m_work.notify_all();
    m_thread.join();
  }
  {
    std::lock_guard lock(m_mutex);
    DropQueued();
  }
  for (IMediaSample* sample : m_batch) sample->Release();
  m_batch.clear();
  if (m_pInputPin) m_pInputPin->Release();
  if (m_pPin) m_pPin->Release();
}

void COutputQueue::Push(const Entry& entry) {
  if (m_count == m_ring.size()) {
    // Full: grow, keeping the order.
    std::vector<Entry> bigger(m_ring.size() * 2);
    for (std::size_t i = 0; i < m_count; ++i) bigger[i] = m_ring[(m_head + i) % m_ring.size()];
    m_ring.swap(bigger);
    m_head = 0;
  }
  m_ring[(m_head + m_count) % m_ring.size()] = entry;
  ++m_count;
}

bool COutputQueue::Pop(Entry* entry) {
  if (m_count == 0) return false;
  *entry = m_ring[m_head];
  m_head = (m_head + 1) % m_ring.size();
  --m_count;
  return true;
}

void COutputQueue::DropQueued() {
  Entry entry;
  while (Pop(&entry))
    if (entry.kind == Kind::Sample) entry.sample->Release();
}

void COutputQueue::KeepResult(HRESULT hr) {
  if (m_bFlushing || m_hr != S_OK) return;
  m_hr = hr;
}

HRESULT COutputQueue::LastResult() {
  std::lock_guard lock(m_mutex);
  return m_hr;
}

HRESULT COutputQueue::Receive(IMediaSample* pSample) {
  LONG processed = 0;
  return ReceiveMultiple(&pSample, 1, &processed);
}

void COutputQueue::DeliverBatchDirect(std::vector<IMediaSample*>& batch) {
  if (batch.empty()) return;
  LONG processed = 0;
  HRESULT hr = m_pInputPin->ReceiveMultiple(batch.data(), static_cast<LONG>(batch.size()), &processed);
  for (IMediaSample* sample : batch) sample->Release();
  batch.clear();
  std::lock_guard lock(m_mutex);
  KeepResult(hr);
}

HRESULT COutputQueue::ReceiveMultiple(IMediaSample** ppSamples, LONG nSamples, LONG* nSamplesProcessed) {
  if (nSamplesProcessed) *nSamplesProcessed = 0;
  if (!m_pInputPin) {
    for (LONG i = 0; i < nSamples; ++i) ppSamples[i]->Release();
    return VFW_E_NOT_CONNECTED;
  }
  if (!m_bQueue) {
    std::unique_lock lock(m_mutex);
    if (m_hr != S_OK) {
      HRESULT kept = m_hr;
      lock.unlock();
      for (LONG i = 0; i < nSamples; ++i) ppSamples[i]->Release();
      return kept;
    }
    m_bFlushed = false;
    lock.unlock();
    LONG done = 0;
    for (LONG i = 0; i < nSamples; ++i) {
      m_batch.push_back(ppSamples[i]);
      if (static_cast<LONG>(m_batch.size()) >= m_lBatchSize) {
        done += static_cast<LONG>(m_batch.size());
        DeliverBatchDirect(m_batch);
        if (LastResult() != S_OK) {
          for (LONG j = i + 1; j < nSamples; ++j) ppSamples[j]->Release();
          break;
        }
      }
    }
    if (!m_bBatchExact && !m_batch.empty()) {
      done += static_cast<LONG>(m_batch.size());
      DeliverBatchDirect(m_batch);
    }
    if (nSamplesProcessed) *nSamplesProcessed = done;
    return LastResult();
  }

  std::unique_lock lock(m_mutex);
  LONG queued = 0;
  for (LONG i = 0; i < nSamples; ++i) {
    if (m_hr != S_OK) {
      ppSamples[i]->Release();
      continue;
    }
    Push(Entry{Kind::Sample, ppSamples[i], 0, 0, 0.0});
    ++queued;
  }
  if (queued) m_bFlushed = false;
  if (nSamplesProcessed) *nSamplesProcessed = queued;
  HRESULT kept = m_hr;
  lock.unlock();
  if (queued) m_work.notify_one();
  return kept;
}

void COutputQueue::EOS() {
  if (!m_pInputPin) return;
  if (!m_bQueue) {
    if (!m_batch.empty()) DeliverBatchDirect(m_batch);
    if (LastResult() == S_OK) m_pPin->EndOfStream();
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    if (m_hr != S_OK) return;
    Push(Entry{Kind::EndOfStream, nullptr, 0, 0, 0.0});
  }
  m_work.notify_one();
}

void COutputQueue::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (!m_pInputPin) return;
  if (!m_bQueue) {
    if (!m_batch.empty()) DeliverBatchDirect(m_batch);
    if (LastResult() == S_OK) m_pPin->NewSegment(tStart, tStop, dRate);
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    if (m_hr != S_OK) return;
    Push(Entry{Kind::NewSegment, nullptr, tStart, tStop, dRate});
  }
  m_work.notify_one();
}

void COutputQueue::SendAnyway() {
  if (!m_pInputPin) return;
  if (!m_bQueue) {
    DeliverBatchDirect(m_batch);
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    Push(Entry{Kind::SendAnyway, nullptr, 0, 0, 0.0});
  }
  m_work.notify_one();
}

void COutputQueue::BeginFlush() {
  if (!m_pInputPin) return;
  if (m_bQueue) {
    {
      std::lock_guard lock(m_mutex);
      m_bFlushing = true;
      if (m_hr == S_OK) m_hr = S_FALSE;
      if (!(m_bFlushed && m_bFlushingOpt)) {
        // The worker drops what is queued and says so; a sample in delivery is released by it.
        m_bFlushDropped = false;
      }
    }
    m_work.notify_one();
    // Unblocks a worker that is held inside the downstream pin.
    m_pPin->BeginFlush();
  } else {
    // Downstream first: a sample blocked there would otherwise hold us.
    m_pPin->BeginFlush();
    std::lock_guard lock(m_mutex);
    m_bFlushing = true;
    if (m_hr == S_OK) m_hr = S_FALSE;
  }
}

void COutputQueue::EndFlush() {
  if (!m_pInputPin) return;
  {
    std::unique_lock lock(m_mutex);
    if (m_bFlushingOpt && m_bFlushed && m_bQueue) {
      m_bFlushing = false;
      m_hr = S_OK;
      return;
    }
    if (m_bQueue) {
      m_idle.wait(lock, [&] { return m_bFlushDropped || m_bTerminate; });
    }
  }
  for (IMediaSample* sample : m_batch) sample->Release();
  m_batch.clear();
  m_pPin->EndFlush();
  std::lock_guard lock(m_mutex);
  m_bFlushing = false;
  m_bFlushed = true;
  m_hr = S_OK;
}

BOOL COutputQueue::IsIdle() {
  std::lock_guard lock(m_mutex);
  return m_count == 0 && m_batch.empty() && !m_bBusy;
}

void COutputQueue::ThreadProc(DWORD priority) {
  SetThreadPriority(GetCurrentThread(), static_cast<int>(priority));
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_bFlushing && !m_bFlushDropped) {
      DropQueued();
      for (IMediaSample* sample : m_sending) sample->Release();
      m_sending.clear();
      m_bFlushDropped = true;
      m_idle.notify_all();
    }
    if (m_bTerminate) break;

    // Gather the next batch: samples up to the batch size, or one notice.
    bool sendPartial = false;
    Entry notice{Kind::Sample, nullptr, 0, 0, 0.0};
    while (static_cast<LONG>(m_sending.size()) < m_lBatchSize && m_count > 0) {
      Entry entry = m_ring[m_head];
      if (entry.kind != Kind::Sample) {
        if (!m_sending.empty()) {
          sendPartial = true;  // deliver what precedes the notice first
          break;
        }
        Pop(&entry);
        notice = entry;
        break;
      }
      Pop(&entry);
      if (m_hr != S_OK) {
        entry.sample->Release();
        continue;
      }
      m_sending.push_back(entry.sample);
    }
    bool fullBatch = static_cast<LONG>(m_sending.size()) >= m_lBatchSize;
    bool sendNow = !m_sending.empty() && (fullBatch || sendPartial || !m_bBatchExact || notice.kind != Kind::Sample);

    if (!sendNow && notice.kind == Kind::Sample) {
      // Nothing to do until more arrives.
      m_idle.notify_all();
      m_work.wait(lock, [&] {
        return m_bTerminate || (m_bFlushing && !m_bFlushDropped) || m_count > 0;
      });
      continue;
    }

    m_bBusy = true;
    if (sendNow) {
      std::vector<IMediaSample*> batch;
      batch.swap(m_sending);
      lock.unlock();
      LONG processed = 0;
      HRESULT hr = m_pInputPin->ReceiveMultiple(batch.data(), static_cast<LONG>(batch.size()), &processed);
      for (IMediaSample* sample : batch) sample->Release();
      batch.clear();
      lock.lock();
      m_sending.swap(batch);  // keeps the reserved capacity
      KeepResult(hr);
    }
    if (notice.kind == Kind::EndOfStream || notice.kind == Kind::NewSegment) {
      if (m_hr == S_OK && !m_bFlushing) {
        lock.unlock();
        if (notice.kind == Kind::EndOfStream)
          m_pPin->EndOfStream();
        else
          m_pPin->NewSegment(notice.start, notice.stop, notice.rate);
        lock.lock();
      }
    }
    m_bBusy = false;
  }
  DropQueued();
  for (IMediaSample* sample : m_sending) sample->Release();
  m_sending.clear();
  m_bFlushDropped = true;
  m_idle.notify_all();
}
