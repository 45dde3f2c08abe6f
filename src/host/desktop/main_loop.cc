#include "host/desktop/main_loop.h"

namespace pelora::host::desktop {

namespace {

struct Posted {
  std::shared_ptr<std::atomic<bool>> alive;
  std::function<void()> fn;
};

gboolean runPosted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  if (posted->alive->load()) posted->fn();
  return G_SOURCE_REMOVE;
}

void freePosted(gpointer data) {
  delete static_cast<Posted*>(data);
}

}  // namespace

MainLoop::MainLoop()
    : thread_(std::this_thread::get_id()),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      loop_(g_main_loop_new(nullptr, FALSE)) {}

MainLoop::~MainLoop() {
  alive_->store(false);
  g_main_loop_unref(loop_);
}

void MainLoop::post(std::function<void()> fn) {
  if (onLoopThread()) {
    fn();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new Posted{alive_, std::move(fn)}, freePosted);
}

void MainLoop::run() {
  if (quitRequested_) return;
  g_main_loop_run(loop_);
}

void MainLoop::quit() {
  quitRequested_ = true;
  // Quitting from the loop's own thread takes effect at once; from another
  // thread it is queued like any other work.
  post([loop = loop_] { g_main_loop_quit(loop); });
}

}  // namespace pelora::host::desktop
