// The desktop window under a real X server and window manager: its size and
// frame, the bridge's round trip, an event pushed from another thread, the
// page files and pictures through the scheme, a drag moving the window, a
// double click on the caption maximising it, resizing from a corner, and a
// screenshot of the home desk (e2e/artifacts/desktop-home.png).
#include "host/desktop/desktop_host.h"

#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <gdk/gdkx.h>

#include "testing/desktop_session.h"
#include "testing/fake_http_client.h"
#include "testing/temp_folder.h"

namespace pelora::host::desktop {
namespace {

using namespace std::chrono_literals;

// A feed with stories of the last hours, so every desk has something to show.
std::string recentFeed() {
  std::string items;
  const time_t now = std::time(nullptr);
  // Eight items dated 10, 20, … 80 minutes before now (i = 0 gives now - 600 s), so the stories
  // stay recent whenever the test runs.
  for (int i = 0; i < 8; ++i) {
    char date[64];
    const time_t at = now - (i + 1) * 600;
    tm utc;
    gmtime_r(&at, &utc);
    // gmtime_r gives UTC, so the "+0000" in the RSS date is true whatever the machine's time zone.
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    items += "<item><title>Desktop story number " + std::to_string(i + 1) + " about the harbour</title>" +
             "<link>https://news.example/story-" + std::to_string(i + 1) + "</link>" +
             "<description>What happened at the harbour, part " + std::to_string(i + 1) + ".</description>" +
             "<pubDate>" + date + "</pubDate></item>";
  }
  return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Wire</title>" + items + "</channel></rss>";
}

// Evaluates `script` in the page; with `async` it is the body of an async
// function whose result is awaited. Answers the result as JSON.
std::string evalJs(WebKitWebView* view, const std::string& script, bool async = false) {
  // The callback fills this through its user-data pointer; evalJs returns once pumpUntil sees
  // done, or after its 30 s run out.
  struct Outcome {
    bool done = false;
    std::string json;
  } outcome;
  // The unary plus turns the captureless lambda into a plain function pointer, which is what the
  // GAsyncReadyCallback argument needs.
  auto finish = +[](GObject* source, GAsyncResult* result, gpointer data) {
    auto* out = static_cast<Outcome*>(data);
    GError* error = nullptr;
    JSCValue* value =
        g_object_get_data(source, "pelora-async") != nullptr
            ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)
            : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value != nullptr) {
      // Compact JSON, so strings come back quoted: "\"desktop\"". This is why the tests compare
      // against quoted literals. A null result is stored as "undefined".
      char* json = jsc_value_to_json(value, 0);
      out->json = json != nullptr ? json : "undefined";
      g_free(json);
      g_object_unref(value);
    } else {
      // An error becomes text starting "error: " rather than a failure, so a caller comparing
      // against expected JSON simply sees a mismatch.
      out->json = std::string("error: ") + (error ? error->message : "?");
      g_clear_error(&error);
    }
    out->done = true;
  };
  g_object_set_data(G_OBJECT(view), "pelora-async", async ? GINT_TO_POINTER(1) : nullptr);
  if (async) {
    // This runs the script as the body of an async function and resolves the promise it returns,
    // which is why async scripts use return and await.
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, finish,
                                                   &outcome);
  } else {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, finish, &outcome);
  }
  // The callback only runs from the GTK loop, so this thread must pump the loop while it waits.
  testing::pumpUntil([&] { return outcome.done; }, 30s);
  return outcome.json;
}

