// The station's web page in a real browser while the station watches the synthetic sky in real
// time: the live view and the state on a screenshot, each clip on the page a few seconds after
// its end, and fifty clients with one that never reads taking nothing from the night's clips.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "app/settings/extension_settings.h"
#include "platform/registry/registry.h"
#include "tests/e2e/station_run.h"
#include "tests/support/command.h"
#include "tests/support/local_port.h"

// After the platform's headers: the resolver's headers it brings define NOERROR and DELETE.
#include <arpa/inet.h>
#include <httplib.h>

namespace skyvane::e2e {
namespace {

using namespace std::chrono_literals;


// What a headless browser makes of the page: its DOM after the page's script ran, or a
// screenshot. Empty when the browser cannot be run.
std::string Browser(const std::string& url, const std::string& screenshot = {}) {
  std::string command = "chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars "
                        "--window-size=1100,900 --virtual-time-budget=4000 ";
  command += screenshot.empty() ? "--dump-dom " : "--screenshot='" + screenshot + "' ";
  command += "'" + url + "' 2>/dev/null";
  return test::CommandOutput(command);
}

class StationWebTest : public StationTest {
 protected:
  void SetUp() override {
    RegisterModule();
    WriteSettings();
    port_ = test::FreePort();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kExtensionsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string listen = "127.0.0.1:" + std::to_string(port_);
    RegSetValueEx(key, "web_listen", 0, REG_SZ, reinterpret_cast<const BYTE*>(listen.c_str()),
                  static_cast<DWORD>(listen.size() + 1));
    RegCloseKey(key);
  }

  std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Clips the station has finished: their event bitmap is written after the clip is kept.
  std::set<std::string> FinishedClips() const {
    std::set<std::string> done;
    for (const std::string& bmp : Files("M2", ".bmp"))
      if (bmp.size() == 20) done.insert(bmp.substr(0, 16) + ".avi");
    return done;
  }

  int port_ = 0;
};

TEST_F(StationWebTest, ABrowserSeesTheSkyTheStateAndEachNewClip) {
  if (Browser("about:blank").empty()) GTEST_SKIP() << "chromium cannot be run here";
  std::string screenshotDom;
  int live = 0;
  std::string livePicture;
  std::set<std::string> seenOnPage;
  std::set<std::string> finished;
  int answered = 0, asked = 0;
  const StationResult run = Run(
      "synthetic:sky?meteor-every=8s,length=31s", 90s, [&](test::ChildProcess&) {
        httplib::Client probe("127.0.0.1", port_);
        for (int i = 0; i < 100 && !probe.Get("/api/status"); ++i) std::this_thread::sleep_for(100ms);

        // Fifty clients at once, and one that asks and never reads, for the rest of the night.
        std::atomic<bool> stop{false};
        std::atomic<int> ok{0}, tries{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < 50; ++i) {
          clients.emplace_back([&] {
            httplib::Client client("127.0.0.1", port_);
            while (!stop) {
              for (const char* path : {"/api/status", "/api/events", "/live.png"}) {
                ++tries;
                auto reply = client.Get(path);
                if (reply && reply->status == 200) ++ok;
              }
              std::this_thread::sleep_for(200ms);
            }
          });
        }
        const int stuck = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(stuck, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
          for (int i = 0; i < 200; ++i) {
            const std::string request = "GET /live.png HTTP/1.1\r\nHost: x\r\n\r\n";
            if (send(stuck, request.data(), request.size(), MSG_NOSIGNAL) < 0) break;
          }
        }

        // While the first meteor's clip records: the live view and the state.
        std::this_thread::sleep_for(9s);
        {
          httplib::Client client("127.0.0.1", port_);
          const auto picture = client.Get("/live.png");
          live = picture ? picture->status : -1;
          if (picture && picture->status == 200) livePicture = picture->body;
        }
        Browser(Url(), work.File("page.png"));
        screenshotDom = Browser(Url());
        // Each clip shows on the page within a few seconds of being kept.
        const auto end = std::chrono::steady_clock::now() + 21s;
        while (std::chrono::steady_clock::now() < end) {
          for (const std::string& clip : FinishedClips()) {
            if (finished.insert(clip).second) {
              const auto kept = std::chrono::steady_clock::now();
              while (std::chrono::steady_clock::now() - kept < 8s) {
                if (Browser(Url()).find("data-clip=\"" + clip + "\"") != std::string::npos) {
                  seenOnPage.insert(clip);
                  break;
                }
              }
            }
          }
          std::this_thread::sleep_for(250ms);
        }
        stop = true;
        for (std::thread& t : clients) t.join();
        close(stuck);
        answered = ok;
        asked = tries;
      });
  ASSERT_EQ(run.status, 0) << run.log;

  // The camera's view as the page serves it: a PNG of the capture size (its header's width and
  // height, big-endian, from byte 16).
  EXPECT_EQ(live, 200);
  ASSERT_GT(livePicture.size(), 24u);
  EXPECT_EQ(livePicture.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(livePicture.substr(16, 8), std::string("\0\0\x01\x40\0\0\0\xf0", 8)) << "320 x 240";

  // The screenshot: a picture of the page, and the page showed the live view and the state.
  const std::string shot = test::ReadFile(work.File("page.png"));
  ASSERT_GT(shot.size(), 1000u);
  EXPECT_EQ(shot.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_NE(screenshotDom.find("id=\"live\" alt=\"The camera's view, refreshed about once a second\" src="),
            std::string::npos)
      << screenshotDom;
  EXPECT_TRUE(screenshotDom.find("class=\"state recording\"") != std::string::npos ||
              screenshotDom.find("class=\"state watching\"") != std::string::npos)
      << screenshotDom;

  // Every meteor of the night was recorded, and every clip was seen on the page.
  EXPECT_EQ(Clips().size(), 3u) << run.log;
  EXPECT_EQ(seenOnPage, finished) << run.log;
  EXPECT_EQ(finished.size(), 3u) << run.log;
  EXPECT_GT(asked, 500);
  // The page sheds what it cannot take (a short listen queue, five-second timeouts) rather than
  // slow the station: on a small machine some of the fifty clients' requests go unanswered, but
  // most are answered and the night loses nothing.
  EXPECT_GT(answered, asked / 2) << "answered " << answered << " of " << asked;
}

}  // namespace
}  // namespace skyvane::e2e
