// COutputQueue: delivers samples and stream notices to one downstream input pin, either directly
// on the caller's thread or through a worker thread of its own.
//
// In automatic mode the downstream pin chooses: a worker thread when its ReceiveCanBlock answers
// S_OK, direct delivery when it answers S_FALSE (on failure the bQueue argument decides).
//
// The queue keeps the downstream pin's last answer. Once it is anything but S_OK (a failure, or
// S_FALSE for "send no more"), every later sample is released undelivered and that answer is
// returned, and no end of stream or new segment is passed on, until EndFlush clears it.
// Samples, end of stream and new segments reach the downstream pin in the order they were given.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/base/interfaces.h"


class COutputQueue {
 public:
  static constexpr LONG DEFAULTCACHE = 10;

  // pInputPin: the downstream pin, referenced by the queue. *phr receives a failure when the pin
  // has no IMemInputPin or the worker cannot start; it is left alone on success.
  // lBatchSize: samples handed over per downstream ReceiveMultiple; with bBatchExact, only full
  // batches go (until SendAnyway, end of stream or a new segment). lListSize: queued entries held
  // without allocating. dwPriority: the worker thread's priority.
  COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto = TRUE, BOOL bQueue = TRUE, LONG lBatchSize = 1,
               BOOL bBatchExact = FALSE, LONG lListSize = DEFAULTCACHE, DWORD dwPriority = 0,
               bool bFlushingOpt = false);
  // Stops the worker; samples still queued are released.
  ~COutputQueue();
  COutputQueue(const COutputQueue&) = delete;
  COutputQueue& operator=(const COutputQueue&) = delete;

  // The queue takes over the caller's reference on each sample: it releases the sample once
  // delivered, or at once when it is refused.
  HRESULT Receive(IMediaSample* pSample);
  HRESULT ReceiveMultiple(IMediaSample** ppSamples, LONG nSamples, LONG* nSamplesProcessed);

  void EOS();
  // Passes the flush downstream; from here on samples are refused (the answer becomes S_FALSE)
  // and queued ones are dropped.
  void BeginFlush();
  // Waits until the worker has dropped what was queued, passes the end of the flush downstream
  // and clears the kept answer.
  void EndFlush();
  void NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
  // Hands over a partial batch now.
  void SendAnyway();
  // Nothing queued, nothing batched, nothing in delivery.
  BOOL IsIdle();
  BOOL IsQueued() const { return m_bQueue; }

  // The kept answer of the downstream pin.
  HRESULT LastResult();

 private:
  enum class Kind { Sample, EndOfStream, NewSegment, SendAnyway };
  struct Entry {
    Kind kind;
    IMediaSample* sample;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    double rate;
  };

  void Push(const Entry& entry);  // with m_mutex held
  bool Pop(Entry* entry);         // with m_mutex held
  void DropQueued();              // with m_mutex held
  void ThreadProc(DWORD priority);
  // Direct mode: hands the batched samples downstream (m_mutex not held) and releases them.
  void DeliverBatchDirect(std::vector<IMediaSample*>& batch);
  // Records a downstream answer unless one that is not S_OK is kept already, or a flush runs.
  void KeepResult(HRESULT hr);  // with m_mutex held

  IPin* m_pPin = nullptr;              // one reference
  IMemInputPin* m_pInputPin = nullptr;  // one reference
  BOOL m_bQueue = FALSE;
  LONG m_lBatchSize;
  BOOL m_bBatchExact;
  bool m_bFlushingOpt;

  std::mutex m_mutex;
  std::condition_variable m_work;       // the worker has something to do
  std::condition_variable m_idle;       // the worker dropped the flush or went idle
  std::vector<Entry> m_ring;            // the queue, as a ring that grows only when full
  std::size_t m_head = 0;
  std::size_t m_count = 0;
  std::vector<IMediaSample*> m_batch;   // direct mode: samples waiting for a full batch
  std::vector<IMediaSample*> m_sending; // the worker's batch in delivery
  HRESULT m_hr = S_OK;
  bool m_bFlushing = false;
  bool m_bFlushed = true;
  bool m_bFlushDropped = true;  // the worker has dropped everything since BeginFlush
  bool m_bBusy = false;         // the worker is delivering
  bool m_bTerminate = false;
  std::thread m_thread;
};