// Runs xdotool with `args` while the loop keeps running.
void xdotool(const std::vector<std::string>& args) {
  // The loop keeps pumping while the child runs, so the window and web view can handle the
  // synthetic input as it arrives.
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::ChildProcess child(argv);
  testing::pumpUntil([&] { return !child.running(); }, 30s);
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The window as the X server has it.
Geometry onScreen(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  Geometry g;
  // The origin is read relative to the root window, so it is where the window manager really
  // placed the window.
  gdk_window_get_origin(gdk, &g.x, &g.y);
  g.width = gdk_window_get_width(gdk);
  g.height = gdk_window_get_height(gdk);
  return g;
}

std::string xprop(GtkWindow* window, const char* property) {
  const auto id = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
  testing::ChildProcess child({"xprop", "-id", std::to_string(id), property});
  std::string out;
  testing::pumpUntil([&] {
    while (auto line = child.readLine(10ms)) out += *line + "\n";
    return !child.running();
  });
  while (auto line = child.readLine(100ms)) out += *line + "\n";
  return out;
}

// Each test gets a fresh data folder, a fake HTTP client and an App and DesktopHost. Its window is
// shown and centred, and its page has loaded the bridge.
class DesktopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PELORA_SKIP_WEBVIEW_UNDER_SANITIZER();
    PELORA_REQUIRE_DESKTOP();
    // The fake client answers with the recent feed, so the desks have stories to show.
    testing::FakeAnswer feed;
    feed.body = recentFeed();
    client_->answerOthers(feed);
    app::AppOptions options;
    options.dataDir = data_.str();
    options.client = client_;
    app_ = std::make_unique<app::App>(options);
    // images_ is read here, so a subclass must set it before this SetUp runs.
    host_ = std::make_unique<DesktopHost>(
        *app_, DesktopHostOptions{.webViewDir = data_.file("webview"), .images = images_, .reportPaint = false});
    ASSERT_TRUE(host_->open());
    app_->Start(*host_);
    host_->centre();
    host_->showWindow();
    // The JSON of typeof plus readyState is "\"objectcomplete\"" only once the bridge object
    // exists and the document has finished loading.
    ASSERT_TRUE(testing::pumpUntil([&] {
      return evalJs(host_->view(), "typeof window.peloraHost + document.readyState") == "\"objectcomplete\"";
    }));
    // The window must also be mapped before geometry or X properties are read from it.
    ASSERT_TRUE(testing::pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(host_->window())); }));
  }

  void TearDown() override {
    // The app is shut down before the host it runs on is destroyed, and the host goes before the
    // app.
    if (app_) app_->Shutdown();
    host_.reset();
    app_.reset();
    // A short pump lets work still queued on the loop run before the next test.
    testing::pumpUntil([] { return false; }, 50ms);
  }

  GtkWindow* window() { return host_->window(); }

  testing::TempFolder data_{"pelora-desktop"};
  std::shared_ptr<testing::FakeHttpClient> client_ = std::make_shared<testing::FakeHttpClient>();
  ImageHandler images_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<DesktopHost> host_;
};

