// Base classes of source filters: CSource holds the output pins, each a CSourceStream with a
// streaming thread of its own that fills buffers and delivers them while the filter is active.
//
// The stream's thread takes commands from the filter's control thread (CAMThread::CallWorker):
// activation starts the thread and sends Init, then Pause, which starts the buffer loop; Run
// keeps it going; deactivation decommits the allocator (freeing a thread that waits for a
// buffer), then sends Stop and Exit and joins the thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dshow/base/filter.h"


// A worker thread with a one-slot command channel: the caller posts a request and waits for the
// worker's reply.
class CAMThread {
 public:
  CAMThread() = default;
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // Starts the thread running ThreadProc; FALSE when it already runs or cannot start.
  BOOL Create();
  // Waits for the thread to end.
  void Close();
  BOOL ThreadExists() const { return m_thread.joinable(); }

  // Posts a request and waits for the worker's Reply, whose value is returned.
  DWORD CallWorker(DWORD dwParam);
  // For the worker: waits for a request; CheckRequest looks without waiting.
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* pParam);
  void Reply(DWORD dw);

  // Serialises callers of CallWorker.
  std::mutex m_AccessLock;

 protected:
  virtual DWORD ThreadProc() = 0;

 private:
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_hasRequest = false;
  bool m_hasReply = false;
  DWORD m_dwParam = 0;
  DWORD m_dwReturnVal = 0;
};

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(const char* name, IUnknown* outer, REFCLSID clsid, HRESULT* phr);
  // Deletes the pins that remain.
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  CCritSec* pStateLock() { return &m_cStateLock; }

  // Called by the stream's constructor and destructor.
  HRESULT AddPin(CSourceStream* pStream);
  HRESULT RemovePin(CSourceStream* pStream);
  // The index of a pin, or -1.
  int FindPinNumber(IPin* iPin);

 protected:
  CCritSec m_cStateLock;
  std::vector<CSourceStream*> m_paStreams;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  // Adds itself to the filter, whose state lock it shares.
  CSourceStream(const char* objectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  ~CSourceStream() override;

  enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

  // Commits the allocator and starts the thread with Init and Pause.
  HRESULT Active() override;
  // Decommits, then stops and ends the thread.
  HRESULT Inactive() override;

  // Accepts exactly the types GetMediaType proposes.
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  // A source proposes one type: position 0 by default goes to GetMediaType(int, ...) of the
  // derived class, which must replace it.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

  // Identifies the pin by its name.
  STDMETHODIMP QueryId(LPWSTR* Id) override;

 protected:
  // Fills a sample: S_OK to deliver it, S_FALSE for end of stream, a failure ends the stream
  // with EC_ERRORABORT. Runs on the stream's thread without the filter's lock.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }

  // Fills and delivers buffers until a command arrives; S_FALSE when stopped by Stop.
  virtual HRESULT DoBufferProcessingLoop();

  DWORD ThreadProc() override;

  CSource* m_pFilter;
};
