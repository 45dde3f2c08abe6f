// One life for every host: take SIGINT and SIGTERM on a thread of their own,
// open the host, run the start-up hook (App::Start, centre the window), run
// until quit, then the shutdown hook (App::Shutdown: the poller stopped and
// every background task joined before the host goes away). Called once, on
// the main thread.
#pragma once

#include <functional>

#include "app/app.h"
#include "app/host.h"

namespace pelora::host {

// Answers the process's exit status: 1 when the host cannot open (the reason
// is logged with `what` before it, e.g. "browser host"), else 0. `ready` runs
// after the start-up hook, just before the host runs.
int runHost(app::Host& host, app::App& app, std::string_view what, const std::function<void()>& ready = {});

}  // namespace pelora::host