TEST_F(DesktopWindowTest, OpensUndecoratedAtItsSizeCentredAndTheBridgeAnswers) {
  const Geometry g = onScreen(window());
  // These numbers assume a 1600x1000 test screen. Centring then gives x = (1600 - 1280) / 2 = 160
  // and y = (1000 - 820) / 2 = 90.
  EXPECT_EQ(g.width, 1280);
  EXPECT_EQ(g.height, 820);
  EXPECT_EQ(g.x, (1600 - 1280) / 2);
  EXPECT_EQ(g.y, (1000 - 820) / 2);
  // In _MOTIF_WM_HINTS, flags 0x2 marks the decorations field as set, and decorations 0x0 asks the
  // window manager for none.
  EXPECT_NE(xprop(window(), "_MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"), std::string::npos);  // no decorations
  EXPECT_NE(xprop(window(), "WM_NORMAL_HINTS").find("minimum size: 1040 by 660"), std::string::npos);
  EXPECT_NE(xprop(window(), "WM_NAME").find("\"Pelora News\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(data_.file("webview")));

  // The page opens outside addresses through the backend only in the window.
  EXPECT_EQ(evalJs(host_->view(), "window.peloraHost.kind"), "\"desktop\"");
  // The bridge answers with the JSON result, so the version arrives as a quoted string and the
  // number as bare text.
  EXPECT_EQ(evalJs(host_->view(), "return await window.peloraHost.call('AppVersion');", true), "\"1.0.2\"");
  EXPECT_EQ(evalJs(host_->view(), "return (await window.peloraHost.call('GetNotification')).notifyMaxPerDay;", true),
            "12");
  // rfind(…, 0) == 0 only checks that the result starts with "\"rejected: ", whatever message
  // follows.
  EXPECT_EQ(evalJs(host_->view(),
                   "try { await window.peloraHost.call('NoSuchMethod'); return 'answered'; }"
                   " catch (e) { return 'rejected: ' + e.message; }",
                   true)
                .rfind("\"rejected: ", 0),
            0u);
}

TEST_F(DesktopWindowTest, AnEventPushedFromAnotherThreadReachesThePage) {
  evalJs(host_->view(), "window.__got = []; window.peloraHost.on('live_stats', p => window.__got.push(p));");
  // The emit comes from a fresh thread that is joined at once. The page only sees it after the
  // loop runs. The payload spells é and U+2028 as JSON escapes, and the expected text holds the
  // decoded characters.
  std::thread([&] { host_->emit("live_stats", R"({"polls":7,"note":"caf\u00e9 \u2028"})"); }).join();
  EXPECT_TRUE(testing::pumpUntil([&] {
    // The quoting is doubled: JSON.stringify builds a string, and jsc_value_to_json quotes it
    // again.
    return evalJs(host_->view(), "JSON.stringify(window.__got)") ==
           "\"[{\\\"polls\\\":7,\\\"note\\\":\\\"caf\u00e9 \u2028\\\"}]\"";
  })) << evalJs(host_->view(), "JSON.stringify(window.__got)");
}

TEST_F(DesktopWindowTest, PageFilesAndPicturesComeThroughTheScheme) {
  const std::string css =
      evalJs(host_->view(),
             "const r = await fetch('/css/app.css'); return r.status + ' ' + r.headers.get('content-type');", true);
  // fetch sees the content type only because finish also sends it as a header.
  EXPECT_EQ(css, "\"200 text/css; charset=utf-8\"");
  // A key that the fixture's empty handler does not know ends at fallbackImageAnswer: a 404 with
  // an empty body.
  const std::string missing = evalJs(host_->view(),
                                     "const r = await fetch('/img/0123456789abcdef0123456789abcdef01234567'); return "
                                     "r.status + ' ' + (await r.text()).length;",
                                     true);
  EXPECT_EQ(missing, "\"404 0\"");
}

TEST_F(DesktopWindowTest, TheDocumentComesWithTheBrowserHostsPolicyAndOnlyTheRuntimeRunsInline) {
  // The runtime ran (SetUp saw window.peloraHost); any other inline script
  // is refused by the policy.
  EXPECT_EQ(evalJs(host_->view(),
                   "const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
                   "document.head.appendChild(s); return typeof window.__inline;",
                   true),
            "\"undefined\"");
  // Under the same policy the page's own files still load.
  EXPECT_EQ(evalJs(host_->view(), "return (await fetch('/css/app.css')).ok;", true), "true");
}

TEST_F(DesktopWindowTest, TheWindowButtonsShowAndMaximiseTakesItsRestoreForm) {
  EXPECT_EQ(evalJs(host_->view(), "document.querySelector('.winframe-btns').hidden"), "false");
  EXPECT_EQ(evalJs(host_->view(), "document.getElementById('wf-max').getAttribute('aria-label')"), "\"Maximize\"");
  // Each toggle is checked twice: on the host, and on the button's label, which shows that the
  // page learned of the new state.
  host_->toggleMaximise();
  ASSERT_TRUE(testing::pumpUntil([&] { return host_->isMaximised(); }));
  EXPECT_TRUE(testing::pumpUntil([&] {
    return evalJs(host_->view(), "document.getElementById('wf-max').getAttribute('aria-label')") == "\"Restore\"";
  }));
  EXPECT_EQ(evalJs(host_->view(), "document.getElementById('wf-max').title"), "\"Restore\"");
  host_->toggleMaximise();
  ASSERT_TRUE(testing::pumpUntil([&] { return !host_->isMaximised(); }));
  EXPECT_TRUE(testing::pumpUntil([&] {
    return evalJs(host_->view(), "document.getElementById('wf-max').getAttribute('aria-label')") == "\"Maximize\"";
  }));
}

TEST_F(DesktopWindowTest, DraggingTheCaptionMovesTheWindowAndADoubleClickMaximises) {
  const Geometry before = onScreen(window());
  const int x = before.x + 300, y = before.y + 16;  // the caption's drag area
  xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
  // The page asks for the move once the pointer has travelled with the
  // button held; a busy page may take a while, so keep the button down and
  // wiggle until the window follows.
  int step = 0;
  // step cycles 1 to 5, moving 10 to 50 px right and 6 to 30 px down. Each move is past the
  // runtime's 4-pixel travel (|dx| + |dy| ≥ 4), so any one of them can start the move.
  ASSERT_TRUE(testing::pumpUntil([&] {
    step = step % 5 + 1;
    xdotool({"mousemove", std::to_string(x + step * 10), std::to_string(y + step * 6)});
    return onScreen(window()).x != before.x;
  }));
  // Once the window manager owns the move, the last pointer position decides where the window
  // lands: 100, 60 from the press, so the window ends 100, 60 from where it began.
  xdotool({"mousemove", std::to_string(x + 100), std::to_string(y + 60)});
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(testing::pumpUntil([&] {
    const Geometry g = onScreen(window());
    return g.x == before.x + 100 && g.y == before.y + 60;
  })) << onScreen(window()).x
      << "," << onScreen(window()).y;

  // The record of mousedown details and dblclicks is printed only when the restore check fails.
  evalJs(host_->view(),
         "window.__clicks = ''; document.addEventListener('mousedown', e => window.__clicks += 'd' + e.detail);"
         "document.addEventListener('dblclick', () => window.__clicks += 'D');");
  const Geometry moved = onScreen(window());
  // Two clicks 120 ms apart: the runtime only starts a drag when e.detail < 2, so the second press
  // reaches the page as part of a double click.
  xdotool({"mousemove", std::to_string(moved.x + 300), std::to_string(moved.y + 16), "click", "--repeat", "2",
           "--delay", "120", "1"});
  ASSERT_TRUE(testing::pumpUntil([&] { return host_->isMaximised(); }));
  // When maximised, the width equals the 1600-pixel screen width.
  EXPECT_TRUE(testing::pumpUntil([&] { return onScreen(window()).width == 1600; }));
  EXPECT_EQ(evalJs(host_->view(), "return await window.peloraHost.call('WindowIsMaximised');", true), "true");

  // Past the double-click time, so the next two clicks count afresh.
  testing::pumpUntil([] { return false; }, 800ms);
  // The maximised window sits at the screen origin, so 300, 16 on screen is again the caption's
  // drag area.
  xdotool({"mousemove", "300", "16", "click", "--repeat", "2", "--delay", "120", "1"});
  EXPECT_TRUE(testing::pumpUntil([&] { return !host_->isMaximised() && onScreen(window()).width == 1280; }))
      << host_->isMaximised() << " " << onScreen(window()).x << "," << onScreen(window()).y << " "
      << onScreen(window()).width << " " << evalJs(host_->view(), "window.__clicks");
}

TEST_F(DesktopWindowTest, TheCornerResizesTheWindowDownToItsMinimum) {
  const Geometry before = onScreen(window());
  // Two pixels inside the bottom-right corner, where a press resizes rather than moves.
  const int x = before.x + before.width - 2, y = before.y + before.height - 2;
  xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
  // Ten steps of 5 and 4 move the pointer 50 right and 40 down, so 1280x820 grows to 1330x860.
  for (int step = 1; step <= 10; ++step) {
    xdotool({"mousemove", std::to_string(x + step * 5), std::to_string(y + step * 4)});
  }
  xdotool({"mouseup", "1"});
  EXPECT_TRUE(testing::pumpUntil([&] {
    const Geometry g = onScreen(window());
    return g.width == 1330 && g.height == 860;
  })) << onScreen(window()).width
      << "x" << onScreen(window()).height;

  const Geometry grown = onScreen(window());
  const int cx = grown.x + grown.width - 2, cy = grown.y + grown.height - 2;
  xdotool({"mousemove", std::to_string(cx), std::to_string(cy), "mousedown", "1"});
  // Ten steps of -60 ask for 600 px less each way, far below the limit, so the size must stop at
  // the minimum hints of 1040x660.
  for (int step = 1; step <= 10; ++step) {
    xdotool({"mousemove", std::to_string(cx - step * 60), std::to_string(cy - step * 60)});
  }
  xdotool({"mouseup", "1"});
  EXPECT_TRUE(testing::pumpUntil([&] {
    const Geometry g = onScreen(window());
    return g.width == 1040 && g.height == 660;
  })) << onScreen(window()).width
      << "x" << onScreen(window()).height;
}

TEST_F(DesktopWindowTest, HomeIsPaintedAndCaptured) {
  // Waits up to 60 s until the view holds at least four cards with data-open.
  ASSERT_TRUE(testing::pumpUntil(
      [&] { return evalJs(host_->view(), "document.querySelectorAll('#view [data-open]').length >= 4") == "true"; },
      60s));
  // Two frames later the cards are on screen.
  evalJs(host_->view(), "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;",
         true);
  // The clock has ticked on screen too: the window shows the page's frames
  // as they come, not its first ones.
  ASSERT_TRUE(testing::pumpUntil(
      [&] { return evalJs(host_->view(), "document.getElementById('clock').textContent") != "\"--:--:--\""; }, 30s));
  testing::pumpUntil([] { return false; }, 500ms);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window()));
  // The capture covers the window's whole area, taken from what the X server shows.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  ASSERT_NE(shot, nullptr);
  // The caption strip is the page's dark ground, not an empty window.
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  // This is the pixel at row 16, column 600, inside the caption strip. Its red, green and blue
  // must sum below 240, which means darker than 80 per channel on average.
  const guchar* caption = pixels + 16 * gdk_pixbuf_get_rowstride(shot) + 600 * channels;
  EXPECT_LT(int(caption[0]) + caption[1] + caption[2], 3 * 80);
  // The artifact goes under the source tree; create_directories makes the folder when it is
  // missing.
  const std::string folder = std::string(PELORA_SOURCE_DIR) + "/e2e/artifacts";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(gdk_pixbuf_save(shot, (folder + "/desktop-home.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
}

class DesktopPicturesTest : public DesktopWindowTest {
 protected:
  void SetUp() override {
    // This must be set before the base SetUp, which hands images_ to the host. "/img/k1" answers a
    // 7-byte "PNGDATA" body, and every other path gets the fallback 404.
    images_ = [](const std::string& path) {
      if (path == "/img/k1") return ImageAnswer{200, "image/png", "max-age=60", "PNGDATA", 7};
      return fallbackImageAnswer(path);
    };
    DesktopWindowTest::SetUp();
  }
};

TEST_F(DesktopPicturesTest, TheImageHandlerAnswersOffTheWindowsThread) {
  // Status, both headers and the body must all come through from the handler's answer unchanged.
  EXPECT_EQ(
      evalJs(
          host_->view(),
          "const r = await fetch('/img/k1');"
          "return [r.status, r.headers.get('content-type'), r.headers.get('cache-control'), await r.text()].join(' ');",
          true),
      "\"200 image/png max-age=60 PNGDATA\"");
}

}  // namespace
}  // namespace pelora::host::desktop
